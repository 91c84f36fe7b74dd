/*
 * Speaks the link's encrypted frame format over a plain TCP socket. A frame is an 8-byte header
 * and a body, each sealed with AES-GCM and followed by its 16-byte tag. That tag becomes the IV of
 * the next sealed part in the same direction, so parts must be sealed and opened in exactly the
 * order they travel. Both directions start from the one IV sent in clear at the start of the
 * handshake, then advance separately. Bytes read from the socket also go to the transcript, still
 * sealed.
 */
#include "raw_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include <cryptopp/aes.h>
#include <cryptopp/gcm.h>
#include <cryptopp/osrng.h>

namespace rawpeer {

namespace {

// host must be a numeric IPv4 address, since inet_pton does not resolve names.
sockaddr_in node_address(const std::string& host) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(quorl::QUORL_PORT);
    inet_pton(AF_INET, host.c_str(), &sa.sin_addr);
    return sa;
}

// poll also reports a hangup or an error here, so true can mean that the next recv returns 0 or
// fails; closed_within relies on this.
bool readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
}

// iv is both input and output: it seals or opens this part and is then replaced by the part's tag.
void gcm(bool encrypt, const std::array<uint8_t, 16>& key, std::array<uint8_t, 16>& iv,
         const uint8_t* in, std::size_t n, uint8_t* out, bool& ok) {
    // in holds n bytes (+ tag when decrypting); out gets n bytes (+ tag when encrypting).
    if (encrypt) {
        CryptoPP::GCM<CryptoPP::AES>::Encryption e;
        e.SetKeyWithIV(key.data(), key.size(), iv.data(), iv.size());
        e.EncryptAndAuthenticate(out, out + n, 16, iv.data(), 16, nullptr, 0, in, n);
        std::memcpy(iv.data(), out + n, 16);
        ok = true;
    } else {
        CryptoPP::GCM<CryptoPP::AES>::Decryption d;
        d.SetKeyWithIV(key.data(), key.size(), iv.data(), iv.size());
        ok = d.DecryptAndVerify(out, in + n, 16, iv.data(), 16, nullptr, 0, in, n);
        // Only a verified tag moves the chain on; after a failure the IV stays as it was.
        if (ok) std::memcpy(iv.data(), in + n, 16);
    }
}

}  // namespace

RawPeer RawPeer::connect_to(const std::string& host) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in sa = node_address(host);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        throw std::runtime_error("raw peer: connect failed");
    }
    const int one = 1;
    // Without this the kernel may join small writes, and the chunks of send_raw would not go out
    // one by one.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return RawPeer(fd);
}

int RawPeer::listen_on(const std::string& host) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    // Allows binding the fixed port again while connections of an earlier test are still in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in sa = node_address(host);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 5) != 0) {
        ::close(fd);
        throw std::runtime_error("raw peer: listen failed");
    }
    return fd;
}

// The listener stays open and remains the caller's to close. After a timeout or failed accept,
// connected() is false.
RawPeer RawPeer::accept_from(int listener, int ms) {
    if (!readable(listener, ms)) return RawPeer(-1);
    return RawPeer(::accept(listener, nullptr, nullptr));
}

RawPeer::RawPeer(RawPeer&& other) noexcept
    : fd_(other.fd_),
      key_(other.key_),
      send_iv_(other.send_iv_),
      recv_iv_(other.recv_iv_),
      transcript_(std::move(other.transcript_)),
      peer_name_(std::move(other.peer_name_)) {
    // The descriptor has one owner; otherwise the moved-from object's destructor would close it
    // under the new one.
    other.fd_ = -1;
}

RawPeer::~RawPeer() {
    close();
}

// Resetting fd_ makes a second call, or the destructor after it, do nothing.
void RawPeer::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void RawPeer::set_key(const quorl::aes_key_t& key, const std::array<uint8_t, 16>& iv) {
    std::copy(key.begin(), key.end(), key_.begin());
    send_iv_ = recv_iv_ = iv;
}

// The order is id and IV in clear, request, reply, finish, finish. The IV goes first because the
// other end needs it to open the request.
bool RawPeer::open_handshake(const quorl::user_id_t& uid, const quorl::aes_key_t& key) {
    std::array<uint8_t, 16> iv;
    CryptoPP::AutoSeededRandomPool rng;
    rng.GenerateBlock(iv.data(), iv.size());
    set_key(key, iv);
    bytes auth(uid.begin(), uid.end());
    auth.insert(auth.end(), iv.begin(), iv.end());
    send_raw(auth);
    send(quorl::pkt_init_request, {});
    auto reply = receive();
    if (!reply || reply->type != quorl::pkt_init_reply) return false;
    peer_name_ = reply->data;
    send(quorl::pkt_init_finish, {});
    auto finish = receive();
    return finish && finish->type == quorl::pkt_init_finish;
}

