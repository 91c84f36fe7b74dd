// ovra-server's request handler, as its links feed it: the input is a script of packets,
// each on one of four links, against simulated instruments under identities of every
// shape (two of them share an id, as versions 1 and 2 name devices by it alone). Each
// reply must be one of the request's version, read back by a client of that version's
// packet table and fit the longest reply a client takes; no request may end in anything
// but a reply or none.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bridge_protocol.h"
#include "byte_reader.h"
#include "device_table.h"
#include "expect.h"
#include "link_book.h"
#include "model.h"
#include "bridge_limits.h"
#include "request_handler.h"
#include "settings.h"

namespace {

constexpr int MAX_PACKETS = 64;

ovra::DeviceTable& devices() {
    static ovra::DeviceTable table(
        {ovra::OfferedDevice{DevId(1, 0, 0, 0), ""}, ovra::OfferedDevice{DevId(2, 0, 0, 0), ""},
         ovra::OfferedDevice{DevId(0xA1, 0x1234, 0x0005, 0x12), ""},
         ovra::OfferedDevice{DevId(2, 0x0001, 0x0002, 0x03), ""}},
        sim::default_model());
    return table;
}

// Every reply starts with its version as a big-endian word, as the client tells versions
// apart, and carries at least a type word after it.
bool reply_of_version(const std::vector<uint8_t>& reply, unsigned int version) {
    return reply.size() >= 8 && reply[0] == 0 && reply[1] == 0 && reply[2] == 0 &&
           reply[3] == version;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::ByteReader script(data, size);
    ovra::LinkBook links;
    ovra::RequestHandler handler(devices(), links, {1, 2, 3}, [](const std::string&) {});
    for (int i = 0; i < MAX_PACKETS && !script.empty(); ++i) {
        const quorl::conn_id_t link = 1 + script.u8() % 4;
        const std::vector<uint8_t> packet = script.bytes(script.u16() % 1024);
        const ovra::Handled handled = handler.handle(link, packet);
        FUZZ_EXPECT(!handled.outcome.empty());
        if (handled.reply.empty()) continue;
        FUZZ_EXPECT(handled.version >= 1 && handled.version <= 3);
        FUZZ_EXPECT(reply_of_version(handled.reply, handled.version));
        // Version 1 answers a lost device with a packet that reads as that code.
        BridgeProtocol client(*version_table(handled.version));
        Parsed parsed;
        const unsigned int code = client.parse_reply(handled.reply, parsed);
        FUZZ_EXPECT(code == KORVEX_OK || code == KORVEX_ERR_DEVICE_LOST);
        // A reply never echoes more than a device's longest answer and an enumeration.
        FUZZ_EXPECT(handled.reply.size() <= bridge_limits::LARGEST_REPLY);
    }
    for (quorl::conn_id_t link = 1; link <= 4; ++link) links.forget(link);
    return 0;
}
