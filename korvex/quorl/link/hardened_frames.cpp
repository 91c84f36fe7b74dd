/*
 * Carries each frame in one or more Noise records: a two-byte length in the clear, then ciphertext
 * and tag. The frame header is encrypted at the end of the first record's plaintext, behind the
 * body bytes. Both sides cut a body at the same points, so open knows from the header how long
 * each later record must be. Each direction has its own cipher state and record counter, and the
 * two ends must count and rekey in step.
 */
#include "link/hardened_frames.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>

#include "link/crypto_error.h"

namespace quorl {

namespace {

constexpr std::size_t PREFIX_LENGTH = 2;
constexpr std::size_t HEADER_LENGTH = 8;
// With Noise's 65535-byte message limit and 16-byte tag, a record holds 65519 plaintext bytes and
// its sealed length still fits the two-byte prefix.
constexpr std::size_t RECORD_PLAIN_MAX = NOISE_MESSAGE_MAX - noise::TAG_LENGTH;
constexpr std::size_t FIRST_BODY_MAX = RECORD_PLAIN_MAX - HEADER_LENGTH;
// How far back and ahead a record that does not authenticate is tried, to name what
// happened to it; only on the way to ending the link.
constexpr uint64_t DIAGNOSIS_WINDOW = 16;

// Plaintext bytes of each record after the first, for a body of n bytes.
std::size_t continuation_bytes(std::size_t n) {
    return n > FIRST_BODY_MAX ? n - FIRST_BODY_MAX : 0;
}

std::size_t record_count(std::size_t n) {
    // Rounds up, and an empty body still takes one record: 65511 bytes need one, 65512 need two.
    return 1 + (continuation_bytes(n) + RECORD_PLAIN_MAX - 1) / RECORD_PLAIN_MAX;
}

[[noreturn]] void fail(const std::string& what) {
    std::cerr << "Caught exception (decryption): " << what << std::endl;
    throw CryptoError(what);
}

}  // namespace

HardenedFrames::HardenedFrames(noise::CipherState send, noise::CipherState receive,
                               uint64_t records_per_key)
    : send_(std::move(send)), receive_(std::move(receive)), records_per_key_(records_per_key) {
    // Zero would make the rekey tests divide by zero.
    if (records_per_key_ == 0) throw std::invalid_argument("records_per_key is at least 1");
}

void HardenedFrames::seal_record(uint8_t* out, const uint8_t* plain, std::size_t n,
                                 const uint8_t* tail, std::size_t tail_length) {
    const std::size_t sealed = n + tail_length + noise::TAG_LENGTH;
    out[0] = static_cast<uint8_t>(sealed >> 8);
    out[1] = static_cast<uint8_t>(sealed);
    send_.encrypt_with_ad(nullptr, 0, plain, n, out + PREFIX_LENGTH, tail, tail_length);
    // The new key starts with the next record: at 3 records per key, records 0 to 2 share one.
    // open_record counts alike, so both ends need the same value.
    if (++sent_ % records_per_key_ == 0) send_.rekey();
}

std::size_t HardenedFrames::sealed_length(std::size_t n) const {
    // An empty body gives 26 bytes: prefix 2, header 8, tag 16. seal writes exactly this many and
    // does not check the room at its output.
    return record_count(n) * (PREFIX_LENGTH + noise::TAG_LENGTH) + HEADER_LENGTH + n;
}

void HardenedFrames::seal(link_pkt type, const std::vector<uint8_t>& body, uint8_t* at) {
    const std::size_t n = body.size();
    const std::size_t first = std::min(n, FIRST_BODY_MAX);
    const auto length = static_cast<uint32_t>(n);
    // Low byte first, unlike the record prefix: 70000 is 70 11 01 00 in hex.
    const uint8_t header[HEADER_LENGTH] = {static_cast<uint8_t>(length),
                                           static_cast<uint8_t>(length >> 8),
                                           static_cast<uint8_t>(length >> 16),
                                           static_cast<uint8_t>(length >> 24),
                                           type,
                                           0,
                                           0,
                                           0};
    try {
        // With the header as tail, the opened body already lies at the start of its buffer and
        // open only cuts the end off.
        seal_record(at, body.data(), first, header, HEADER_LENGTH);
        at += PREFIX_LENGTH + first + HEADER_LENGTH + noise::TAG_LENGTH;
        for (std::size_t done = first; done < n;) {
            const std::size_t piece = std::min(n - done, RECORD_PLAIN_MAX);
            seal_record(at, body.data() + done, piece);
            at += PREFIX_LENGTH + piece + noise::TAG_LENGTH;
            done += piece;
        }
    } catch (const CryptoError& e) {
        std::cerr << "Caught exception (encryption): " << e.what() << std::endl;
        throw;
    }
}

// Every path ends in fail, which open_record relies on to never return a record that did not
// authenticate.
void HardenedFrames::refuse(std::size_t length) {
    const uint8_t* const record = sealed_.data();
    const std::size_t plain = length - noise::TAG_LENGTH;
    const uint64_t expected = receive_.nonce();
    const std::string at = "hardened link: record " + std::to_string(received_) + " from the peer";
    // Nearest first: with 5 expected, a record that opens at 3 is a repeat, and one that opens at
    // 7 means 5 and 6 are missing.
    for (uint64_t d = 1; d <= DIAGNOSIS_WINDOW; ++d) {
        if (d <= expected && receive_.opens_at(expected - d, nullptr, 0, record, plain))
            fail(at + " was replayed (it repeats record " + std::to_string(received_ - d) + ")");
        if (receive_.opens_at(expected + d, nullptr, 0, record, plain))
            fail(at + " is missing: " + std::to_string(d) +
                 " record(s) were dropped or reordered on the way");
    }
    fail(at + " does not authenticate: altered or injected on the way");
}

std::size_t HardenedFrames::open_record(ByteSource& in, std::vector<uint8_t>& buffer,
                                        std::size_t offset, std::size_t expected_plain,
                                        std::size_t min_plain) {
    uint8_t prefix[PREFIX_LENGTH];
    if (!in.read_exact(prefix, PREFIX_LENGTH)) throw EndOfStream();
    const std::size_t length = static_cast<std::size_t>(prefix[0]) << 8 | prefix[1];
    // A first record has at least 24 bytes, header and tag; a later one must match exactly. An
    // expected_plain of zero means not yet known. The minimum also keeps the tag subtraction below
    // from wrapping.
    if (length < noise::TAG_LENGTH + min_plain ||
        (expected_plain != 0 && length != expected_plain + noise::TAG_LENGTH))
        fail("hardened link: record " + std::to_string(received_) +
             " from the peer has a length that no frame has: altered or injected on the way");
    sealed_.resize(length);
    if (!in.read_exact(sealed_.data(), length)) throw EndOfStream();
    const std::size_t plain = length - noise::TAG_LENGTH;
    // A full first record is most likely followed by another: room for it now spares
    // moving the body when it comes.
    if (offset == 0 && plain == RECORD_PLAIN_MAX) buffer.reserve(2 * RECORD_PLAIN_MAX);
    buffer.resize(offset + plain);
    try {
        receive_.decrypt_with_ad(nullptr, 0, sealed_.data(), plain, buffer.data() + offset);
    } catch (const CryptoError&) {
        refuse(length);
    }
    if (++received_ % records_per_key_ == 0) receive_.rekey();
    return plain;
}

Message HardenedFrames::open(ByteSource& in, std::size_t largest_body) {
    Message message;
    std::vector<uint8_t>& body = message.data;
    const std::size_t first = open_record(in, body, 0, 0, HEADER_LENGTH);
    // The pointer is into body, so the header must be read before body is resized.
    const uint8_t* header = body.data() + first - HEADER_LENGTH;
    const std::size_t n =
        static_cast<std::size_t>(header[0]) | static_cast<std::size_t>(header[1]) << 8 |
        static_cast<std::size_t>(header[2]) << 16 | static_cast<std::size_t>(header[3]) << 24;
    message.type = static_cast<link_pkt>(header[4]);
    // A body too long for one record must fill the first completely. received_ has already moved
    // on, hence the minus one.
    if (header[5] != 0 || header[6] != 0 || header[7] != 0 ||
        first != HEADER_LENGTH + std::min(n, FIRST_BODY_MAX))
        fail("hardened link: record " + std::to_string(received_ - 1) +
             " from the peer holds no frame header");
    check_body_length(n, largest_body);
    body.resize(first - HEADER_LENGTH);
    // The length is the peer's word only: memory grows with the records that really come.
    while (body.size() < n) {
        // For 70000 bytes the first record brought 65511, so the second must hold exactly 4489.
        const std::size_t piece = std::min(n - body.size(), RECORD_PLAIN_MAX);
        open_record(in, body, body.size(), piece, piece);
    }
    return message;
}

}  // namespace quorl
