/*
 * Sends a request over a new loopback TCP connection and splits what comes back into status, head
 * and body. http_get only builds the request text; http_exchange does all the socket work. A
 * socket or connect failure throws, whereas a broken send, a timeout or a read error just ends
 * that step, and whatever arrived is returned.
 */
#include "http_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace ovra_test {

HttpReply http_exchange(int port, const std::string& request, std::chrono::milliseconds timeout) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("no socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        throw std::runtime_error("cannot connect to the status page's port");
    }
    // The server may answer and close before it has read all of an oversized request.
    for (size_t sent = 0; sent < request.size();) {
        // MSG_NOSIGNAL makes a send to a closed connection return an error instead of raising
        // SIGPIPE, which would end the test process. A short send advances sent, and the next pass
        // continues from there.
        const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    std::string reply;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Recomputed on each pass, so timeout bounds the whole reply and not each read; it starts
        // after the sending.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[4096];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        reply.append(buffer, static_cast<size_t>(n));
        // A whole reply in: no need to wait for the server to close a kept-alive link.
        const size_t head_end = reply.find("\r\n\r\n");
        const size_t length_at = reply.find("Content-Length: ");
        // With the blank line found at offset 60 and a Content-Length of 5, the reply is whole at
        // 69 bytes: 69 - 60 - 4 = 5. Without that header the loop runs until close or timeout.
        if (head_end != std::string::npos && length_at != std::string::npos &&
            length_at < head_end &&
            reply.size() - head_end - 4 >= std::stoul(reply.substr(length_at + 16)))
            break;
    }
    close(fd);
    HttpReply out;
    const size_t end = reply.find("\r\n\r\n");
    // Without a blank line end is npos, so all that came lands in head and body stays empty.
    out.head = reply.substr(0, end);
    if (end != std::string::npos) out.body = reply.substr(end + 4);
    if (reply.rfind("HTTP/1.1 ", 0) == 0 && reply.size() >= 12)
        out.status = std::stoi(reply.substr(9, 3));
    return out;
}

HttpReply http_get(int port, const std::string& path, const std::string& token) {
    return http_exchange(port,
                         "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                             (token.empty() ? "" : "Authorization: Bearer " + token + "\r\n") +
                             "Connection: close\r\n\r\n");
}

}  // namespace ovra_test
