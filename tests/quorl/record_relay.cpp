#include "record_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

#include "link/hardened_opening.h"
#include "types.h"

namespace relay {

namespace {

sockaddr_in address_of(const char* host) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(quorl::QUORL_PORT));
    inet_pton(AF_INET, host, &sa.sin_addr);
    return sa;
}

bool read_exact(int fd, uint8_t* out, std::size_t n) {
    while (n > 0) {
        const ssize_t got = ::recv(fd, out, n, 0);
        if (got <= 0) return false;
        out += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

void write_all(int fd, const bytes& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

// One record: the two-byte length and what it counts.
bool read_record(int fd, bytes& record) {
    const std::size_t start = record.size();
    record.resize(start + 2);
    if (!read_exact(fd, record.data() + start, 2)) return false;
    const std::size_t n = static_cast<std::size_t>(record[start]) << 8 | record[start + 1];
    record.resize(start + 2 + n);
    return read_exact(fd, record.data() + start + 2, n);
}

}  // namespace

RecordRelay::RecordRelay(Tamper tamper) : tamper_(std::move(tamper)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in sa = address_of(ADDRESS);
    if (bind(listener_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 ||
        listen(listener_, 16) != 0) {
        ::close(listener_);
        throw std::runtime_error("relay: cannot listen");
    }
    acceptor_ = std::thread([this] { serve(); });
}

RecordRelay::~RecordRelay() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    ::close(listener_);
    std::vector<std::thread> pumps;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
        pumps.swap(pumps_);
    }
    for (std::thread& t : pumps) t.join();
    for (int fd : sockets_) ::close(fd);
}

bytes RecordRelay::recorded_from_client() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return recorded_;
}

void RecordRelay::serve() {
    // Bounded: the destructor's shutdown ends the wait at once.
    for (int round = 0; round < 100000 && !stopping_; ++round) {
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        const int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0) return;
        const int server = ::socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in sa = address_of(SERVER);
        const int one = 1;
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard<std::mutex> lock(mutex_);
        sockets_.push_back(client);
        sockets_.push_back(server);
        if (connect(server, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
            ::shutdown(client, SHUT_RDWR);
            continue;
        }
        auto opened = std::make_shared<std::promise<bool>>();
        pumps_.emplace_back(
            [this, client, server, opened] { pump(client, server, Direction::to_server, opened); });
        pumps_.emplace_back(
            [this, client, server, opened] { pump(server, client, Direction::to_client, opened); });
    }
}

void RecordRelay::pump(int from, int to, Direction direction,
                       std::shared_ptr<std::promise<bool>> opened) {
    const bool towards_server = direction == Direction::to_server;
    bool hardened = false;
    bool record = false;
    bytes first;
    if (!towards_server) {
        // A server answers in the version it was opened in.
        std::future<bool> version = opened->get_future();
        if (version.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return;
        hardened = version.get();
    } else {
        first.resize(quorl::HARDENED_MARK_LENGTH);
        if (!read_exact(from, first.data(), first.size())) {
            opened->set_value(false);
            ::shutdown(to, SHUT_RDWR);
            return;
        }
        hardened = quorl::is_hardened_mark(first.data());
        opened->set_value(hardened);
        (hardened ? hardened_ : described_)++;
        std::lock_guard<std::mutex> lock(mutex_);
        record = recording_;
        recording_ = false;
        if (record) recorded_ = first;
    }
    auto keep = [&](const bytes& b) {
        if (!record) return;
        std::lock_guard<std::mutex> lock(mutex_);
        recorded_.insert(recorded_.end(), b.begin(), b.end());
    };
    if (!hardened) {
        write_all(to, first);
        bytes buffer(65536);
        for (;;) {
            const ssize_t n = ::recv(from, buffer.data(), buffer.size(), 0);
            if (n <= 0) break;
            const bytes piece(buffer.begin(), buffer.begin() + n);
            keep(piece);
            write_all(to, piece);
        }
        ::shutdown(to, SHUT_RDWR);
        return;
    }
    if (towards_server) {
        first.resize(quorl::HARDENED_CLEAR_LENGTH);
        if (!read_exact(from, first.data() + quorl::HARDENED_MARK_LENGTH,
                        first.size() - quorl::HARDENED_MARK_LENGTH)) {
            ::shutdown(to, SHUT_RDWR);
            return;
        }
        keep(bytes(first.begin() + quorl::HARDENED_MARK_LENGTH, first.end()));
    }
    for (std::size_t index = 0;; ++index) {
        bytes rec = index == 0 ? first : bytes{};
        const std::size_t before = rec.size();
        if (!read_record(from, rec)) break;
        keep(bytes(rec.begin() + static_cast<long>(before), rec.end()));
        std::vector<bytes> out{rec};
        if (tamper_) out = tamper_(direction, index, rec);
        if (out.empty() && index == 0 && towards_server) break;  // the opening refused
        for (const bytes& b : out) write_all(to, b);
    }
    ::shutdown(to, SHUT_RDWR);
    ::shutdown(from, SHUT_RDWR);
}

}  // namespace relay
