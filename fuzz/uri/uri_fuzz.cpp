// One device URI through the parser. Whatever the text, every field of the record stays a
// terminated string within its size, and a second parse gives the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "expect.h"
#include "vrel/uri.h"

namespace {

bool terminated(const char* field, size_t max_length) {
    return std::memchr(field, '\0', max_length + 1) != nullptr;
}

bool well_formed(const vrel_uri_t& parsed) {
    return terminated(parsed.scheme, VREL_URI_FIELD_SIZE - 1) &&
           terminated(parsed.host, VREL_URI_FIELD_SIZE - 1) &&
           terminated(parsed.path, VREL_URI_FIELD_SIZE - 1) &&
           terminated(parsed.param_name, VREL_URI_FIELD_SIZE - 2) &&
           terminated(parsed.param_value, VREL_URI_FIELD_SIZE - 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The parser takes a terminated text; an input's own zero bytes end it early.
    const std::string text(reinterpret_cast<const char*>(data), size);

    auto first = std::make_unique<vrel_uri_t>();
    auto second = std::make_unique<vrel_uri_t>();
    std::memset(first.get(), 0, sizeof *first);
    std::memset(second.get(), 0, sizeof *second);
    const int result = vrel_uri_parse(text.c_str(), first.get());
    FUZZ_EXPECT(result == 0 || result == 1);
    FUZZ_EXPECT(well_formed(*first));
    FUZZ_EXPECT(vrel_uri_parse(text.c_str(), second.get()) == result);
    FUZZ_EXPECT(std::memcmp(first.get(), second.get(), sizeof *first) == 0);
    if (result == 0) {
        const vrel_device_type kind = get_device_type_from_uri(first->scheme);
        FUZZ_EXPECT(kind <= VREL_DEVICE_TYPE_UNKNOWN);
        // The record holds nothing the text did not.
        FUZZ_EXPECT(std::strlen(first->scheme) <= text.size() &&
                    std::strlen(first->path) <= text.size());
    }

    auto tail = std::make_unique<vrel_uri_t>();
    std::memset(tail.get(), 0, sizeof *tail);
    const int tail_result = parse_uri_after_path(text.c_str(), tail.get());
    FUZZ_EXPECT(tail_result == 0 || tail_result == 1);
    FUZZ_EXPECT(well_formed(*tail));
    return 0;
}
