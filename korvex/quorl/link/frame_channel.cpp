// The channel around the frames' protection: one buffer and one socket send per frame,
// a read-ahead buffer for receiving.
#include "link/frame_channel.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>

#include "debug_line.h"
#include "net/socket_error.h"

namespace quorl {

namespace {

constexpr std::size_t INBOX_SIZE = 16 * 1024;
// The send buffer a link keeps between frames; one larger frame does not make its link
// hold that much memory for good.
constexpr std::size_t OUTBOX_KEPT = 1024 * 1024;

}  // namespace

FrameChannel::FrameChannel(std::unique_ptr<net::Socket> socket, const aes_key_t& key,
                           const uint8_t* iv)
    : FrameChannel(std::move(socket), std::make_unique<DescribedFrames>(key, iv)) {}

FrameChannel::FrameChannel(std::unique_ptr<net::Socket> socket,
                           std::unique_ptr<FrameProtection> protection)
    : socket_(std::move(socket)),
      protection_(std::move(protection)),
      frame_received_at_(net::Socket::clock::now()) {}

void FrameChannel::send(link_pkt type, const std::vector<uint8_t>& body, const uint8_t* clear,
                        std::size_t clear_length) {
    if (body.size() > std::numeric_limits<uint32_t>::max())
        throw std::length_error("packet body too long");
    std::lock_guard<std::mutex> lock(send_mutex_);
    // Header and body go out in one send, so a frame never waits on a second small write.
    const std::size_t frame_length = protection_->sealed_length(body.size());
    outbox_.resize(clear_length + frame_length);
    if (clear_length != 0) std::memcpy(outbox_.data(), clear, clear_length);
    protection_->seal(type, body, outbox_.data() + clear_length);
    std::size_t sent = 0;
    try {
        sent = socket_->send(outbox_.data(), outbox_.size()) - clear_length;
    } catch (const net::SocketError& e) {
        std::cerr << "Caught exception (net): " << e.what()
                  << " Thread Id: " << std::this_thread::get_id() << std::endl;
        throw;
    }
    if (outbox_.capacity() > OUTBOX_KEPT) std::vector<uint8_t>().swap(outbox_);
    // kept: peers and users match this text
    QUORL_LOGD("send_packet", "to send (w/headers): %lu; sent = %lu",
               static_cast<unsigned long>(frame_length), static_cast<unsigned long>(sent));
}

Message FrameChannel::receive() {
    std::lock_guard<std::mutex> lock(recv_mutex_);
    return receive_frame();
}

namespace {

// The milliseconds a poll waits for deadline, rounded up so that it never wakes early.
int ms_until(net::Socket::clock::time_point deadline) {
    const auto left = deadline - net::Socket::clock::now();
    if (left <= net::Socket::clock::duration::zero()) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<decltype(ms)>(ms, std::numeric_limits<int>::max()));
}

// Clears the deadline however the receive ends.
struct DeadlineScope {
    std::optional<net::Socket::clock::time_point>& deadline;
    bool& readable;
    ~DeadlineScope() {
        deadline.reset();
        readable = false;
    }
};

}  // namespace

std::optional<Message> FrameChannel::receive_by(net::Socket::clock::time_point deadline) {
    std::lock_guard<std::mutex> lock(recv_mutex_);
    if (inbox_begin_ == inbox_end_) {
        if (!socket_->wait_readable(ms_until(deadline))) return std::nullopt;
        readable_ = true;
    }
    read_deadline_ = deadline;
    DeadlineScope scope{read_deadline_, readable_};
    return receive_frame();
}

void FrameChannel::stamp_receives() {
    std::lock_guard<std::mutex> lock(recv_mutex_);
    socket_->stamp_receives();
    inbox_received_at_ = frame_received_at_ = net::Socket::clock::now();
}

bool FrameChannel::holds_read_ahead() {
    std::lock_guard<std::mutex> lock(recv_mutex_);
    return inbox_begin_ != inbox_end_;
}

bool FrameChannel::wait_for_frame(int ms) {
    {
        std::lock_guard<std::mutex> lock(recv_mutex_);
        if (inbox_begin_ != inbox_end_) return true;
    }
    return socket_->wait_readable(ms);
}

void FrameChannel::wait_for_bytes() {
    if (readable_) {
        readable_ = false;
        return;
    }
    if (read_deadline_ && !socket_->wait_readable(ms_until(*read_deadline_)))
        throw std::runtime_error("frame unfinished at the deadline");
}

Message FrameChannel::receive_frame() {
    // The frame's first bytes are in the read-ahead buffer already, or come with the next
    // socket read (read_exact dates them).
    frame_begins_ = inbox_begin_ == inbox_end_;
    frame_begun_at_ = inbox_received_at_;
    Message message = protection_->open(*this, largest_body_);
    // With bytes behind the frame in the read that brought it, or maybe (a read that
    // filled the buffer), the read's stamp may be theirs: the frame keeps the date of the
    // one before.
    if (socket_->stamps_receives() && inbox_begin_ == inbox_end_ && !inbox_filled_)
        frame_received_at_ = frame_begun_at_;
    return message;
}

bool FrameChannel::read_exact(uint8_t* out, std::size_t n) {
    if (inbox_.empty()) inbox_.resize(INBOX_SIZE);
    while (n > 0) {
        if (inbox_begin_ == inbox_end_) {
            wait_for_bytes();
            if (n >= INBOX_SIZE && !read_deadline_) return socket_->receive_all(out, n);
            const std::size_t got = socket_->receive(inbox_.data(), inbox_.size());
            if (got == 0) return false;
            if (socket_->stamps_receives()) {
                inbox_received_at_ = socket_->received_at();
                inbox_filled_ = got == inbox_.size();
                if (frame_begins_) frame_begun_at_ = inbox_received_at_;
            }
            frame_begins_ = false;
            inbox_begin_ = 0;
            inbox_end_ = got;
        }
        const std::size_t take = std::min(n, inbox_end_ - inbox_begin_);
        std::memcpy(out, inbox_.data() + inbox_begin_, take);
        inbox_begin_ += take;
        out += take;
        n -= take;
    }
    return true;
}

}  // namespace quorl
