// The commands that ask a network device server itself, not a device: which devices it
// offers and which bridge protocol version it speaks.
#ifndef TESSIKCTL_BRIDGE_H
#define TESSIKCTL_BRIDGE_H

#include "cause.h"

#include <optional>
#include <string>

namespace ctl {

// Prints the server's devices as ovra: URIs, one a line (a JSON array with json). An
// empty host lists every server that answers a broadcast within window_ms, each URI
// naming its server (JSON: one object per server with its address, protocol version,
// bridge code and devices). Returns the exit status.
int scan(const std::string& host, unsigned int window_ms, bool json, const BridgeLog& log);

// Prints the highest protocol version the server at host speaks and the version of the link
// it was asked on (described or hardened). Returns the exit status.
int server_version(const std::string& host, bool json, const BridgeLog& log);

// A bridge failure as a person reads it: what happened and what to check, and the exit
// status it gives.
struct BridgeFailure {
    std::string text;
    int status;
};

// For a failed open or question: the node's refusal for link policy, or the server's refusal
// of this side's key, when the bridge library logged one, else the code's text, what to check
// and what the library logged.
BridgeFailure explain_bridge_failure(unsigned int code, const BridgeLog& log);

// For a failed exchange: "lost" (status 4) when the link to the server is gone, or the
// server reports its device gone; else as the code says.
BridgeFailure explain_exchange_failure(unsigned int code);

// "bridge code 10: Network connection setting (quorl) error." and what to check.
std::string bridge_reason(unsigned int code);

// Exit status for a bridge code: no link 4, no answer in time 5, anything else 1.
int bridge_exit_status(unsigned int code);

}  // namespace ctl

#endif
