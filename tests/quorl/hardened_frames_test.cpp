// Hardened frames between two ends in memory: every record boundary, key renewal at a
// lowered limit (both ends renew at the same record, and a renewed key is a new one), and
// the records that must be refused.
#include <gtest/gtest.h>

#include <cryptopp/osrng.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "link/hardened_frames.h"
#include "link/noise/nn_handshake.h"

namespace {

using bytes = std::vector<uint8_t>;
using quorl::HardenedFrames;

class Wire final : public quorl::ByteSource {
public:
    explicit Wire(bytes data) : data_(std::move(data)) {}
    bool read_exact(uint8_t* out, std::size_t n) override {
        if (data_.size() - at_ < n) return false;
        std::memcpy(out, data_.data() + at_, n);
        at_ += n;
        return true;
    }

private:
    bytes data_;
    std::size_t at_ = 0;
};

struct Ends {
    std::unique_ptr<HardenedFrames> sender, receiver;
};

// One handshake, with fixed ephemeral keys so that two calls give the same keys.
Ends ends(uint64_t sender_limit, uint64_t receiver_limit) {
    quorl::SecretBytes psk(32), e1(32), e2(32);
    for (std::size_t i = 0; i < 32; ++i) {
        psk[i] = static_cast<uint8_t>(i);
        e1[i] = static_cast<uint8_t>(i + 40);
        e2[i] = static_cast<uint8_t>(i + 80);
    }
    quorl::noise::NnHandshake a(true, {1, 2}, &psk, e1), b(false, {1, 2}, &psk, e2);
    const bytes m0 = a.write_message({});
    b.read_message(m0.data(), m0.size());
    const bytes m1 = b.write_message({});
    a.read_message(m1.data(), m1.size());
    quorl::noise::Transport ta = a.split(), tb = b.split();
    return Ends{
        std::make_unique<HardenedFrames>(std::move(ta.send), std::move(ta.receive), sender_limit),
        std::make_unique<HardenedFrames>(std::move(tb.send), std::move(tb.receive),
                                         receiver_limit)};
}

bytes seal(HardenedFrames& f, quorl::link_pkt type, const bytes& body) {
    bytes out(f.sealed_length(body.size()));
    f.seal(type, body, out.data());
    return out;
}

constexpr std::size_t ANY = quorl::LARGEST_PACKET_UNBOUNDED;

std::string error_of(HardenedFrames& f, const bytes& wire, std::size_t largest = ANY) {
    Wire in(wire);
    try {
        f.open(in, largest);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

TEST(HardenedFrames, EveryLengthAroundTheRecordBoundaries) {
    Ends e = ends(quorl::RECORDS_PER_KEY, quorl::RECORDS_PER_KEY);
    for (const std::size_t n : {0, 1, 65510, 65511, 65512, 131030, 131031, 131032, 300000}) {
        SCOPED_TRACE(n);
        bytes body(n);
        for (std::size_t i = 0; i < n; ++i) body[i] = static_cast<uint8_t>(i * 13 + 1);
        const bytes wire = seal(*e.sender, quorl::pkt_add_user, body);
        const std::size_t records = n <= 65511 ? 1 : 1 + (n - 65511 + 65518) / 65519;
        EXPECT_EQ(wire.size(), n + 8 + records * 18);
        Wire in(wire);
        const quorl::Message m = e.receiver->open(in, ANY);
        EXPECT_EQ(m.type, quorl::pkt_add_user);
        EXPECT_EQ(m.data, body);
    }
}

// With a limit of 3 records a key, both ends renew after every third record and go on;
// an end that does not renew cannot open the fourth record.
TEST(HardenedFrames, KeysAreRenewedAtTheLimitOnBothEnds) {
    Ends renewing = ends(3, 3), not_renewing = ends(3, quorl::RECORDS_PER_KEY);
    Ends kept = ends(quorl::RECORDS_PER_KEY, quorl::RECORDS_PER_KEY);
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        const bytes body(static_cast<std::size_t>(i * 100), static_cast<uint8_t>(i));
        const bytes wire = seal(*renewing.sender, quorl::pkt_data, body);
        const bytes same = seal(*not_renewing.sender, quorl::pkt_data, body);
        const bytes old_key = seal(*kept.sender, quorl::pkt_data, body);
        EXPECT_EQ(wire, same);
        // The first three records are under the first key; from the fourth on, a new one.
        EXPECT_EQ(wire == old_key, i < 3);
        Wire in(wire);
        EXPECT_EQ(renewing.receiver->open(in, ANY).data, body);
        if (i < 3) {
            Wire again(same);
            EXPECT_EQ(not_renewing.receiver->open(again, ANY).data, body);
        } else if (i == 3) {
            EXPECT_NE(error_of(*not_renewing.receiver, same).find("does not authenticate"),
                      std::string::npos);
        }
    }
}

TEST(HardenedFrames, BrokenRecordsAreRefusedAndNamed) {
    Ends e = ends(quorl::RECORDS_PER_KEY, quorl::RECORDS_PER_KEY);
    const bytes body(70000, 0x5A);
    const bytes good = seal(*e.sender, quorl::pkt_data, body);
    struct Case {
        const char* what;
        std::function<bytes(bytes)> spoil;
        const char* error;
    };
    const Case cases[] = {
        {"cut short", [](bytes w) { return bytes(w.begin(), w.begin() + 1000); },
         "Error receiving packet."},
        {"empty", [](bytes) { return bytes{}; }, "Error receiving packet."},
        {"record shorter than a header and a tag",
         [](bytes) {
             return bytes{0, 23, 1};
         },
         "has a length that no frame has"},
        {"second record of the wrong length",
         [](bytes w) {
             w[2 + 65511 + 8 + 16 + 1] ^= 1;
             return w;
         },
         "has a length that no frame has"},
        {"first record's tag altered",
         [](bytes w) {
             w[2 + 65511 + 8 + 3] ^= 0x80;
             return w;
         },
         "altered or injected"},
        {"second record's body altered",
         [](bytes w) {
             w[w.size() - 20] ^= 1;
             return w;
         },
         "altered or injected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ends fresh = ends(quorl::RECORDS_PER_KEY, quorl::RECORDS_PER_KEY);
        const bytes wire = seal(*fresh.sender, quorl::pkt_data, body);
        EXPECT_EQ(wire, good);  // the same keys, the same bytes
        EXPECT_NE(error_of(*fresh.receiver, c.spoil(wire)).find(c.error), std::string::npos);
    }
    // A body past the largest the node takes: refused once the header has opened.
    Ends fresh = ends(quorl::RECORDS_PER_KEY, quorl::RECORDS_PER_KEY);
    EXPECT_NE(error_of(*fresh.receiver, seal(*fresh.sender, quorl::pkt_data, body), 69999)
                  .find("frame of 70000 bytes, past the largest of 69999"),
              std::string::npos);
}

}  // namespace
