#include "bridge.h"

#include "cause.h"
#include "results.h"
#include "server_versions.h"

#include <korvex.h>

#include <cstdio>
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
    {KORVEX_ERR_INVALID_PACKET,
     "The server's answer was of an unexpected kind; check that the host runs a network "
     "device server of a matching version."},
};

const char* advice_for(unsigned int code) {
    for (const Advice& advice : kAdvice)
        if (advice.code == code) return advice.check;
    return "Run with -v and check the server's log.";
}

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

// The URIs of a list that ends in two NULs.
std::vector<std::string> uris_of(const char* list, unsigned int count) {
    std::vector<std::string> uris;
    for (const char* uri = list; uri != nullptr && *uri != '\0' && uris.size() < count;
         uri += uris.back().size() + 1)
        uris.emplace_back(uri);
    return uris;
}

}  // namespace

std::string bridge_reason(unsigned int code) {
    const char* text = korvex_get_err_expl(code);
    return "bridge code " + std::to_string(code) + ": " +
           (text ? text : "(no text for this code)") + " " + advice_for(code);
}

std::string bridge_failure_line(const std::string& action, const std::string& host,
                                unsigned int code) {
    return "tessikctl: " + action + " of " + shown_host(host) + " failed: " + bridge_reason(code);
}

int bridge_exit_status(unsigned int code) {
    if (code == 0) return 0;
    if (code == KORVEX_ERR_RECEIVE_TIMEOUT) return tools::kExitTimeout;
    if (code == KORVEX_ERR_CONNECTION || code == KORVEX_ERR_CONNECTION_SETTING)
        return tools::kExitUnreachable;
    return kExitError;
}

int scan(const std::string& host, bool json) {
    // Version 3 first: only it tells whole identities (version 1 names devices by number).
    // A server that lacks it is still asked in 2, then 1.
    korvex_set_base_protocol_version({3, 0, 0});
    char* list = nullptr;
    unsigned int count = 0;
    const unsigned int code =
        korvex_enumerate_adapter_devices(host.c_str(), nullptr, &list, &count);
    if (code != 0) {
        std::cerr << bridge_failure_line("scan", host, code) << '\n';
        return bridge_exit_status(code);
    }
    const std::vector<std::string> uris = uris_of(list, count);
    korvex_free_enumerate_devices(list);
    if (json) {
        std::string array;
        for (const std::string& uri : uris) array += (array.empty() ? "" : ",") + json_string(uri);
        std::cout << '[' << array << "]\n";
    } else {
        for (const std::string& uri : uris) std::cout << uri << '\n';
        if (uris.empty()) std::cerr << "tessikctl: " << shown_host(host) << " offers no devices\n";
    }
    return 0;
}

int server_version(const std::string& host, bool json, bool verbose) {
    korvex_version_t version{};
    quorl::LinkVersion link = quorl::LinkVersion::described;
    const BridgeLog bridge_log(verbose);
    const unsigned int code = korvex_server_versions(host.c_str(), &version, &link);
    if (code != 0) {
        const std::string refusal = bridge_log.link_refusal();
        if (!refusal.empty()) {
            // A server is there; the link this user may use is not.
            std::cerr << "tessikctl: server-version of " << shown_host(host)
                      << " failed: " << refusal << '\n';
            return kExitError;
        }
        std::cerr << bridge_failure_line("server-version", host, code) << '\n';
        return bridge_exit_status(code);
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
