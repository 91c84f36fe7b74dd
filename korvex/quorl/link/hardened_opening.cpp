/*
 * Builds and parses the bytes that surround the Noise messages of a hardened opening, and derives
 * the handshake's prologue and psk. The functions keep no state, so both sides can call them in
 * whatever order their part needs. Input that is simply something else yields nullopt, while a
 * malformed answer or an overlong message throws. hardened_clear is the one source of the clear
 * bytes, on the wire and in the prologue alike, which keeps the two from drifting apart.
 */
#include "link/hardened_opening.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <cryptopp/hkdf.h>
#include <cryptopp/sha.h>

namespace quorl {

namespace {

// Both strings feed the handshake's hash or key. Changing either makes the first message fail to
// authenticate at a peer that has the old one.
constexpr const char* PROLOGUE_LABEL = "quorl hardened link 1";
constexpr const char* PSK_SALT = "quorl hardened link 1 psk";

}  // namespace

// Reads HARDENED_MARK_LENGTH bytes, so the caller must have that many.
bool is_hardened_mark(const uint8_t* first) {
    return std::equal(HARDENED_MARK.begin(), HARDENED_MARK.end(), first);
}

std::vector<uint8_t> hardened_clear(const user_id_t& user) {
    std::vector<uint8_t> clear(HARDENED_CLEAR_LENGTH);
    std::memcpy(clear.data(), HARDENED_MARK.data(), HARDENED_MARK_LENGTH);
    std::memcpy(clear.data() + HARDENED_MARK_LENGTH, user.data(), user.size());
    return clear;
}

std::optional<user_id_t> hardened_datagram_user(const std::vector<uint8_t>& datagram) {
    // The size is tested first, so the mark is read only from a datagram that holds it. A longer
    // datagram is turned away as well as a shorter one.
    if (datagram.size() != HARDENED_CLEAR_LENGTH || !is_hardened_mark(datagram.data()))
        return std::nullopt;
    user_id_t user;
    std::memcpy(user.data(), datagram.data() + HARDENED_MARK_LENGTH, user.size());
    return user;
}

std::vector<uint8_t> hardened_prologue(const user_id_t& user) {
    const std::size_t label = std::strlen(PROLOGUE_LABEL);
    // The label goes in without its terminating zero: 21 bytes, and with the 40 clear ones 61.
    std::vector<uint8_t> prologue(label + HARDENED_CLEAR_LENGTH);
    std::memcpy(prologue.data(), PROLOGUE_LABEL, label);
    const std::vector<uint8_t> clear = hardened_clear(user);
    std::memcpy(prologue.data() + label, clear.data(), clear.size());
    return prologue;
}

SecretBytes hardened_psk(const aes_key_t& key) {
    // NnHandshake takes a psk of exactly this size and throws for another.
    SecretBytes psk(32);
    CryptoPP::HKDF<CryptoPP::SHA256> hkdf;
    hkdf.DeriveKey(psk.data(), psk.size(), key.data(), key.size(),
                   reinterpret_cast<const CryptoPP::byte*>(PSK_SALT), std::strlen(PSK_SALT),
                   nullptr, 0);
    return psk;
}

// Prefix 00 35 gives 53; 00 2f gives 47, one short of a key and a tag, and so none. Two bytes
// cannot exceed the upper bound, so it needs no test.
std::optional<std::size_t> handshake_message_length(const uint8_t prefix[NOISE_LENGTH_PREFIX]) {
    const std::size_t n = static_cast<std::size_t>(prefix[0]) << 8 | prefix[1];
    if (n < HANDSHAKE_MESSAGE_MIN) return std::nullopt;
    return n;
}

std::vector<uint8_t> with_length_prefix(const std::vector<uint8_t>& message) {
    // Must precede the casts below, which would cut a length of 65536 down to 00 00.
    if (message.size() > HANDSHAKE_MESSAGE_MAX)
        throw std::length_error("handshake message too long (node name?)");
    std::vector<uint8_t> out(NOISE_LENGTH_PREFIX + message.size());
    out[0] = static_cast<uint8_t>(message.size() >> 8);
    out[1] = static_cast<uint8_t>(message.size());
    std::copy(message.begin(), message.end(), out.begin() + NOISE_LENGTH_PREFIX);
    return out;
}

std::vector<uint8_t> reply_payload(const HardenedReply& reply) {
    std::vector<uint8_t> payload(1 + reply.name.size());
    payload[0] = static_cast<uint8_t>(reply.answer);
    std::copy(reply.name.begin(), reply.name.end(), payload.begin() + 1);
    return payload;
}

HardenedReply parse_reply_payload(const std::vector<uint8_t>& payload) {
    if (payload.empty()) throw std::runtime_error("hardened handshake: empty answer");
    HardenedReply reply;
    // Switches on the raw byte, so that an unknown value is refused before it can become a
    // HardenedAnswer.
    switch (payload[0]) {
        case static_cast<uint8_t>(HardenedAnswer::accepted):
            reply.answer = HardenedAnswer::accepted;
            break;
        case static_cast<uint8_t>(HardenedAnswer::refused_by_policy):
            reply.answer = HardenedAnswer::refused_by_policy;
            break;
        default:
            throw std::runtime_error("hardened handshake: unknown answer " +
                                     std::to_string(payload[0]));
    }
    // A payload of the status byte alone is valid and gives an empty name.
    reply.name.assign(payload.begin() + 1, payload.end());
    return reply;
}

}  // namespace quorl
