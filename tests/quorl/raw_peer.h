// A hand-made link end for tests: plain sockets and its own frame code, so a test can
// speak the wire format directly, break it on purpose, and see every byte.
#ifndef TESTS_QUORL_RAW_PEER_H
#define TESTS_QUORL_RAW_PEER_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "keydb/user.h"
#include "types.h"

namespace rawpeer {

using bytes = std::vector<uint8_t>;

// One end of a TCP link with a frame encoder and decoder of its own.
class RawPeer {
public:
    // Connects to host at the node port.
    static RawPeer connect_to(const std::string& host);
    // Accepts one connection on listener (see listen_on); -1 if none came within ms.
    static RawPeer accept_from(int listener, int ms);
    static int listen_on(const std::string& host);

    RawPeer(RawPeer&& other) noexcept;
    ~RawPeer();

    bool connected() const { return fd_ >= 0; }
    void set_key(const quorl::aes_key_t& key, const std::array<uint8_t, 16>& iv);

    // Opening side: sends user id and IV, then runs the handshake; false on failure.
    bool open_handshake(const quorl::user_id_t& uid, const quorl::aes_key_t& key);
    // Accepting side: reads user id and IV and answers the handshake with key.
    bool accept_handshake(const quorl::aes_key_t& key);

    // The bytes of one frame; advances the send IV as if it had been sent.
    bytes seal(quorl::link_pkt type, const bytes& body);
    // Only the sealed header of a frame that announces n body bytes.
    bytes seal_header(quorl::link_pkt type, uint32_t n);
    void send_raw(const bytes& data, std::size_t chunk = 0);  // chunk > 0: many small writes
    void send(quorl::link_pkt type, const bytes& body) { send_raw(seal(type, body)); }
    // One frame within ms, or nothing (timeout, close or bad frame).
    std::optional<quorl::Message> receive(int ms = 5000);
    // True when the other end has closed within ms.
    bool closed_within(int ms);

    bool read_exact(uint8_t* out, std::size_t n, int ms);
    // Everything read from the socket so far, in order.
    const bytes& transcript() const { return transcript_; }
    // The node name the other end sent in the handshake.
    const bytes& peer_name() const { return peer_name_; }
    void close();

private:
    explicit RawPeer(int fd) : fd_(fd) {}

    int fd_;
    std::array<uint8_t, 16> key_{}, send_iv_{}, recv_iv_{};
    bytes transcript_;
    bytes peer_name_;
};

}  // namespace rawpeer

#endif
