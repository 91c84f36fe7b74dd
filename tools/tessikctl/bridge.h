// The commands that ask a network device server itself, not a device: which devices it
// offers and which bridge protocol version it speaks.
#ifndef TESSIKCTL_BRIDGE_H
#define TESSIKCTL_BRIDGE_H

#include <string>

namespace ctl {

// Prints the server's devices as ovra: URIs, one a line (a JSON array with json). An
// empty host lists every server that answers a broadcast within window_ms, each URI
// naming its server (JSON: one object per server with its address, protocol version,
// bridge code and devices). Returns the exit status.
int scan(const std::string& host, unsigned int window_ms, bool json);

// Prints the highest protocol version the server at host speaks. Returns the exit status.
int server_version(const std::string& host, bool json);

// "bridge code 10: Network connection setting (quorl) error." and what to check.
std::string bridge_reason(unsigned int code);

// One line: what failed against which host, the bridge code, its text and what to check.
std::string bridge_failure_line(const std::string& action, const std::string& host,
                                unsigned int code);

// Exit status for a bridge code: no link 4, no answer in time 5, anything else 1.
int bridge_exit_status(unsigned int code);

}  // namespace ctl

#endif
