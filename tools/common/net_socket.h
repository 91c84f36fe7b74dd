// What the tools need of the system's sockets, the same on POSIX and Winsock: the
// headers, a socket type, closing, and the text of the last socket error.
#ifndef TOOLS_COMMON_NET_SOCKET_H
#define TOOLS_COMMON_NET_SOCKET_H

#include <string>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace tools {

#ifdef _WIN32
using native_socket = SOCKET;
using socket_length = int;
constexpr native_socket no_socket = INVALID_SOCKET;
constexpr int close_on_exec = 0;  // Winsock handles are not inherited by default
constexpr int dont_wait = 0;      // no such flag: callers wait for readiness first
#else
using native_socket = int;
using socket_length = socklen_t;
constexpr native_socket no_socket = -1;
constexpr int close_on_exec = SOCK_CLOEXEC;
constexpr int dont_wait = MSG_DONTWAIT;
#endif

void close_socket(native_socket socket);
// The system's text for the last failed socket call of this thread.
std::string last_socket_error();

// Starts the socket layer for the process (Winsock 2.2; nothing on POSIX). Throws
// std::runtime_error when it cannot.
void start_sockets();

}  // namespace tools

#endif