bool RawPeer::accept_handshake(const quorl::aes_key_t& key) {
    // 32 bytes of user id, then the 16-byte IV at offset 32. The key comes from the caller, not
    // from a lookup of the id.
    uint8_t auth[48];
    if (!read_exact(auth, sizeof auth, 5000)) return false;
    std::array<uint8_t, 16> iv;
    std::memcpy(iv.data(), auth + 32, 16);
    set_key(key, iv);
    auto request = receive();
    if (!request || request->type != quorl::pkt_init_request) return false;
    peer_name_ = request->data;
    send(quorl::pkt_init_reply, {});
    auto finish = receive();
    if (!finish || finish->type != quorl::pkt_init_finish) return false;
    send(quorl::pkt_init_finish, {});
    return true;
}

bytes RawPeer::seal_header(quorl::link_pkt type, uint32_t n) {
    // The body length without its tag, lowest byte first, then the type: 300 becomes 44, 1, 0, 0.
    const uint8_t header[8] = {
        uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24), type, 0, 0, 0};
    bytes sealed(24);
    bool ok;
    gcm(true, key_, send_iv_, header, 8, sealed.data(), ok);
    return sealed;
}

bytes RawPeer::seal(quorl::link_pkt type, const bytes& body) {
    const auto n = static_cast<uint32_t>(body.size());
    // The header is sealed first because its tag is the body's IV. A 5-byte body gives 24 + 5 + 16
    // = 45 bytes, an empty one 40.
    bytes frame = seal_header(type, n);
    frame.resize(24 + n + 16);
    bool ok;
    gcm(true, key_, send_iv_, body.data(), n, frame.data() + 24, ok);
    return frame;
}

void RawPeer::send_raw(const bytes& data, std::size_t chunk) {
    const std::size_t step = chunk == 0 ? data.size() : chunk;
    for (std::size_t off = 0; off < data.size(); off += step) {
        const std::size_t n = std::min(step, data.size() - off);
        // MSG_NOSIGNAL turns a write to a closed link into an error instead of a SIGPIPE that
        // would end the test process. A partial write also counts as failure.
        if (::send(fd_, data.data() + off, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n))
            throw std::runtime_error("raw peer: send failed");
        if (chunk != 0) usleep(200);
    }
}

// ms bounds each wait for more bytes, not the whole read. Bytes that arrived before a failure stay
// in the transcript.
bool RawPeer::read_exact(uint8_t* out, std::size_t n, int ms) {
    for (std::size_t got = 0; got < n;) {
        if (!readable(fd_, ms)) return false;
        const ssize_t r = ::recv(fd_, out + got, n - got, 0);
        if (r <= 0) return false;
        transcript_.insert(transcript_.end(), out + got, out + got + r);
        got += static_cast<std::size_t>(r);
    }
    return true;
}

std::optional<quorl::Message> RawPeer::receive(int ms) {
    uint8_t sealed_header[24];
    if (!read_exact(sealed_header, sizeof sealed_header, ms)) return std::nullopt;
    uint8_t header[8];
    bool ok;
    gcm(false, key_, recv_iv_, sealed_header, 8, header, ok);
    if (!ok) return std::nullopt;
    // The length is used only after the header's tag has been verified. The cast keeps a top byte
    // of 128 or more from being shifted into the sign bit of an int.
    const uint32_t n = header[0] | header[1] << 8 | header[2] << 16 | uint32_t(header[3]) << 24;
    bytes sealed_body(n + 16);
    if (!read_exact(sealed_body.data(), sealed_body.size(), ms)) return std::nullopt;
    quorl::Message m;
    m.type = static_cast<quorl::link_pkt>(header[4]);
    m.data.resize(n);
    gcm(false, key_, recv_iv_, sealed_body.data(), n, m.data.data(), ok);
    if (!ok) return std::nullopt;
    return m;
}

bool RawPeer::closed_within(int ms) {
    uint8_t byte;
    // Runs in rounds of up to 50 ms, 20 for 1000. A round that finds data takes one byte into the
    // transcript, as a close shows only after the waiting bytes are read.
    for (int waited = 0; waited < ms; waited += 50) {
        if (!readable(fd_, 50)) continue;
        const ssize_t r = ::recv(fd_, &byte, 1, 0);
        if (r <= 0) return true;
        transcript_.push_back(byte);
    }
    return false;
}

}  // namespace rawpeer
