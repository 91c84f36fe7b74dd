// One keyed link end: the socket after the handshake, the frames' protection (the
// described link's chained-IV frames or the hardened link's Noise records,
// frame_protection.h) and the read-ahead buffer. send and receive move one packet each.
//
// Threads: any number of senders and one receiver at a time; each frame with its cipher
// state updates is one unit under the send or the receive lock.
#ifndef KORVEX_QUORL_FRAME_CHANNEL_H
#define KORVEX_QUORL_FRAME_CHANNEL_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <mutex>
#include <optional>
#include <vector>

#include "keydb/user.h"
#include "link/described_frames.h"
#include "link/frame_protection.h"
#include "net/socket.h"
#include "types.h"

namespace quorl {

class FrameChannel final : private ByteSource {
public:
    // From here on socket carries only frames; a described link whose directions both
    // start from key and iv (IV_LENGTH bytes).
    FrameChannel(std::unique_ptr<net::Socket> socket, const aes_key_t& key, const uint8_t* iv);
    FrameChannel(std::unique_ptr<net::Socket> socket, std::unique_ptr<FrameProtection> protection);
    FrameChannel(const FrameChannel&) = delete;
    FrameChannel& operator=(const FrameChannel&) = delete;

    // Seals body as one frame of the given type and sends it with one socket send, after
    // the clear bytes (the opening side's first frame follows its clear identity in the
    // same write). Cipher and socket errors are reported on standard error and rethrown.
    void send(link_pkt type, const std::vector<uint8_t>& body, const uint8_t* clear = nullptr,
              std::size_t clear_length = 0);
    // Blocks until one whole frame has come, then opens and checks it. Throws EndOfStream
    // ("Error receiving packet.") when the peer closes first; a frame that fails
    // authentication is reported on standard error and its exception rethrown.
    Message receive();
    // As receive, but every wait for bytes ends at deadline: nothing when no byte of a
    // frame had come by then. A frame begun but unfinished at the deadline throws, as the
    // stream can no longer be read.
    std::optional<Message> receive_by(net::Socket::clock::time_point deadline);
    // Waits until a frame's first bytes are there, in the read-ahead buffer or on the
    // socket, ms at most (negative: for ever); the socket's end counts as readable. The
    // receive lock is not held during the wait.
    bool wait_for_frame(int ms);
    // Whether the read-ahead buffer holds bytes of a frame not yet returned.
    bool holds_read_ahead();

    // Asks the socket for the kernel's receive stamps (net::Socket::stamp_receives). Bytes
    // already read ahead are dated now.
    void stamp_receives();
    // When the frame that receive returned last came, read by the thread that received
    // it: the socket's received_at of the read that brought its first bytes. On a stamped
    // socket, a frame that had more bytes waiting behind it shares their stamp, so it is
    // dated no later than the frame before it (or the channel's start): it may have
    // waited since then. Unstamped, it is the time of asking.
    net::Socket::clock::time_point frame_received_at() const {
        return socket_->stamps_receives() ? frame_received_at_ : net::Socket::clock::now();
    }
    // From now on receive refuses (throws, reading no body) a frame whose authenticated
    // header announces a body longer than body_bytes: the link ends, its memory stays small.
    void set_largest_body(std::size_t body_bytes) { largest_body_ = body_bytes; }

    // For timeouts, the peer address and the shutdown that wakes a blocked receive.
    net::Socket& socket() { return *socket_; }
    const net::Socket& socket() const { return *socket_; }
    LinkVersion version() const { return protection_->version(); }

private:
    // One frame, under recv_mutex_.
    Message receive_frame();
    // Reads exactly n bytes of the stream, through the read-ahead buffer; false when the
    // peer closed first. Called under recv_mutex_.
    bool read_exact(uint8_t* out, std::size_t n) override;
    // Before a socket read under a deadline: throws once it has passed.
    void wait_for_bytes();

    std::unique_ptr<net::Socket> socket_;
    // Its sending half under send_mutex_, its receiving half under recv_mutex_.
    std::unique_ptr<FrameProtection> protection_;
    std::mutex send_mutex_;  // the sending half, outbox_
    std::mutex recv_mutex_;  // the receiving half, the read-ahead buffer
    // The frame being sent: one buffer kept from frame to frame (up to 1 MiB), so that a
    // frame costs no allocation once a body of its size has been seen.
    std::vector<uint8_t> outbox_;
    // Bytes received ahead of the frame being read, so that a frame usually takes one
    // receive call.
    std::vector<uint8_t> inbox_;
    std::size_t inbox_begin_ = 0, inbox_end_ = 0;
    std::size_t largest_body_ = LARGEST_PACKET_UNBOUNDED;  // under recv_mutex_ once receiving
    // The received_at of the read that filled the read-ahead buffer, of the frame being
    // read (frame_begins_: not yet read from the socket) and of the last frame returned.
    net::Socket::clock::time_point inbox_received_at_{}, frame_begun_at_{}, frame_received_at_{};
    bool frame_begins_ = false;
    bool inbox_filled_ = false;  // the last read took as much as the buffer holds
    // The deadline of the receive_by that runs, under recv_mutex_.
    std::optional<net::Socket::clock::time_point> read_deadline_;
    bool readable_ = false;  // receive_by's wait found bytes: its first read needs no other
};

}  // namespace quorl

#endif
