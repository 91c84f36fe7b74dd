/*
 * Runs the server under test as a child process and exchanges raw packets with it. Replies come in
 * on link threads, which push them into one process-wide mailbox keyed by link; the test thread
 * takes them out oldest first under the same mutex. Asking is a send followed by one take, so a
 * reply left unread is what the next ask on that link returns.
 */
#include "server_process.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>

#include <gtest/gtest.h>

#include "open_link.h"

namespace ovra_test {
namespace {

// Replies arrive on the client's link threads; the handler is a plain function.
struct Mailbox {
    std::mutex mutex;
    std::condition_variable arrived;
    std::map<quorl::conn_id_t, std::deque<Bytes>> replies;
};

// The handler carries no client pointer, so clients share this one box; the local static is built
// once, even if threads race to the first call.
Mailbox& mailbox() {
    static Mailbox box;
    return box;
}

void on_reply(quorl::conn_id_t link, std::vector<uint8_t> data,
              std::chrono::steady_clock::time_point) {
    Mailbox& box = mailbox();
    std::lock_guard<std::mutex> lock(box.mutex);
    box.replies[link].push_back(std::move(data));
    box.arrived.notify_all();
}

// Longer text is cut and shorter text zero-filled: "TESSIK-SIM" gets 6 zeros, while the 16
// characters of "resistance meter" leave no terminator.
void append_text16(Bytes& out, const std::string& text) {
    for (size_t i = 0; i < 16; ++i)
        out.push_back(i < text.size() ? static_cast<unsigned char>(text[i]) : 0);
}

}  // namespace

ServerProcess::ServerProcess(const std::vector<std::string>& args) {
    std::vector<std::string> argv{OVRA_SERVER_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    process_ = std::make_unique<tools::ChildProcess>(argv);
    // Other output may precede the ready line, but only eight lines are read, each waited for up
    // to 10 s.
    for (int lines = 0; lines < 8; ++lines) {
        const auto line = process_->read_line(10s);
        if (!line) break;
        if (line->find("ovra-server: ready on port 49150") == 0) {
            ready_ = *line;
            return;
        }
    }
    process_->wait(2s);
    throw std::runtime_error("ovra-server did not become ready: " + process_->err());
}

RawClient::RawClient(const std::string& key_file) : node_(key_file, false) {
    node_.set_timed_handler(on_reply);
}

RawClient::~RawClient() {
    for (const quorl::conn_id_t id : node_.list_connections()) node_.disconnect(id);
}

quorl::conn_id_t RawClient::link() {
    const quorl::conn_id_t id = nodetest::open_link(node_, "127.0.0.1");
    EXPECT_NE(id, quorl::conn_id_invalid) << "no link to the server";
    return id;
}

// Only a policy refusal becomes conn_id_invalid; other exceptions reach the caller.
quorl::conn_id_t RawClient::try_link() {
    try {
        return nodetest::open_link(node_, "127.0.0.1");
    } catch (const quorl::LinkPolicyRefusal&) {
        return quorl::conn_id_invalid;  // a hardened-only user whose opening was not taken
    }
}

bool RawClient::has_link(quorl::conn_id_t link) {
    for (const quorl::conn_id_t id : node_.list_connections())
        if (id == link) return true;
    return false;
}

bool wait_for_log(tools::ChildProcess& server, const std::string& text) {
    // 100 rounds of 100 ms give the 10 s. The line read is dropped, since the search is in the
    // collected error text.
    for (int i = 0; i < 100 && server.err().find(text) == std::string::npos; ++i)
        server.read_line(100ms);
    return server.err().find(text) != std::string::npos;
}

void RawClient::send(quorl::conn_id_t link, const Bytes& packet) {
    node_.send_data(link, packet);
}

std::optional<Bytes> RawClient::next(quorl::conn_id_t link, std::chrono::milliseconds timeout) {
    Mailbox& box = mailbox();
    std::unique_lock<std::mutex> lock(box.mutex);
    // The predicate also catches a reply that came before the wait began, and ignores wakeups
    // meant for other links.
    if (!box.arrived.wait_for(lock, timeout, [&] { return !box.replies[link].empty(); }))
        return std::nullopt;
    Bytes reply = std::move(box.replies[link].front());
    box.replies[link].pop_front();
    return reply;
}

std::optional<Bytes> RawClient::ask(quorl::conn_id_t link, const Bytes& packet) {
    send(link, packet);
    return next(link);
}

std::optional<Bytes> RawClient::ask_then_probe(quorl::conn_id_t link, const Bytes& packet,
                                               const Bytes& probe) {
    send(link, packet);
    send(link, probe);
    return next(link);
}

Bytes device_request(const std::string& code, const Bytes& payload) {
    return cat({text(code), payload});
}

Bytes le_code(int code) {
    // Shifting the unsigned form gives two's complement bytes: -1 becomes four 0xFF, 9 becomes 9,
    // 0, 0, 0.
    const auto word = static_cast<uint32_t>(code);
    return {static_cast<unsigned char>(word), static_cast<unsigned char>(word >> 8),
            static_cast<unsigned char>(word >> 16), static_cast<unsigned char>(word >> 24)};
}

Bytes sim_identity() {
    Bytes out;
    append_text16(out, "TESSIK-SIM");
    append_text16(out, "resistance meter");
    append_text16(out, "SN 0000-0001");
    const Bytes versions = {1, 4, 210, 0, 2, 1, 7, 0, 0, 2, 0, 0};
    out.insert(out.end(), versions.begin(), versions.end());
    const Bytes number = le_code(20261220);
    out.insert(out.end(), number.begin(), number.end());
    // Three 16-byte texts, 12 version bytes and a 4-byte number make 64; eight zeros fill up to
    // 72.
    out.resize(72, 0);
    return out;
}

Bytes sim_status_fresh() {
    return {1, 0, 0, 0, 0};
}

}  // namespace ovra_test
