// The Noise handshake and cipher states against the Noise Protocol Framework's published
// vectors for Noise_NN and Noise_NNpsk0 with 25519, AESGCM and SHA256 (data/): every
// handshake and transport ciphertext and the handshake hash, byte for byte, through the
// build's AES-GCM engine; then the failures a link relies on.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <picojson.h>

#include "link/crypto_error.h"
#include "link/noise/nn_handshake.h"

namespace {

using bytes = std::vector<uint8_t>;
using quorl::noise::NnHandshake;

// Two hex digits make one byte, so "0aff" gives {10, 255}. Testing i + 1 against the size leaves
// out an odd last digit and gives no bytes for empty text. A pair that does not start with a
// number makes std::stoi throw.
bytes unhex(const std::string& text) {
    bytes out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

// Callers pass temporaries, so the result must not refer to b's storage after the call.
quorl::SecretBytes block(const bytes& b) {
    return quorl::SecretBytes(b.data(), b.size());
}

// NOISE_VECTORS is a macro the build has to define as the path of the JSON file. A file that
// cannot be opened leaves the text empty, which picojson reports as a parse error, so it ends in
// the throw below. The array is returned by value because root dies here.
picojson::array vectors() {
    std::ifstream file(NOISE_VECTORS);
    std::stringstream text;
    text << file.rdbuf();
    picojson::value root;
    const std::string error = picojson::parse(root, text.str());
    if (!error.empty()) throw std::runtime_error(error);
    return root.get("vectors").get<picojson::array>();
}

// The fixed inputs of one vector for both ends. psk is filled only when with_psk is true.
struct Sides {
    quorl::SecretBytes psk;
    bool with_psk = false;
    bytes prologue;
    quorl::SecretBytes init_e, resp_e;
};

Sides sides_of(const picojson::value& v) {
    Sides s;
    s.prologue = unhex(v.get("init_prologue").get<std::string>());
    // Only one prologue is kept for both ends, so the vector has to give them the same one.
    EXPECT_EQ(s.prologue, unhex(v.get("resp_prologue").get<std::string>()));
    s.init_e = block(unhex(v.get("init_ephemeral").get<std::string>()));
    s.resp_e = block(unhex(v.get("resp_ephemeral").get<std::string>()));
    // The initiator's first psk serves both ends; a vector without this field leaves with_psk
    // false.
    if (v.contains("init_psks")) {
        s.with_psk = true;
        s.psk = block(unhex(v.get("init_psks").get<picojson::array>().at(0).get<std::string>()));
    }
    return s;
}

struct TransportPair {
    quorl::noise::Transport i, r;
};

// Runs the whole handshake with empty payloads. The psk is handed over whatever with_psk says, so
// s must come from a vector that has one. Each end has to read the other's message before it goes
// on, and split comes after both messages.
TransportPair transport_pair(const Sides& s) {
    NnHandshake initiator(true, s.prologue, &s.psk, s.init_e);
    NnHandshake responder(false, s.prologue, &s.psk, s.resp_e);
    const bytes m0 = initiator.write_message({});
    responder.read_message(m0.data(), m0.size());
    const bytes m1 = responder.write_message({});
    initiator.read_message(m1.data(), m1.size());
    return TransportPair{initiator.split(), responder.split()};
}

TEST(NoiseVectors, EveryCiphertextAndTheHandshakeHashMatch) {
    const picojson::array all = vectors();
    ASSERT_EQ(all.size(), 2u);
    for (const picojson::value& v : all) {
        const std::string name = v.get("protocol_name").get<std::string>();
        SCOPED_TRACE(name);
        const Sides s = sides_of(v);
        // Without this check, a psk vector that lost its init_psks field would quietly run as
        // plain NN.
        EXPECT_EQ(s.with_psk, name == "Noise_NNpsk0_25519_AESGCM_SHA256");
        NnHandshake initiator(true, s.prologue, s.with_psk ? &s.psk : nullptr, s.init_e);
        NnHandshake responder(false, s.prologue, s.with_psk ? &s.psk : nullptr, s.resp_e);
        const picojson::array& messages = v.get("messages").get<picojson::array>();
        // Messages 0 and 1 are the handshake, 2 to 5 transport. The lambdas below index without a
        // bounds check, so the test stops here on another count.
        ASSERT_EQ(messages.size(), 6u);
        auto payload = [&](std::size_t i) {
            return unhex(messages[i].get("payload").get<std::string>());
        };
        auto ciphertext = [&](std::size_t i) {
            return unhex(messages[i].get("ciphertext").get<std::string>());
        };

        const bytes m0 = initiator.write_message(payload(0));
        EXPECT_EQ(m0, ciphertext(0));
        EXPECT_EQ(responder.read_message(m0.data(), m0.size()), payload(0));
        const bytes m1 = responder.write_message(payload(1));
        EXPECT_EQ(m1, ciphertext(1));
        EXPECT_EQ(initiator.read_message(m1.data(), m1.size()), payload(1));
        ASSERT_TRUE(initiator.finished() && responder.finished());

        quorl::noise::Transport i = initiator.split(), r = responder.split();
        const bytes hash = unhex(v.get("handshake_hash").get<std::string>());
        // Both ends are compared with the vector, which also shows that they agree with each
        // other.
        EXPECT_EQ(bytes(i.handshake_hash.begin(), i.handshake_hash.end()), hash);
        EXPECT_EQ(bytes(r.handshake_hash.begin(), r.handshake_hash.end()), hash);

        // Transport messages alternate, the initiator first.
        for (std::size_t k = 2; k < messages.size(); ++k) {
            SCOPED_TRACE(k);
            // k = 2 and 4 go from initiator to responder, 3 and 5 back, so each direction carries
            // two messages and its counter is used at 0 and 1.
            auto& sender = k % 2 == 0 ? i.send : r.send;
            auto& receiver = k % 2 == 0 ? r.receive : i.receive;
            const bytes plain = payload(k);
            bytes sealed(plain.size() + quorl::noise::TAG_LENGTH);
            sender.encrypt_with_ad(nullptr, 0, plain.data(), plain.size(), sealed.data());
            EXPECT_EQ(sealed, ciphertext(k));
            bytes back(plain.size());
            // The length given is that of the plaintext; sealed holds TAG_LENGTH bytes more, for
            // the tag.
            receiver.decrypt_with_ad(nullptr, 0, sealed.data(), back.size(), back.data());
            EXPECT_EQ(back, plain);
        }
    }
}

// What the link relies on beyond the vectors: a wrong psk, prologue or altered message
// fails at the responder's first read or the initiator's read of the answer; a low-order
// ephemeral key is refused; a transport message opens once, at its own counter only.
TEST(NoiseVectors, WrongInputsFailWhereTheyShould) {
    // The psk vector is needed: in plain NN the first message's payload is not encrypted, so the
    // responder's first read could not notice these changes.
    const Sides s = sides_of(vectors().at(1));
    quorl::SecretBytes other_psk = s.psk;
    other_psk[0] ^= 1;
    bytes other_prologue = s.prologue;
    other_prologue.push_back(0);

    struct Case {
        const char* what;
        const quorl::SecretBytes* responder_psk;
        const bytes* responder_prologue;
        std::size_t flip;  // byte of the first message to flip; npos: none
    };
    const std::size_t none = std::string::npos;
    // With psk0 the first message is a 32-byte ephemeral key, the 9 encrypted payload bytes and a
    // 16-byte tag. Byte 3 therefore lies in the key and byte 40 is the last one of the payload.
    for (const Case& c : {Case{"wrong psk", &other_psk, &s.prologue, none},
                          Case{"wrong prologue", &s.psk, &other_prologue, none},
                          Case{"altered ephemeral key", &s.psk, &s.prologue, 3},
                          Case{"altered payload", &s.psk, &s.prologue, 40}}) {
        SCOPED_TRACE(c.what);
        NnHandshake initiator(true, s.prologue, &s.psk, s.init_e);
        NnHandshake responder(false, *c.responder_prologue, c.responder_psk, s.resp_e);
        bytes m0 = initiator.write_message(bytes{1, 2, 3, 4, 5, 6, 7, 8, 9});
        if (c.flip != none) m0[c.flip] ^= 0x40;
        EXPECT_THROW(responder.read_message(m0.data(), m0.size()), quorl::CryptoError);
    }

    {
        SCOPED_TRACE("low-order ephemeral key");
        NnHandshake initiator(true, s.prologue, &s.psk, s.init_e);
        NnHandshake responder(false, s.prologue, &s.psk, s.resp_e);
        bytes m0 = initiator.write_message({});
        responder.read_message(m0.data(), m0.size());
        bytes m1 = responder.write_message({});
        // The answer starts with the responder's ephemeral key, so this replaces the key and
        // leaves the encrypted part as it was.
        std::fill(m1.begin(), m1.begin() + 32, 0);  // a point of low order
        EXPECT_THROW(initiator.read_message(m1.data(), m1.size()), quorl::CryptoError);
    }

    TransportPair p = transport_pair(s);
    const bytes plain{9, 8, 7};
    bytes first(plain.size() + 16), second(plain.size() + 16), back(plain.size());
    // The same plaintext is sealed at counters 0 and 1, which is why the two results must differ.
    p.i.send.encrypt_with_ad(nullptr, 0, plain.data(), plain.size(), first.data());
    p.i.send.encrypt_with_ad(nullptr, 0, plain.data(), plain.size(), second.data());
    EXPECT_NE(first, second);
    // The receiver still stands at 0, while second was sealed at 1. The failed attempt must not
    // move the counter, or first could no longer be opened below.
    EXPECT_THROW(p.r.receive.decrypt_with_ad(nullptr, 0, second.data(), 3, back.data()),
                 quorl::CryptoError);
    EXPECT_EQ(p.r.receive.nonce(), 0u);
    p.r.receive.decrypt_with_ad(nullptr, 0, first.data(), 3, back.data());
    EXPECT_EQ(back, plain);
    // After one success the counter is 1, so the same message no longer opens.
    EXPECT_THROW(p.r.receive.decrypt_with_ad(nullptr, 0, first.data(), 3, back.data()),
                 quorl::CryptoError);
    // opens_at takes the counter as an argument: first opens at 0 although the receiver has
    // already passed it.
    EXPECT_TRUE(p.r.receive.opens_at(0, nullptr, 0, first.data(), 3));
    EXPECT_TRUE(p.r.receive.opens_at(1, nullptr, 0, second.data(), 3));
}

// Rekey gives both ends the same new key, not the old one, and keeps the counter. The
// vectors' fixed ephemeral keys make two handshakes give the same states.
TEST(NoiseVectors, RekeyChangesTheKeyOnBothEnds) {
    const Sides s = sides_of(vectors().at(1));
    // Both pairs start from equal states, so any difference below comes from rekey alone.
    TransportPair rekeyed = transport_pair(s), kept = transport_pair(s);
    const bytes plain{1, 2, 3, 4};
    bytes a(plain.size() + 16), b(plain.size() + 16), back(plain.size());
    // Sender and receiver have to rekey at the same point in the message stream, here before the
    // first message.
    rekeyed.i.send.rekey();
    rekeyed.r.receive.rekey();
    rekeyed.i.send.encrypt_with_ad(nullptr, 0, plain.data(), plain.size(), a.data());
    kept.i.send.encrypt_with_ad(nullptr, 0, plain.data(), plain.size(), b.data());
    EXPECT_NE(a, b);
    // The pair that kept its key cannot open the message, even at the right counter.
    EXPECT_FALSE(kept.r.receive.opens_at(0, nullptr, 0, a.data(), plain.size()));
    rekeyed.r.receive.decrypt_with_ad(nullptr, 0, a.data(), plain.size(), back.data());
    EXPECT_EQ(back, plain);
    // One message was opened, so 1 shows that rekey itself used up no counter value.
    EXPECT_EQ(rekeyed.r.receive.nonce(), 1u);
}

}  // namespace
