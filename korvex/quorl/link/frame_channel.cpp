// Frames: an encrypted 8-byte header and an encrypted body, each with its own tag, and
// each tag becoming the next IV of its direction.
#include "link/frame_channel.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>

#include "log_helper.h"
#include "net/socket_error.h"

namespace quorl {

namespace {

constexpr std::size_t HEADER_LENGTH = 8;
constexpr std::size_t SEALED_HEADER_LENGTH = HEADER_LENGTH + GCM_TAG_LENGTH;
constexpr std::size_t INBOX_SIZE = 16 * 1024;
constexpr std::size_t BODY_STEP = 1024 * 1024;
// The send buffer a link keeps between frames; one larger frame does not make its link
// hold that much memory for good.
constexpr std::size_t OUTBOX_KEPT = 1024 * 1024;

void take_tag(CryptoPP::SecByteBlock& iv, const uint8_t* sealed_end) {
    std::memcpy(iv.data(), sealed_end - GCM_TAG_LENGTH, GCM_TAG_LENGTH);
}

void open_or_report(GcmOpener& opener, const CryptoPP::SecByteBlock& iv, const uint8_t* in,
                    std::size_t n, uint8_t* plain) {
    try {
        opener.open(iv, in, n, plain);
    } catch (const CryptoPP::Exception& e) {
        std::cerr << "Caught exception (decryption): " << e.what() << std::endl;
        throw;
    }
}

}  // namespace

FrameChannel::FrameChannel(std::unique_ptr<net::Socket> socket, const aes_key_t& key,
                           const uint8_t* iv)
    : socket_(std::move(socket)),
      send_key_(key.data(), key.size()),
      recv_key_(key.data(), key.size()),
      send_iv_(iv, IV_LENGTH),
      recv_iv_(iv, IV_LENGTH) {
    sealer_.set_key(send_key_);
    opener_.set_key(recv_key_);
}

void FrameChannel::send(link_pkt type, const std::vector<uint8_t>& body, const uint8_t* clear,
                        std::size_t clear_length) {
    if (body.size() > std::numeric_limits<uint32_t>::max())
        throw std::length_error("packet body too long");
    const auto n = static_cast<uint32_t>(body.size());
    const uint8_t header[HEADER_LENGTH] = {static_cast<uint8_t>(n),
                                           static_cast<uint8_t>(n >> 8),
                                           static_cast<uint8_t>(n >> 16),
                                           static_cast<uint8_t>(n >> 24),
                                           type,
                                           0,
                                           0,
                                           0};
    std::lock_guard<std::mutex> lock(send_mutex_);
    // Header and body go out in one send, so a frame never waits on a second small write.
    const std::size_t frame_length = SEALED_HEADER_LENGTH + n + GCM_TAG_LENGTH;
    outbox_.resize(clear_length + frame_length);
    if (clear_length != 0) std::memcpy(outbox_.data(), clear, clear_length);
    uint8_t* const frame = outbox_.data() + clear_length;
    try {
        sealer_.seal(send_iv_, header, HEADER_LENGTH, frame);
        take_tag(send_iv_, frame + SEALED_HEADER_LENGTH);
        sealer_.seal(send_iv_, body.data(), n, frame + SEALED_HEADER_LENGTH);
        take_tag(send_iv_, frame + frame_length);
    } catch (const CryptoPP::Exception& e) {
        std::cerr << "Caught exception (encryption): " << e.what() << std::endl;
        throw;
    }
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
    QUORL_LOG("send_packet", "to send (w/headers): " << frame_length << "; sent = " << sent);
}

Message FrameChannel::receive() {
    std::lock_guard<std::mutex> lock(recv_mutex_);
    uint8_t sealed_header[SEALED_HEADER_LENGTH];
    if (!read_exact(sealed_header, sizeof sealed_header)) throw EndOfStream();
    uint8_t header[HEADER_LENGTH];
    open_or_report(opener_, recv_iv_, sealed_header, HEADER_LENGTH, header);
    const uint32_t n = static_cast<uint32_t>(header[0]) | static_cast<uint32_t>(header[1]) << 8 |
                       static_cast<uint32_t>(header[2]) << 16 |
                       static_cast<uint32_t>(header[3]) << 24;
    if (n > largest_body_)
        throw std::length_error("frame of " + std::to_string(n) + " bytes, past the largest of " +
                                std::to_string(largest_body_));

    // The length is the peer's word only: memory grows with the bytes that really come.
    // The body is opened where it lies and handed out without its tag, so a frame costs
    // one allocation: the body the application keeps.
    const std::size_t sealed_length = static_cast<std::size_t>(n) + GCM_TAG_LENGTH;
    Message message;
    message.type = static_cast<link_pkt>(header[4]);
    std::vector<uint8_t>& body = message.data;
    for (std::size_t got = 0; got < sealed_length;) {
        const std::size_t step = std::min(sealed_length - got, BODY_STEP);
        body.resize(got + step);
        if (!read_exact(body.data() + got, step)) throw EndOfStream();
        got += step;
    }
    take_tag(recv_iv_, sealed_header + SEALED_HEADER_LENGTH);

    open_or_report(opener_, recv_iv_, body.data(), n, body.data());
    take_tag(recv_iv_, body.data() + body.size());
    body.resize(n);
    return message;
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
