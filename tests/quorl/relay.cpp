#include "relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "types.h"

namespace relay {

namespace {

// Each wait is short, so that the destructor's stop is seen soon.
constexpr int POLL_MS = 20;
// A relay whose test forgot it ends by itself.
constexpr auto LONGEST_LIFE = std::chrono::seconds(30);

sockaddr_in node_address(const std::string& host) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(quorl::QUORL_PORT);
    inet_pton(AF_INET, host.c_str(), &sa.sin_addr);
    return sa;
}

bool send_all(int fd, const uint8_t* data, std::size_t n) {
    while (n > 0) {
        const ssize_t sent = ::send(fd, data, n, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        data += sent;
        n -= static_cast<std::size_t>(sent);
    }
    return true;
}

// Reads what fd has, filters and forwards; false once fd or the other end is gone.
bool pass(int from, int to, std::vector<uint8_t>& held, const Relay::Filter& filter) {
    uint8_t buffer[16384];
    const ssize_t got = ::recv(from, buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    held.insert(held.end(), buffer, buffer + got);
    const std::size_t go = std::min(filter(held), held.size());
    if (!send_all(to, held.data(), go)) return false;
    held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(go));
    return true;
}

}  // namespace

Relay::Relay(const std::string& listen_host, const std::string& server_host, Filter to_server,
             Filter to_client)
    : server_host_(server_host),
      to_server_(std::move(to_server)),
      to_client_(std::move(to_client)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in sa = node_address(listen_host);
    if (bind(listener_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 ||
        listen(listener_, 1) != 0) {
        ::close(listener_);
        throw std::runtime_error("relay: cannot listen on " + listen_host);
    }
    thread_ = std::thread([this] { run(); });
}

Relay::~Relay() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
}

void Relay::run() {
    const auto end = std::chrono::steady_clock::now() + LONGEST_LIFE;
    const auto going = [&] { return !stop_ && std::chrono::steady_clock::now() < end; };
    int client = -1;
    while (client < 0 && going()) {
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, POLL_MS) > 0) client = ::accept(listener_, nullptr, nullptr);
    }
    if (client < 0) return;
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in sa = node_address(server_host_);
    if (::connect(server, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) {
        std::vector<uint8_t> to_server, to_client;
        bool open = true;
        while (open && going()) {
            pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (poll(p, 2, POLL_MS) <= 0) continue;
            if (p[0].revents != 0) open = pass(client, server, to_server, to_server_);
            if (open && p[1].revents != 0) open = pass(server, client, to_client, to_client_);
        }
    }
    ::close(server);
    ::close(client);
}

}  // namespace relay
