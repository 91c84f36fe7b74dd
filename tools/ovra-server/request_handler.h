// Turns one request packet of protocol version 1, 2 or 3 into its reply.
//
// Replies (every result code is a signed 32-bit little-endian integer at the start of the
// bytes the client hands to its caller, followed by the response payload on success):
// - open and close: the version's open or close reply with 1, or 0 for a device the
//   server does not offer or cannot open now;
// - command: version 1 reply 0, version 2 reply 253 (its value word carrying the code's
//   bytes), version 3 reply 253; a device not opened on this link or gone: version 1
//   reply 4, version 2 reply 253 with code -4, version 3 error reply 0xFFFB;
// - enumerate (versions 1 and 3) and the version reply (3);
// - a malformed request: version 3 error reply with the parse's code (12 or 13); none
//   in versions 1 and 2, which have no error reply; none for a version not served.
#ifndef OVRA_SERVER_REQUEST_HANDLER_H
#define OVRA_SERVER_REQUEST_HANDLER_H

#include "bridge_protocol.h"
#include "device_table.h"
#include "link_book.h"
#include "types.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ovra {

// One request as the verbose log shows it.
struct Handled {
    std::vector<uint8_t> reply;  // empty: no reply
    unsigned int version = 0;
    unsigned int type = 0;
    std::string device;   // 24 digits, or empty when the request names none
    std::string outcome;  // "code N", "lost", "listed N", "malformed", ...
};

class RequestHandler {
public:
    using Logger = std::function<void(const std::string&)>;

    // warn receives the reasons why a device cannot be opened.
    RequestHandler(DeviceTable& devices, LinkBook& links, std::set<unsigned int> versions,
                   Logger warn);

    Handled handle(quorl::conn_id_t link, const std::vector<uint8_t>& packet);

private:
    struct Command;  // the outcome of one forwarded command

    // A command request of any version: its code and lengths as the version's table lays
    // them out, and the reply the table gives it.
    void command(quorl::conn_id_t link, const BridgeProtocol& protocol, const Parsed& request,
                 std::optional<size_t> index, Handled& out);
    // The version's error reply with code, or no reply where the version has none.
    void refuse(const BridgeProtocol& protocol, unsigned int code, const DevId* dev,
                const std::string& outcome, Handled& out) const;

    // The open or close reply's word.
    unsigned int open_or_close(quorl::conn_id_t link, unsigned int type,
                               std::optional<size_t> index);
    bool opened(quorl::conn_id_t link, std::optional<size_t> index) const;
    Command run_command(quorl::conn_id_t link, std::optional<size_t> index, const uint8_t* code,
                        const uint8_t* request, size_t request_length, size_t response_length);

    DeviceTable& devices_;
    LinkBook& links_;
    const std::set<unsigned int> versions_;
    Logger warn_;
};

}  // namespace ovra

#endif
