// Frames: an encrypted 8-byte header and an encrypted body, each with its own tag, and
// each tag becoming the next IV of its direction.
#include <algorithm>
#include <cstring>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <thread>

#include "cipher.h"
#include "connection.h"
#include "keydb/uuid.h"
#include "log_helper.h"
#include "net/socket_error.h"

namespace quorl {

namespace {

constexpr std::size_t HEADER_LENGTH = 8;
constexpr std::size_t SEALED_HEADER_LENGTH = HEADER_LENGTH + GCM_TAG_LENGTH;

// sealed_end points just past the tag. Both ends must make this step after the same pieces, or the
// next open fails authentication.
void take_tag(CryptoPP::SecByteBlock& iv, const uint8_t* sealed_end) {
    std::memcpy(iv.data(), sealed_end - GCM_TAG_LENGTH, GCM_TAG_LENGTH);
}

// Rethrows after reporting, so the caller never reaches the take_tag that would advance its IV.
void open_or_report(GcmOpener& opener, const CryptoPP::SecByteBlock& iv, const uint8_t* in, std::size_t n,
                    uint8_t* plain) {
    try {
        opener.open(iv, in, n, plain);
    } catch (const CryptoPP::Exception& e) {
        std::cerr << "Caught exception (decryption): " << e.what() << std::endl;
        throw;
    }
}

constexpr std::size_t INBOX_SIZE = 16 * 1024;
// Largest growth of a body buffer before more bytes must arrive: a header that claims 4 GiB costs
// 1 MiB until data follows.
constexpr std::size_t BODY_STEP = 1024 * 1024;

// Reads exactly n bytes of the link's stream; false when the peer closed first.
bool stream_read(LinkState& s, uint8_t* out, std::size_t n) {
    if (s.inbox.empty()) s.inbox.resize(INBOX_SIZE);
    while (n > 0) {
        if (s.inbox_begin == s.inbox_end) {
            // Reached only with the inbox drained, so reading straight into out keeps the stream
            // order. With 4000 bytes buffered, a read of 30000 copies those and takes the other
            // 26000 directly; a read of 20000 leaves 16000, below 16384, and goes through the
            // inbox.
            if (n >= INBOX_SIZE) return s.socket->receive_all(out, n);
            const std::size_t got = s.socket->receive(s.inbox.data(), s.inbox.size());
            if (got == 0) return false;
            s.inbox_begin = 0;
            s.inbox_end = got;
        }
        const std::size_t take = std::min(n, s.inbox_end - s.inbox_begin);
        std::memcpy(out, s.inbox.data() + s.inbox_begin, take);
        s.inbox_begin += take;
        out += take;
        n -= take;
    }
    return true;
}

}  // namespace

void Connection::send_packet(link_pkt type, std::vector<uint8_t> data) {
    LinkState& s = *state_;
    // Checked before the cast, which would otherwise cut a length of 2^32 + 5 down to 5.
    if (data.size() > std::numeric_limits<uint32_t>::max()) throw std::length_error("packet body too long");
    const auto n = static_cast<uint32_t>(data.size());
    // Length in little-endian order, then the type: a body of 300 bytes starts 0x2C, 0x01, 0, 0.
    // The length leaves out both tags.
    const uint8_t header[HEADER_LENGTH] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
                                           static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 24),
                                           type, 0, 0, 0};
    // Header and body go out in one send, so a frame never waits on a second small write.
    std::vector<uint8_t> frame(SEALED_HEADER_LENGTH + n + GCM_TAG_LENGTH);
    // Held through the socket send as well: frames must reach the wire in the order in which their
    // IVs were chained, or the peer cannot open them.
    std::lock_guard<std::mutex> lock(s.send_mutex);
    try {
        s.sealer.seal(s.send_iv, header, HEADER_LENGTH, frame.data());
        take_tag(s.send_iv, frame.data() + SEALED_HEADER_LENGTH);
        // The body is sealed under the header's tag, which binds it to this header.
        s.sealer.seal(s.send_iv, data.data(), n, frame.data() + SEALED_HEADER_LENGTH);
        take_tag(s.send_iv, frame.data() + frame.size());
    } catch (const CryptoPP::Exception& e) {
        std::cerr << "Caught exception (encryption): " << e.what() << std::endl;
        throw;
    }
    std::size_t sent = 0;
    try {
        sent = s.socket->send(frame.data(), frame.size());
    } catch (const net::SocketError& e) {
        std::cerr << "Caught exception (net): " << e.what() << " Thread Id: " << std::this_thread::get_id()
                  << std::endl;
        throw;
    }
    QUORL_LOG("send_packet", "to send (w/headers): " << frame.size() << "; sent = " << sent);
}

