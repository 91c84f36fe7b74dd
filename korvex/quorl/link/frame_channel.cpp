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
    : socket_(std::move(socket)), protection_(std::move(protection)) {}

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
    return protection_->open(*this, largest_body_);
}

bool FrameChannel::read_exact(uint8_t* out, std::size_t n) {
    if (inbox_.empty()) inbox_.resize(INBOX_SIZE);
    while (n > 0) {
        if (inbox_begin_ == inbox_end_) {
            if (n >= INBOX_SIZE) return socket_->receive_all(out, n);
            const std::size_t got = socket_->receive(inbox_.data(), inbox_.size());
            if (got == 0) return false;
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
