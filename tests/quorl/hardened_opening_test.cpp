// The hardened opening's own parsing: the mark, the broadcast datagram, the handshake
// message's length prefix and the answer payload, with malformed, truncated and oversized
// input; and the psk and prologue that bind the user.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "keydb/user.h"
#include "link/hardened_opening.h"

namespace {

using bytes = std::vector<uint8_t>;

TEST(HardenedOpening, MarkAndDatagramOfEveryShape) {
    const quorl::user_id_t user = quorl::uid_from_name("alice");
    const bytes clear = quorl::hardened_clear(user);
    ASSERT_EQ(clear.size(), quorl::HARDENED_CLEAR_LENGTH);
    EXPECT_EQ(bytes(clear.begin(), clear.begin() + 8),
              (bytes{0x00, 'q', 'h', 'l', 'i', 'n', 'k', '1'}));
    EXPECT_TRUE(quorl::is_hardened_mark(clear.data()));
    EXPECT_EQ(quorl::hardened_datagram_user(clear), user);
    // Described openings of users our key database makes never carry the mark.
    EXPECT_FALSE(quorl::is_hardened_mark(user.data()));
    EXPECT_FALSE(quorl::is_hardened_mark(quorl::uid_from_name("").data()));

    bytes described(48, 0);
    std::memcpy(described.data(), user.data(), user.size());
    bytes flipped = clear;
    flipped[7] ^= 1;
    bytes longer = clear;
    longer.push_back(0);
    for (const bytes& datagram :
         {bytes{}, bytes(clear.begin(), clear.end() - 1), longer, flipped, described}) {
        SCOPED_TRACE(datagram.size());
        EXPECT_FALSE(quorl::hardened_datagram_user(datagram));
    }
}

TEST(HardenedOpening, LengthPrefixesAndAnswers) {
    struct Prefix {
        uint8_t high, low;
        bool taken;
    };
    for (const Prefix& p : {Prefix{0, 0, false}, Prefix{0, 47, false}, Prefix{0, 48, true},
                            Prefix{0xFF, 0xFF, true}}) {
        const uint8_t prefix[2] = {p.high, p.low};
        EXPECT_EQ(quorl::handshake_message_length(prefix).has_value(), p.taken)
            << int(p.high) << " " << int(p.low);
    }
    EXPECT_EQ(quorl::with_length_prefix(bytes(300, 1)).size(), 302u);
    EXPECT_EQ(quorl::with_length_prefix(bytes(300, 1))[0], 1);
    EXPECT_EQ(quorl::with_length_prefix(bytes(300, 1))[1], 44);
    EXPECT_THROW(quorl::with_length_prefix(bytes(65536, 1)), std::length_error);

    for (const auto answer :
         {quorl::HardenedAnswer::accepted, quorl::HardenedAnswer::refused_by_policy}) {
        const quorl::HardenedReply back =
            quorl::parse_reply_payload(quorl::reply_payload({answer, "node-7"}));
        EXPECT_EQ(back.answer, answer);
        EXPECT_EQ(back.name, "node-7");
    }
    EXPECT_THROW(quorl::parse_reply_payload({}), std::runtime_error);
    EXPECT_THROW(quorl::parse_reply_payload({2, 'x'}), std::runtime_error);
}

// The psk is 32 bytes, different for different keys; the prologue holds the label and
// the clear bytes, so another user id makes another transcript.
TEST(HardenedOpening, PskAndPrologueBindKeyAndUser) {
    const quorl::aes_key_t key{1, 2, 3}, other{1, 2, 4};
    const auto psk = [](const quorl::aes_key_t& k) {
        const quorl::SecretBytes p = quorl::hardened_psk(k);
        return bytes(p.begin(), p.end());
    };
    EXPECT_EQ(psk(key).size(), 32u);
    EXPECT_NE(psk(key), psk(other));
    EXPECT_EQ(psk(key), psk(key));
    const bytes prologue = quorl::hardened_prologue(quorl::uid_from_name("alice"));
    const std::string label = "quorl hardened link 1";
    EXPECT_EQ(std::string(prologue.begin(), prologue.begin() + static_cast<long>(label.size())),
              label);
    EXPECT_EQ(bytes(prologue.begin() + static_cast<long>(label.size()), prologue.end()),
              quorl::hardened_clear(quorl::uid_from_name("alice")));
    EXPECT_NE(prologue, quorl::hardened_prologue(quorl::uid_from_name("bob")));
}

}  // namespace
