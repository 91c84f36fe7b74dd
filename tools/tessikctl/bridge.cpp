#include "bridge.h"

#include "cause.h"
#include "results.h"
#include "server_versions.h"

#include <korvex.h>

#include "discovery.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <vector>

namespace ctl {
namespace {

// What a person can check for each bridge code; codes not listed get the general hint.
struct Advice {
    unsigned int code;
    const char* check;
};

const Advice kAdvice[] = {
    {KORVEX_ERR_PROTOCOL,
     "The server speaks none of the protocol versions 1 to 3 for this request; check that "
     "it is a network device server."},
    {KORVEX_ERR_CONNECTION,
     "No link to the server; check the host and that ovra-server runs there."},
    {KORVEX_ERR_NETWORK_INIT,
     "The node network could not start; check KORVEX_KEY_FILE if it is set."},
    {KORVEX_ERR_SEND,
     "The link to the server broke; check the network and that the server still runs."},
    {KORVEX_ERR_RECEIVE_TIMEOUT,
     "The server did not answer within 3 seconds; check that ovra-server runs there and "
     "that nothing blocks port 49150."},
    {KORVEX_ERR_CONNECTION_SETTING,
     "The server could not be reached on port 49150; check the host, that ovra-server "
     "runs there and that a firewall lets the port through."},
    {KORVEX_ERR_INVALID_FORMAT,
     "The server's answer was malformed; check that the host runs a network device "
     "server of a matching version."},
    {KORVEX_ERR_DEVICE_NOT_OPENED,
     "The server offers no device of that id, or cannot open it now; tessikctl scan HOST "
     "lists the ones it offers."},
    {KORVEX_ERR_DEVICE_LOST,
     "The server lost the device; check that it is connected and powered on the server's "
     "side."},
    {KORVEX_ERR_INVALID_PACKET,
     "The server's answer was of an unexpected kind; check that the host runs a network "
     "device server of a matching version."},
};

const char* advice_for(unsigned int code) {
    for (const Advice& advice : kAdvice)
        if (advice.code == code) return advice.check;
    return "Run with -v and check the server's log.";
}

// A server's own codes are negative 16-bit numbers that the bridge carries as 0xFFxx.
std::string code_text(unsigned int code) {
    if (code < 0xFF00 || code > 0xFFFF) return std::to_string(code);
    char text[32];
    std::snprintf(text, sizeof text, "0x%04X (%d, the server's)", code,
                  static_cast<int>(code) - 0x10000);
    return text;
}

// An empty host is the request for a broadcast search, so a failure then reads "scan of the server
// found by broadcast failed: ..." instead of leaving a gap.
std::string shown_host(const std::string& host) {
    return host.empty() ? "the server found by broadcast" : host;
}

// A JSON string; picojson would write every slash of a URI as \/.
std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + '"';
}

std::string json_array(const std::vector<std::string>& texts) {
    std::string array;
    for (const std::string& text : texts) array += (array.empty() ? "" : ",") + json_string(text);
    return '[' + array + ']';
}

}  // namespace

std::string bridge_reason(unsigned int code) {
    const char* text = korvex_get_err_expl(code);
    return "bridge code " + code_text(code) + ": " + (text ? text : "(no text for this code)") +
           " " + advice_for(code);
}

BridgeFailure explain_bridge_failure(unsigned int code, const BridgeLog& log) {
    if (code == KORVEX_ERR_CONNECTION) {
        // A server is there; the link this user may use is not.
        if (const std::string refusal = log.link_refusal(); !refusal.empty())
            return {refusal, kExitError};
        if (const std::string refusal = log.key_refusal(); !refusal.empty())
            return {refusal +
                        "; compare it with the fingerprints that ovra-server --verbose prints "
                        "at start (quorl-keys list shows those of a key file; "
                        "KORVEX_KEY_FILE names this side's)",
                    kExitError};
    }
    const std::string logged = log.cause();
    return {bridge_reason(code) +
                (logged.empty() ? "" : " (the bridge library logged: " + logged + ")"),
            bridge_exit_status(code)};
}

BridgeFailure explain_exchange_failure(unsigned int code) {
    const bool lost = code == KORVEX_ERR_CONNECTION || code == KORVEX_ERR_SEND ||
                      code == KORVEX_ERR_CONNECTION_SETTING || code == KORVEX_ERR_DEVICE_LOST;
    if (lost) return {"lost: " + bridge_reason(code), tools::kExitUnreachable};
    return {bridge_reason(code), bridge_exit_status(code)};
}

