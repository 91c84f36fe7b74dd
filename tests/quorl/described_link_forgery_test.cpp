// What an attacker on the path can do to a described link, with no key: a relay that both
// directions of a real link pass through recovers GCM's hash key from the first header of
// each direction of the handshake (both are sealed under the user key and the opening IV),
// then rewrites a reply of the server with a tag that the client accepts. This documents
// the weakness that the described link's fixed bytes leave; the hardened link exists for it.
#include <gtest/gtest.h>

#include <cryptopp/aes.h>
#include <cryptopp/modes.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>

#include "fixture.h"
#include "gf128.h"
#include "relay.h"

using namespace nodetest;
using gf128::Block;

namespace {

constexpr std::size_t CLEAR_OPENING = 48;  // user id and IV
constexpr std::size_t SEALED_HEADER = 24;
constexpr std::size_t TAG = 16;

const std::string QUESTION = "status?";
const std::string ANSWER = "Status1=1;Status3=00000";
const std::string FORGED = "Status1=0;Status3=12345";
const std::string LATER = "Status1=1;Status3=00001";

std::vector<uint8_t> text_bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

Block block_at(const std::vector<uint8_t>& stream, std::size_t offset, std::size_t n) {
    Block b{};
    std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(offset), n, b.begin());
    return b;
}

// What the relay learns and does, shared by its two directions.
struct Attack {
    std::mutex mutex;
    std::vector<uint8_t> client_opening;  // the first bytes the client sent
    std::optional<Block> hash_key;
    int server_frames = 0;
    bool forged = false;

    std::size_t to_server(std::vector<uint8_t>& held) {
        std::lock_guard<std::mutex> lock(mutex);
        const std::size_t wanted = CLEAR_OPENING + SEALED_HEADER;
        if (client_opening.size() < wanted)
            client_opening.insert(client_opening.end(), held.begin(),
                                  held.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                     held.size(), wanted - client_opening.size())));
        return held.size();
    }

    // The server's frames have body lengths that the attacker knows from the protocol (its
    // empty node name, an empty finish, the instrument's answer): each is passed on once whole.
    std::size_t to_client(std::vector<uint8_t>& held) {
        std::lock_guard<std::mutex> lock(mutex);
        const std::size_t bodies[] = {0, 0, ANSWER.size()};
        std::size_t passed = 0;
        while (server_frames < 3) {
            const std::size_t body = bodies[server_frames];
            const std::size_t frame = SEALED_HEADER + body + TAG;
            if (held.size() - passed < frame) return passed;
            uint8_t* at = held.data() + passed;
            if (server_frames == 0) learn_hash_key(held, passed);
            if (server_frames == 2 && hash_key) forge(at + SEALED_HEADER, body);
            passed += frame;
            ++server_frames;
        }
        return held.size();
    }

    // T1 + T2 = (C1 + C2) * H^2 for the two first headers: no plaintext needed.
    void learn_hash_key(const std::vector<uint8_t>& server_stream, std::size_t at) {
        if (client_opening.size() < CLEAR_OPENING + SEALED_HEADER) return;
        const Block c1 = block_at(client_opening, CLEAR_OPENING, 8);
        const Block t1 = block_at(client_opening, CLEAR_OPENING + 8, TAG);
        const Block c2 = block_at(server_stream, at, 8);
        const Block t2 = block_at(server_stream, at + 8, TAG);
        hash_key = gf128::hash_key_from_twins(c1, t1, c2, t2);
    }

    // The answer's layout is known; the XOR of old and new text goes into the ciphertext.
    void forge(uint8_t* sealed_body, std::size_t n) {
        std::vector<uint8_t> delta(n);
        for (std::size_t i = 0; i < n; ++i) delta[i] = static_cast<uint8_t>(ANSWER[i] ^ FORGED[i]);
        gf128::xor_keeping_tag(*hash_key, sealed_body, n, delta.data());
        forged = true;
    }
};

Block aes_of_zero(const quorl::aes_key_t& key) {
    CryptoPP::ECB_Mode<CryptoPP::AES>::Encryption ecb(key.data(), key.size());
    Block zero{}, out;
    ecb.ProcessData(out.data(), zero.data(), zero.size());
    return out;
}

class DescribedLinkForgery : public NodeTest {};

TEST_F(DescribedLinkForgery, ARelayWithoutTheKeyRewritesAReplyThatTheClientAccepts) {
    // The server only on 127.0.0.1, the relay on 127.0.0.2: the client's way in.
    auto server = std::make_unique<quorl::Quorl>("", true);
    server->set_timed_handler(record_data);
    server->set_discnotify(record_disconnect);
    EXPECT_THROW(open_link(*server, "127.0.0.3", "127.0.0.1"), std::exception);  // sets the adapter
    server->connect();
    {
        auto probe = make_client();
        ASSERT_NE(connect_local(*probe), quorl::conn_id_invalid) << "the listener is up";
    }
    ASSERT_TRUE(wait_until([&] { return server->list_connections().empty(); }));

    Attack attack;
    relay::Relay relay(
        "127.0.0.2", "127.0.0.1",
        [&](std::vector<uint8_t>& held) { return attack.to_server(held); },
        [&](std::vector<uint8_t>& held) { return attack.to_client(held); });

    recorder().reset();
    quorl::Quorl* answering = server.get();
    recorder().on_data = [answering](quorl::conn_id_t id, const std::vector<uint8_t>& data) {
        if (data == text_bytes(QUESTION)) answering->send_data(id, text_bytes(ANSWER));
    };
    auto client = make_client();
    const quorl::conn_id_t link = open_link(*client, "127.0.0.2");
    ASSERT_NE(link, quorl::conn_id_invalid);
    client->send_data(link, text_bytes(QUESTION));

    // The client is handed the forged answer as the server's.
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard<std::mutex> lock(recorder().mutex);
        return std::any_of(recorder().data.begin(), recorder().data.end(), [&](const auto& d) {
            return d.first == link && d.second != text_bytes(QUESTION);
        });
    }));
    {
        std::lock_guard<std::mutex> lock(recorder().mutex);
        std::vector<std::string> at_client;
        for (const auto& [id, data] : recorder().data)
            if (id == link && data != text_bytes(QUESTION))
                at_client.emplace_back(data.begin(), data.end());
        EXPECT_EQ(at_client, std::vector<std::string>{FORGED});
    }
    {
        std::lock_guard<std::mutex> lock(attack.mutex);
        EXPECT_TRUE(attack.forged);
        ASSERT_TRUE(attack.hash_key);
        // The key the relay never had: H = AES_K(0) of the link's user, the same for every
        // past and future link of that user.
        EXPECT_EQ(*attack.hash_key, aes_of_zero(root_user().key));
    }
    EXPECT_EQ(client->list_connections().size(), 1u) << "the link went on after the forgery";

    // Only the frame after the forged one fails: the two ends' running IVs differ now.
    const std::list<quorl::conn_id_t> server_links = server->list_connections();
    ASSERT_EQ(server_links.size(), 1u);
    server->send_data(server_links.front(), text_bytes(LATER));
    EXPECT_TRUE(wait_until([&] { return recorder().disconnects_of(link) == 1; }));
    std::lock_guard<std::mutex> lock(recorder().mutex);
    for (const auto& [id, data] : recorder().data)
        EXPECT_NE(data, text_bytes(LATER)) << "the next frame is refused";
}

}  // namespace
