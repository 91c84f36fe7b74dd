// A small instrument on loopback UDP for the tests: it reassembles the runtime's
// requests from their datagrams, answers through a function of the test, and answers
// resynchronisation zeroes with one zero byte.
#ifndef TESTS_TESSIK_SUPPORT_FAKE_UDP_DEVICE_H
#define TESTS_TESSIK_SUPPORT_FAKE_UDP_DEVICE_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "device_frame.h"

namespace tessik_test {

// The request payload length of every command that has one: the fake's own copy, held
// against the library's table by tests/tools/command_copies_test.cpp.
inline size_t request_payload_length(const std::string& code) {
    static const std::map<std::string, size_t> lengths = {{"dbgw", 136}, {"sref", 2}, {"aizc", 1},
                                                          {"aifc", 1},   {"gaof", 2}, {"gafs", 2},
                                                          {"sync", 1},   {"scal", 4}, {"sagn", 2}};
    auto entry = lengths.find(code);
    return entry == lengths.end() ? 0 : entry->second;
}

// An answer that accepts every request: its code alone.
inline std::vector<std::string> accept_code(const std::string& code, const std::string&) {
    return {framed(code)};
}

inline sockaddr_in loopback(const char* ip, uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, ip, &address.sin_addr);
    return address;
}

// A UDP socket bound to ip on a free port.
inline int bound_socket(const char* ip) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address = loopback(ip, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("cannot bind a loopback UDP socket");
    }
    return fd;
}

inline uint16_t port_of(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

struct FakeUdpOptions {
    bool answer_sync = true;
    int answer_delay_ms = 0;
    // Sent to the client from another loopback address before each answer.
    std::string foreign_before_answer;
};

class FakeUdpDevice {
public:
    // The datagrams to send back for one complete request.
    using Answer = std::function<std::vector<std::string>(const std::string& code,
                                                          const std::string& payload)>;

    using Options = FakeUdpOptions;

    explicit FakeUdpDevice(Answer answer, Options options = {})
        : answer_(std::move(answer)), options_(std::move(options)), fd_(bound_socket("127.0.0.1")) {
        thread_ = std::thread([this] { run(); });
    }
    ~FakeUdpDevice() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    FakeUdpDevice(const FakeUdpDevice&) = delete;
    FakeUdpDevice& operator=(const FakeUdpDevice&) = delete;

    uint16_t port() const { return port_of(fd_); }
    std::string uri() const { return "udp://127.0.0.1:" + std::to_string(port()); }

    // Every datagram received, in order.
    std::vector<std::string> datagrams() {
        std::lock_guard<std::mutex> lock(mutex_);
        return datagrams_;
    }
    // The command codes of the complete requests, in order.
    std::vector<std::string> codes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return codes_;
    }

    // Runs f under the lock that every answer runs under, for state the answers share.
    template <class F>
    void locked(F f) {
        std::lock_guard<std::mutex> lock(mutex_);
        f();
    }

    // A request datagram was already waiting while an answer was being prepared.
    std::atomic<bool> overlap_seen{false};

private:
    void run() {
        std::string stream;
        while (!stop_) {
            pollfd entry = {fd_, POLLIN, 0};
            if (poll(&entry, 1, 20) <= 0) continue;
            char data[65536];
            sockaddr_in from{};
            socklen_t from_length = sizeof from;
            ssize_t length = recvfrom(fd_, data, sizeof data, 0, reinterpret_cast<sockaddr*>(&from),
                                      &from_length);
            if (length < 0) continue;
            std::string datagram(data, static_cast<size_t>(length));
            {
                std::lock_guard<std::mutex> lock(mutex_);
                datagrams_.push_back(datagram);
            }
            if (!datagram.empty() && datagram.find_first_not_of('\0') == std::string::npos) {
                if (options_.answer_sync) send_to(fd_, from, std::string(1, '\0'));
                continue;
            }
            stream += datagram;
            serve(stream, from);
        }
    }

    void serve(std::string& stream, const sockaddr_in& client) {
        while (stream.size() >= 4) {
            std::string code = stream.substr(0, 4);
            size_t payload = request_payload_length(code);
            size_t whole = payload == 0 ? 4 : 4 + payload + 2;
            if (stream.size() < whole) return;
            std::string request_payload = stream.substr(4, payload);
            stream.erase(0, whole);
            if (options_.answer_delay_ms > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(options_.answer_delay_ms));
                pollfd entry = {fd_, POLLIN, 0};
                if (poll(&entry, 1, 0) > 0) overlap_seen = true;
            }
            if (!options_.foreign_before_answer.empty()) {
                int foreign = bound_socket("127.0.0.2");
                send_to(foreign, client, options_.foreign_before_answer);
                close(foreign);
            }
            std::vector<std::string> answer;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                codes_.push_back(code);
                answer = answer_(code, request_payload);
            }
            for (const std::string& out : answer) send_to(fd_, client, out);
        }
    }

    static void send_to(int fd, const sockaddr_in& to, const std::string& data) {
        sendto(fd, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }

    Answer answer_;
    const Options options_;
    int fd_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> datagrams_;
    std::vector<std::string> codes_;
    std::thread thread_;
};

}  // namespace tessik_test

#endif