int bridge_exit_status(unsigned int code) {
    if (code == 0) return 0;
    if (code == KORVEX_ERR_RECEIVE_TIMEOUT) return tools::kExitTimeout;
    if (code == KORVEX_ERR_CONNECTION || code == KORVEX_ERR_CONNECTION_SETTING ||
        code == KORVEX_ERR_DEVICE_NOT_OPENED || code == KORVEX_ERR_DEVICE_LOST)
        return tools::kExitUnreachable;
    return kExitError;
}

namespace {

// Whether the server answers a device list in protocol version 1.
bool speaks_only_version_1(const std::string& host) {
    korvex_set_base_protocol_version({1, 0, 0});
    char* list = nullptr;
    unsigned int count = 0;
    const unsigned int code =
        korvex_enumerate_adapter_devices(host.c_str(), nullptr, &list, &count);
    korvex_free_enumerate_devices(list);
    return code == 0;
}

// One line: what failed against which host and why.
void print_bridge_failure(const std::string& action, const std::string& host, unsigned int code,
                          const BridgeLog& log, int& status) {
    const BridgeFailure failure = explain_bridge_failure(code, log);
    std::cerr << "tessikctl: " << action << " of " << shown_host(host)
              << " failed: " << failure.text << '\n';
    status = failure.status;
}

}  // namespace

// Every server that answers the broadcast within window_ms, each asked on its own link.
int scan_segment(unsigned int window_ms, bool json, const BridgeLog& log) {
    unsigned int code = 0;
    const std::vector<Korvex_found_server> servers = Korvex_discovery::find(window_ms, code);
    if (code != 0) {
        int status = 0;
        print_bridge_failure("scan", "", code, log, status);
        return status;
    }
    if (servers.empty()) {
        std::cerr << "tessikctl: no network device server answered the broadcast within "
                  << window_ms << " ms; check that one runs on this segment\n";
        return tools::kExitUnreachable;
    }
    std::string objects;
    for (const Korvex_found_server& server : servers) {
        if (server.code != 0) {
            int status = 0;
            print_bridge_failure("scan", server.address, server.code, log, status);
        }
        if (json) {
            objects += std::string(objects.empty() ? "" : ",") +
                       "{\"server\":" + json_string(server.address) +
                       ",\"protocol_version\":" + std::to_string(server.protocol_version) +
                       ",\"code\":" + std::to_string(server.code) +
                       ",\"devices\":" + json_array(server.uris) + '}';
        } else {
            for (const std::string& uri : server.uris) std::cout << uri << '\n';
        }
    }
    if (json) std::cout << '[' << objects << "]\n";
    return 0;
}

int scan(const std::string& host, unsigned int window_ms, bool json, const BridgeLog& log) {
    // Version 3 first: only it tells whole identities (version 1 names devices by number).
    // A server that lacks it is still asked in 2, then 1.
    korvex_set_base_protocol_version({3, 0, 0});
    if (host.empty()) return scan_segment(window_ms, json, log);
    char* list = nullptr;
    unsigned int count = 0;
    const unsigned int code =
        korvex_enumerate_adapter_devices(host.c_str(), nullptr, &list, &count);
    if (code != 0) {
        int status = 0;
        print_bridge_failure("scan", host, code, log, status);
        return status;
    }
    const std::vector<std::string> uris = korvex_list_uris(list, count);
    korvex_free_enumerate_devices(list);
    if (json) {
        std::cout << json_array(uris) << '\n';
    } else {
        for (const std::string& uri : uris) std::cout << uri << '\n';
        if (uris.empty()) std::cerr << "tessikctl: " << shown_host(host) << " offers no devices\n";
    }
    return 0;
}

int server_version(const std::string& host, bool json, const BridgeLog& log) {
    korvex_version_t version{};
    quorl::LinkVersion link = quorl::LinkVersion::described;
    const unsigned int code = korvex_server_versions(host.c_str(), &version, &link);
    // The version request is protocol 3's; a version 1 server lets it go unanswered, and
    // answers its own device list.
    if (code == KORVEX_ERR_RECEIVE_TIMEOUT && speaks_only_version_1(host)) {
        std::cerr << "tessikctl: " << shown_host(host)
                  << " speaks protocol 1 only, which has no version request; it answered a "
                     "version 1 device list\n";
        version = {1, 0, 0};
    } else if (code != 0) {
        int status = 0;
        print_bridge_failure("server-version", host, code, log, status);
        return status;
    }
    const char* link_name = quorl::link_version_name(link);
    if (json)
        std::cout << "{\"ProtocolVersion\":" << static_cast<int>(version.major)
                  << ",\"LinkVersion\":\"" << link_name << "\"}\n";
    else
        std::cout << "ProtocolVersion: " << static_cast<int>(version.major) << '\n'
                  << "LinkVersion: " << link_name << '\n';
    return 0;
}

}  // namespace ctl
