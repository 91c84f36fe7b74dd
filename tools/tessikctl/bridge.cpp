#include "bridge.h"

#include "results.h"

#include <korvex.h>

#include "discovery.h"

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

std::string json_array(const std::vector<std::string>& texts) {
    std::string array;
    for (const std::string& text : texts) array += (array.empty() ? "" : ",") + json_string(text);
    return '[' + array + ']';
}

// Every server that answers the broadcast within window_ms, each asked on its own link.
int scan_segment(unsigned int window_ms, bool json) {
    unsigned int code = 0;
    const std::vector<Korvex_found_server> servers = Korvex_discovery::find(window_ms, code);
    if (code != 0) {
        std::cerr << bridge_failure_line("scan", "", code) << '\n';
        return bridge_exit_status(code);
    }
    if (servers.empty()) {
        std::cerr << "tessikctl: no network device server answered the broadcast within "
                  << window_ms << " ms; check that one runs on this segment\n";
        return tools::kExitUnreachable;
    }
    std::string objects;
    for (const Korvex_found_server& server : servers) {
        if (server.code != 0)
            std::cerr << bridge_failure_line("scan", server.address, server.code) << '\n';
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

int scan(const std::string& host, unsigned int window_ms, bool json) {
    // Version 3 first: only it tells whole identities (version 1 names devices by number).
    // A server that lacks it is still asked in 2, then 1.
    korvex_set_base_protocol_version({3, 0, 0});
    if (host.empty()) return scan_segment(window_ms, json);
    char* list = nullptr;
    unsigned int count = 0;
    const unsigned int code =
        korvex_enumerate_adapter_devices(host.c_str(), nullptr, &list, &count);
    if (code != 0) {
        std::cerr << bridge_failure_line("scan", host, code) << '\n';
        return bridge_exit_status(code);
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

int server_version(const std::string& host, bool json) {
    korvex_version_t version{};
    const unsigned int code = korvex_get_server_last_protocol_version(host.c_str(), &version);
    if (code != 0) {
        std::cerr << bridge_failure_line("server-version", host, code) << '\n';
        return bridge_exit_status(code);
    }
    if (json)
        std::cout << "{\"ProtocolVersion\":" << static_cast<int>(version.major) << "}\n";
    else
        std::cout << "ProtocolVersion: " << static_cast<int>(version.major) << '\n';
    return 0;
}

}  // namespace ctl