void Connection::send_packet_ack(link_pkt type, std::vector<uint8_t>& data, reply_fn& on_success,
                                 reply_fn& on_failure) {
    const UUID uuid = new_uuid_v1();
    request_id_t rid;
    // The request id is the leading rid.size() bytes of a fresh UUID.
    std::memcpy(rid.data(), uuid.data(), rid.size());
    data.insert(data.end(), rid.begin(), rid.end());
    {
        // The lock ends before the send, so a send that blocks does not hold up take_callbacks for
        // other replies.
        std::lock_guard<std::mutex> lock(state_->callbacks_mutex);
        state_->callbacks[rid] = {on_success, on_failure};
    }
    send_packet(type, data);
}

bool Connection::take_callbacks(const request_id_t& id, std::pair<reply_fn, reply_fn>& out) {
    std::lock_guard<std::mutex> lock(state_->callbacks_mutex);
    auto it = state_->callbacks.find(id);
    if (it == state_->callbacks.end()) return false;
    // Moved out and erased under one lock, so a pair is handed out once; a second reply with the
    // same id gets false and out stays untouched.
    out = std::move(it->second);
    state_->callbacks.erase(it);
    return true;
}

Message Connection::recv_packet() {
    LinkState& s = *state_;
    // Held for the whole frame, as the inbox position and recv_iv must advance together.
    std::lock_guard<std::mutex> lock(s.recv_mutex);
    uint8_t sealed_header[SEALED_HEADER_LENGTH];
    // A close between two frames also ends here, so the caller sees the end of the link as an
    // exception.
    if (!stream_read(s, sealed_header, sizeof sealed_header))
        throw std::runtime_error("Error receiving packet.");
    uint8_t header[HEADER_LENGTH];
    // The header is authenticated before its length is used.
    open_or_report(s.opener, s.recv_iv, sealed_header, HEADER_LENGTH, header);
    const uint32_t n = static_cast<uint32_t>(header[0]) | static_cast<uint32_t>(header[1]) << 8 |
                       static_cast<uint32_t>(header[2]) << 16 | static_cast<uint32_t>(header[3]) << 24;

    // The length is the peer's word only: memory grows with the bytes that really come.
    const std::size_t sealed_length = static_cast<std::size_t>(n) + GCM_TAG_LENGTH;
    std::vector<uint8_t> sealed_body;
    // A sealed body of 2.5 MiB is read in steps of 1, 1 and 0.5 MiB. An empty body still takes one
    // step, for its tag.
    for (std::size_t got = 0; got < sealed_length;) {
        const std::size_t step = std::min(sealed_length - got, BODY_STEP);
        sealed_body.resize(got + step);
        if (!stream_read(s, sealed_body.data() + got, step)) throw std::runtime_error("Error receiving packet.");
        got += step;
    }
    // Needed before the body is opened, since the sender sealed the body under this tag.
    take_tag(s.recv_iv, sealed_header + SEALED_HEADER_LENGTH);

    Message message;
    message.type = static_cast<link_pkt>(header[4]);
    message.data.resize(n);
    open_or_report(s.opener, s.recv_iv, sealed_body.data(), n, message.data.data());
    // The loop stopped at exactly sealed_length, so the buffer ends with the body's tag, the IV of
    // the next header.
    take_tag(s.recv_iv, sealed_body.data() + sealed_body.size());
    return message;
}

}  // namespace quorl
