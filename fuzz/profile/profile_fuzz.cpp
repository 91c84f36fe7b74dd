// One profile text through the JSON reader and tessik_set_profile. The handle names no
// device, so every command call of the profile fails at the handle check and the whole
// reading and overlay path runs without device traffic.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "expect.h"
#include "json_reader.h"
#include "tessik.h"

namespace {

constexpr int NO_SUCH_HANDLE = 1 << 30;

bool names_a_section(const picojson::value& document) {
    if (!document.is<picojson::object>()) return false;
    for (const char* key : {"calibration_settings", "adc_gain"}) {
        const picojson::value& section = document.get(key);
        if (section.is<picojson::object>()) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    picojson::value document;
    std::string reason;
    const bool read = tessik::read_json(text.c_str(), &document, &reason);
    // A refusal always says why; an acceptance says nothing.
    FUZZ_EXPECT(read == reason.empty());

    if (read) {
        // What the reader accepted, written out, reads back as the same value.
        picojson::value again;
        FUZZ_EXPECT(tessik::read_json(document.serialize().c_str(), &again) && again == document);
    }

    const int result = tessik_set_profile(NO_SUCH_HANDLE, text.c_str());
    // Only a readable object that names no section can succeed without a device.
    const bool may_succeed = read && document.is<picojson::object>() && !names_a_section(document);
    FUZZ_EXPECT((result == TESSIK_OK) == may_succeed);
    FUZZ_EXPECT(result == TESSIK_OK || result == TESSIK_ERROR);
    return 0;
}
