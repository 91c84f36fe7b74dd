#include "port_check_platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ovra {
namespace {

// Whether the kernel's socket table (/proc/net/tcp or udp) has the port on 0.0.0.0 in
// state (0A listening, 07 bound).
bool in_table(const char* table, int port, const char* state) {
    char entry[32];
    std::snprintf(entry, sizeof entry, "00000000:%04X 00000000:0000 %s", port, state);
    std::ifstream file(table);
    std::string line;
    while (std::getline(file, line))
        if (line.find(entry) != std::string::npos) return true;
    return false;
}

}  // namespace

// Binds as the node's listener does (TCP with address reuse, UDP without), so only a
// port that the listener could not bind counts as taken.
std::optional<std::string> bind_fails(int type, int port) {
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::string("socket: ") + std::strerror(errno);
    if (type == SOCK_STREAM) {
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    std::optional<std::string> failure;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        failure = std::strerror(errno);
    close(fd);
    return failure;
}

bool node_listening(int port) {
    return in_table("/proc/net/tcp", port, "0A") && in_table("/proc/net/udp", port, "07");
}

}  // namespace ovra
