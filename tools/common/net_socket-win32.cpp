/*
 * Starts and closes Winsock sockets and turns its error numbers into one-line text, falling back
 * to the bare number.
 */
#include "net_socket.h"

#include <stdexcept>

namespace tools {

void close_socket(native_socket socket) {
    closesocket(socket);
}

std::string last_socket_error() {
    const int code = WSAGetLastError();
    char* text = nullptr;
    // The system allocates the message and stores its address in text, hence the pointer cast;
    // LocalFree releases it and accepts null.
    const DWORD size = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    std::string result = size > 0 && text != nullptr ? std::string(text, size)
                                                     : "Winsock error " + std::to_string(code);
    LocalFree(text);
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r')) result.pop_back();
    return result;
}

void start_sockets() {
    WSADATA data;
    // The error is the return value itself; WSAGetLastError cannot be relied on before start-up
    // succeeds.
    const int code = WSAStartup(MAKEWORD(2, 2), &data);
    if (code != 0) throw std::runtime_error("Winsock did not start, error " + std::to_string(code));
}

}  // namespace tools
