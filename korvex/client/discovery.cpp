#include "discovery.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <new>
#include <system_error>
#include <thread>

#include "korvex.h"
#include "quorl_helper.h"

std::vector<std::string> korvex_list_uris(const char* list, unsigned int count) {
    std::vector<std::string> uris;
    for (const char* uri = list; uri != nullptr && *uri != '\0' && uris.size() < count;
         uri += uris.back().size() + 1)
        uris.emplace_back(uri);
    return uris;
}

namespace {

void ask(Korvex_found_server& server) {
    korvex_version_t version{};
    server.code = korvex_get_server_last_protocol_version(server.address.c_str(), &version);
    if (server.code != KORVEX_OK) return;
    server.protocol_version = version.major;
    char* list = nullptr;
    unsigned int count = 0;
    server.code = korvex_enumerate_adapter_devices(server.address.c_str(), nullptr, &list, &count);
    if (server.code == KORVEX_OK) server.uris = korvex_list_uris(list, count);
    korvex_free_enumerate_devices(list);
}

// Numeric order of dotted addresses.
uint32_t numeric(const std::string& dotted) {
    uint32_t value = 0;
    unsigned int part = 0;
    for (const char c : dotted) {
        if (c == '.') {
            value = (value << 8) | (part & 0xFFu);
            part = 0;
        } else {
            part = part * 10 + static_cast<unsigned int>(c - '0');
        }
    }
    return (value << 8) | (part & 0xFFu);
}

}  // namespace

std::vector<Korvex_found_server> Korvex_discovery::find(unsigned int window_ms,
                                                        unsigned int& code) {
    code = KORVEX_OK;
    quorl::Quorl* node = Quorl_helper::instance().node();
    if (node == nullptr) {
        code = KORVEX_ERR_NETWORK_INIT;
        return {};
    }
    std::vector<std::string> addresses;
    try {
        addresses = node->find_servers(static_cast<int>(window_ms));
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        code = KORVEX_ERR_CONNECTION_SETTING;
        return {};
    }
    std::sort(addresses.begin(), addresses.end(),
              [](const std::string& a, const std::string& b) { return numeric(a) < numeric(b); });
    std::vector<Korvex_found_server> servers(addresses.size());
    for (size_t i = 0; i < addresses.size(); ++i) servers[i].address = addresses[i];

    // Each server has its own links, so they are asked side by side.
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    const size_t count = std::min<size_t>(PARALLEL_QUERIES, servers.size());
    const auto work = [&] {
        for (size_t i = next++; i < servers.size(); i = next++) ask(servers[i]);
    };
    for (size_t w = 0; w < count; ++w) {
        try {
            workers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // no more threads to be had: those started share the rest
        }
    }
    if (workers.empty()) work();
    for (std::thread& worker : workers) worker.join();
    return servers;
}
