// What the hardened link's opening puts on the wire, apart from the Noise messages
// themselves: the clear bytes that tell it apart from the described opening, the
// prologue and psk its handshake starts from, and the two handshake payloads.
//
// Over TCP the opening side writes, in one send:
//   8 bytes   00 71 68 6c 69 6e 6b 31 ("\0qhlink1"), the opening's mark and version
//   32 bytes  the user id, clear, as the described opening sends it
//   2 bytes   length of the first Noise message, big-endian
//   48 + m    the first Noise message: ephemeral key (32), payload (m) and tag (16)
// A broadcast datagram is the first 40 of these bytes; the Noise message follows on the
// connection the server opens back. No id our key database makes begins with the mark:
// ids from names begin with the name's first byte (never zero), ids from version-1 UUIDs
// have 0x1? in their seventh byte, where the mark has 'k'.
//
// The prologue is "quorl hardened link 1" and the 40 clear bytes, so the handshake hash
// binds the version and the user id; the 32-byte Noise psk is HKDF-SHA256 of the 16-byte
// user key with the salt "quorl hardened link 1 psk" and no info.
#ifndef KORVEX_QUORL_HARDENED_OPENING_H
#define KORVEX_QUORL_HARDENED_OPENING_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/secret_bytes.h"

#include "keydb/user.h"

namespace quorl {

constexpr std::size_t HARDENED_MARK_LENGTH = 8;
constexpr std::array<uint8_t, HARDENED_MARK_LENGTH> HARDENED_MARK = {0x00, 'q', 'h', 'l',
                                                                     'i',  'n', 'k', '1'};
constexpr std::size_t HARDENED_CLEAR_LENGTH = HARDENED_MARK_LENGTH + AUTH_DATA_LENGTH;
// A Noise message's length prefix, and the bounds of the first two messages: an ephemeral
// key and a tag around a payload of at most a node name (and a status byte).
constexpr std::size_t NOISE_LENGTH_PREFIX = 2;
constexpr std::size_t HANDSHAKE_MESSAGE_MIN = 32 + 16;
constexpr std::size_t HANDSHAKE_MESSAGE_MAX = 65535;

// Whether the first HARDENED_MARK_LENGTH bytes of an opening (or a datagram) are the mark.
bool is_hardened_mark(const uint8_t* first);

// The 40 clear bytes: mark and user id.
std::vector<uint8_t> hardened_clear(const user_id_t& user);
// The user id of a hardened broadcast datagram; none for anything else.
std::optional<user_id_t> hardened_datagram_user(const std::vector<uint8_t>& datagram);

std::vector<uint8_t> hardened_prologue(const user_id_t& user);
SecretBytes hardened_psk(const aes_key_t& key);

// A handshake message's length, from its prefix; none when out of the bounds above.
std::optional<std::size_t> handshake_message_length(const uint8_t prefix[NOISE_LENGTH_PREFIX]);
// prefix followed by message; throws std::length_error past HANDSHAKE_MESSAGE_MAX.
std::vector<uint8_t> with_length_prefix(const std::vector<uint8_t>& message);

// The accepting side's payload: whether it takes the link, and its node name.
enum class HardenedAnswer : uint8_t { accepted = 0, refused_by_policy = 1 };
struct HardenedReply {
    HardenedAnswer answer = HardenedAnswer::accepted;
    std::string name;
};
std::vector<uint8_t> reply_payload(const HardenedReply& reply);
// Throws std::runtime_error for an empty payload or an unknown answer.
HardenedReply parse_reply_payload(const std::vector<uint8_t>& payload);

}  // namespace quorl

#endif
