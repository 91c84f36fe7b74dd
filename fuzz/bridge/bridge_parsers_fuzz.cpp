// One received packet through every parser: both roles of the three versions, the
// request parsers and every schema template. The sanitizers report any stray access.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "protocol1.h"
#include "protocol2.h"
#include "protocol3.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A new protocol object, buffer and error for each role keep the read position and any error of
// one parse out of the other.
template <class Protocol>
void parse_both_roles(const uint8_t* data, size_t size) {
    for (bool server : {false, true}) {
        // Zero means no reason given, so the abort below catches a parse that returns false
        // without setting it.
        unsigned int error = 0;
        Protocol p(&error, server);
        MBuf packet(data, size, true);
        Bytes extra, body;
        unsigned int type = 0;
        const bool ok = p.get_data_from_quorl_callback(packet, extra, body, type);
        if (ok) p.translate_response(type, body);
        // A refusal always names its reason.
        if (!ok && error == 0) std::abort();
    }
}

void match_all(const _sm_t* table, unsigned int version, const uint8_t* data, size_t size) {
    const DevId dev(7, 0, 0, 0);
    // The table has no length; an entry with a null schema ends it, and that entry is never
    // matched.
    for (; table->schema; ++table) table->is_match(data, static_cast<int>(size), version, dev);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    parse_both_roles<Protocol1>(data, size);
    parse_both_roles<Protocol2>(data, size);
    parse_both_roles<Protocol3>(data, size);

    // Both request parsers run for their memory accesses alone: results are dropped and error is
    // not cleared in between, so it says nothing about the second parse.
    unsigned int error = 0;
    Bytes code, payload;
    DevId dev;
    unsigned int resp_len = 0;
    MBuf v2(data, size, true);
    Protocol2(&error, true).get_data_from_request(v2, code, payload, dev, resp_len);
    // The second parser gets its own buffer because the first may have moved the cursor of v2.
    MBuf v3(data, size, true);
    Protocol3(&error, true).get_data_from_request(v3, payload, dev, resp_len);

    match_all(Protocol1::_cmd_schemas, 1, data, size);
    match_all(Protocol2::_cmd_schemas, 2, data, size);
    match_all(Protocol3::_cmd_schemas, 3, data, size);
    return 0;
}
