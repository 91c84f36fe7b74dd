#include "port_check_platform.h"

#include <iphlpapi.h>

#include <vector>

namespace ovra {

// Binds as the node's listener does, but with exclusive use: on Windows address reuse
// would let this bind succeed over a listener that holds the port.
std::optional<std::string> bind_fails(int type, int port) {
    const tools::native_socket fd = socket(AF_INET, type, 0);
    if (fd == tools::no_socket) return "socket: " + tools::last_socket_error();
    const BOOL on = TRUE;
    setsockopt(fd, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    std::optional<std::string> failure;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        failure = tools::last_socket_error();
    tools::close_socket(fd);
    return failure;
}

namespace {

// Whether one of the system's IPv4 socket tables (TCP listeners, UDP endpoints) has
// port on all local addresses.
template <typename Table, typename Fetch>
bool table_has(Fetch fetch, int port) {
    std::vector<char> buffer(sizeof(Table));
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD rc = fetch(buffer.data(), &size);
        if (rc == ERROR_INSUFFICIENT_BUFFER) {
            buffer.resize(size);
            continue;
        }
        if (rc != NO_ERROR) return false;
        const auto* table = reinterpret_cast<const Table*>(buffer.data());
        for (DWORD i = 0; i < table->dwNumEntries; ++i)
            if (ntohs(static_cast<u_short>(table->table[i].dwLocalPort)) == port &&
                table->table[i].dwLocalAddr == htonl(INADDR_ANY))
                return true;
        return false;
    }
    return false;
}

}  // namespace

bool node_listening(int port) {
    return table_has<MIB_TCPTABLE>(
               [](void* data, DWORD* size) {
                   return GetExtendedTcpTable(data, size, FALSE, AF_INET, TCP_TABLE_BASIC_LISTENER,
                                              0);
               },
               port) &&
           table_has<MIB_UDPTABLE>(
               [](void* data, DWORD* size) {
                   return GetExtendedUdpTable(data, size, FALSE, AF_INET, UDP_TABLE_BASIC, 0);
               },
               port);
}

}  // namespace ovra
