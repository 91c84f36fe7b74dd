// Remote administration of a peer's users: the five operations, their failure replies,
// the master-only rule, and requests whose replies are broken or never come.
#include <unistd.h>

#include <future>

#include "fixture.h"
#include "raw_peer.h"

using namespace nodetest;
using quorl::conn_id_invalid;
using rawpeer::bytes;
using rawpeer::RawPeer;

namespace {

// Limits each wait on a future, so that a reply that never comes fails the test instead of hanging
// it.
constexpr auto reply_wait = std::chrono::seconds(5);

// Turns a future's outcome into text that tests can compare: empty for success, the exception's
// text for a failure, fixed words for a timeout or a lost promise. get() uses the future up and
// its value is dropped, so ask once per future, and call get() directly where the value matters.
template <typename T>
std::string failure_of(std::future<T>& f) {
    if (f.wait_for(reply_wait) != std::future_status::ready) return "no reply";
    try {
        // future_error is itself a std::exception, so it must be caught first. A broken promise
        // gets fixed words because the library's own text for it differs between implementations.
        f.get();
    } catch (const std::future_error& e) {
        return e.code() == std::future_errc::broken_promise ? "broken promise" : e.what();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// Two real nodes in one process, joined by one link. Tests send requests through client_ and then
// look at server_ directly, so a wrong reply and a wrong effect show up separately.
class RemoteAdminTest : public NodeTest {
protected:
    void SetUp() override {
        NodeTest::SetUp();
        server_ = make_server();
        client_ = make_client();
        id_ = connect_local(*client_);
        ASSERT_NE(id_, conn_id_invalid);
    }

    // Reads the server's own list, not the link, so it still works after the client has lost its
    // rights. An absent user comes back as an empty record, which tests recognise by the empty
    // name.
    quorl::user_t find_on_server(const quorl::user_id_t& uid) {
        auto users = server_->list_users_local([&](quorl::user_t& u) { return u.uid == uid; });
        return users.empty() ? quorl::user_t{} : users.front();
    }

    // Members are destroyed in reverse order, so the client goes before the server it is linked
    // to.
    std::unique_ptr<quorl::Quorl> server_, client_;
    quorl::conn_id_t id_ = 0;
};

TEST_F(RemoteAdminTest, ListShowsTheBuiltInUsers) {
    auto f = client_->list_users_remote(id_);
    // get() would block without limit, so readiness is asserted first.
    ASSERT_EQ(f.wait_for(reply_wait), std::future_status::ready);
    const quorl::user_vector_t users = f.get();
    // Compares whole records and their order, not just the names.
    EXPECT_EQ(users, server_->list_users_local());
    ASSERT_EQ(users.size(), 4u);
    EXPECT_EQ(std::count_if(users.begin(), users.end(),
                            [](const quorl::user_t& u) { return u.role == 1; }),
              1);
    EXPECT_EQ(users.back().name, "root-user");
}

TEST_F(RemoteAdminTest, AddChangeMasterAndDeleteChangeThePeer) {
    // 128 characters is the longest name accepted; one more is refused before sending, as
    // RequestsThatCannotBeSentThrowAtOnce shows.
    const std::string long_name(128, 'x');
    auto added = client_->add_user_remote(id_, long_name, quorl::aes_key_t{7, 7});
    ASSERT_EQ(added.wait_for(reply_wait), std::future_status::ready);
    const quorl::user_id_t uid = added.get();
    EXPECT_EQ(find_on_server(uid).name, long_name);
    EXPECT_EQ(find_on_server(uid).role, 2);

    auto changed = client_->change_key_remote(id_, uid, quorl::aes_key_t{8, 8});
    EXPECT_EQ(failure_of(changed), "");
    EXPECT_EQ(find_on_server(uid).key, (quorl::aes_key_t{8, 8}));

    // One request changes two users: the named one becomes master and the former master drops to
    // role 2, the role a newly added user gets.
    auto master = client_->set_master_remote(id_, uid);
    EXPECT_EQ(failure_of(master), "");
    EXPECT_EQ(server_->get_master().uid, uid);
    EXPECT_EQ(find_on_server(root_user().uid).role, 2);

    // The client is no longer the server's master: nothing more is served to it.
    auto refused = client_->del_user_remote(id_, uid);
    EXPECT_EQ(failure_of(refused), "permission denied");
    EXPECT_EQ(find_on_server(uid).name, long_name);
}

// A master that names nobody must not demote itself: no user would be left who may
// administer the node.
TEST_F(RemoteAdminTest, SetMasterOfAnUnknownIdIsRefusedAndChangesNothing) {
    // Whole lists are compared before and after, so a demotion of the old master would show even
    // though the request was refused.
    const quorl::user_vector_t before = server_->list_users_local();
    auto refused = client_->set_master_remote(id_, quorl::uid_from_name("nobody"));
    EXPECT_EQ(failure_of(refused), "user not found");
    EXPECT_EQ(server_->list_users_local(), before);
    // Being served again proves that the client's user is still master.
    auto still_served = client_->list_users_remote(id_);
    EXPECT_EQ(failure_of(still_served), "");

    // The node's own call keeps the same rule, but throws to the caller directly instead of
    // through a future.
    try {
        server_->set_master_local(quorl::uid_from_name("nobody"));
        ADD_FAILURE() << "the node's own call was not refused";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "user not found");
    }
    EXPECT_EQ(server_->list_users_local(), before);
}

TEST_F(RemoteAdminTest, FailureRepliesCarryTheServersTextAndKeepTheLink) {
    // Another user's key: the database refuses, and its text comes back whole.
    auto dup = client_->change_key_remote(id_, root_user().uid, plain_user().key);
    const std::string text = failure_of(dup);
    // Only a fragment is compared, since the rest of the wording belongs to the database.
    EXPECT_NE(text.find("UNIQUE"), std::string::npos) << text;
    // A key that is taken makes add skip the row: a fresh id, nothing added.
    auto skipped = client_->add_user_remote(id_, "dup", plain_user().key);
    ASSERT_EQ(skipped.wait_for(reply_wait), std::future_status::ready);
    // The reply counts as a success, so the future holds an id although no user has it. A caller
    // cannot tell from the result alone that nothing was added.
    const quorl::user_id_t fresh = skipped.get();
    EXPECT_EQ(find_on_server(fresh).name, "");
    EXPECT_EQ(server_->list_users_local().size(), 4u);
    // An id the peer lacks is no error.
    auto gone = client_->del_user_remote(id_, quorl::uid_from_name("nobody"));
    EXPECT_EQ(failure_of(gone), "");
    EXPECT_EQ(client_->list_connections().size(), 1u);
}

// These errors leave the call itself, so no future exists to wait on, and the try blocks enclose
// the call rather than a get().
TEST_F(RemoteAdminTest, RequestsThatCannotBeSentThrowAtOnce) {
    try {
        client_->add_user_remote(id_, std::string(129, 'x'), {});
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Username is too long");
    }
    try {
        // The client has a single link, so the next id belongs to none.
        client_->list_users_remote(id_ + 1);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Connection not found");
    }
    EXPECT_EQ(server_->list_users_local().size(), 4u);
}

// A peer that authenticated as an ordinary user changes nothing.
TEST_F(RemoteAdminTest, OnlyTheServersMasterIsServed) {
    RawPeer peer = RawPeer::connect_to("127.0.0.1");
    // The login itself succeeds, so the later refusal comes from the user's role and not from the
    // handshake.
    ASSERT_TRUE(peer.open_handshake(plain_user().uid, plain_user().key));
    // The body is a 32-byte user id followed by the 16-byte request id, 48 bytes in all.
    bytes body(32, 0);
    std::copy(root_user().uid.begin(), root_user().uid.end(), body.begin());
    body.insert(body.end(), 16, 0x5A);  // request id
    peer.send(quorl::pkt_del_user, body);
    auto reply = peer.receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->type, quorl::pkt_ack_failure);
    // A failure reply is the text followed by the request id, so the last 16 bytes are cut off
    // before comparing.
    EXPECT_EQ(std::string(reply->data.begin(), reply->data.end() - 16), "permission denied");
    EXPECT_EQ(find_on_server(root_user().uid).role, 1);
}

TEST_F(RemoteAdminTest, WrongRequestLengthsAreAnsweredAsSuch) {
    RawPeer peer = RawPeer::connect_to("127.0.0.1");
    // Logs in as the master, so that permission cannot be the reason for the refusals.
    ASSERT_TRUE(peer.open_handshake(root_user().uid, root_user().key));
    // Lengths leave out the request id. Deleting takes a 32-byte id, so 33 is one too many; a list
    // request carries nothing, so 1 is too many; setting a master without an id is too short.
    const std::vector<std::pair<quorl::link_pkt, std::size_t>> requests = {
        {quorl::pkt_add_user, 143},
        {quorl::pkt_del_user, 33},
        {quorl::pkt_change_key, 47},
        {quorl::pkt_list_users, 1},
        {quorl::pkt_set_master, 0}};
    for (const auto& [type, length] : requests) {
        bytes body(length, 0);
        // The request id repeats the packet type, so each reply can be matched to its own request.
        // All five go over one link, which therefore has to survive every refusal.
        body.insert(body.end(), 16, static_cast<uint8_t>(type));
        peer.send(type, body);
        auto reply = peer.receive();
        ASSERT_TRUE(reply) << int(type);
        EXPECT_EQ(reply->type, quorl::pkt_ack_failure);
        EXPECT_EQ(reply->data, [&] {
            const std::string t = "incorrect message length";
            bytes expected(t.begin(), t.end());
            expected.insert(expected.end(), 16, static_cast<uint8_t>(type));
            return expected;
        }());
    }
    EXPECT_EQ(server_->list_users_local().size(), 4u);
}

// Ours only: which links a user may use. A user added by a peer may use both versions, so
// that a peer that speaks only the described link can still use what it added.
TEST_F(RemoteAdminTest, SetLinkNarrowsAUserAddedByAPeer) {
    auto added = client_->add_user_remote(id_, "alice", quorl::aes_key_t{0x51, 0x52, 0x53});
    ASSERT_EQ(added.wait_for(reply_wait), std::future_status::ready);
    const quorl::user_id_t alice = added.get();
    EXPECT_EQ(server_->link_policy_by_uid(alice), quorl::LinkPolicy::both);

    for (const quorl::LinkPolicy policy :
         {quorl::LinkPolicy::hardened, quorl::LinkPolicy::described, quorl::LinkPolicy::both}) {
        auto set = client_->set_link_policy_remote(id_, alice, policy);
        EXPECT_EQ(failure_of(set), "") << quorl::link_policy_name(policy);
        EXPECT_EQ(server_->link_policy_by_uid(alice), policy);
    }
    auto unknown = client_->set_link_policy_remote(id_, {}, quorl::LinkPolicy::hardened);
    EXPECT_EQ(failure_of(unknown), "user not found");
    EXPECT_EQ(client_->list_connections().size(), 1u) << "a refusal keeps the link";
}

TEST_F(RemoteAdminTest, SetLinkRequestsOfNoPolicyOrLengthAreRefused) {
    RawPeer peer = RawPeer::connect_to("127.0.0.1");
    ASSERT_TRUE(peer.open_handshake(root_user().uid, root_user().key));
    const quorl::user_id_t plain = plain_user().uid;
    const auto with_byte = [&](std::vector<uint8_t> tail) {
        bytes payload(plain.begin(), plain.end());
        payload.insert(payload.end(), tail.begin(), tail.end());
        return payload;
    };
    const struct Case {
        bytes payload;
        std::string answer;
    } cases[] = {
        {with_byte({}), "incorrect message length"},
        {with_byte({2, 2}), "incorrect message length"},
        {bytes(), "incorrect message length"},
        {with_byte({0}), "unknown link policy"},
        {with_byte({4}), "unknown link policy"},
        {with_byte({0xFF}), "unknown link policy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload.size());
        bytes body = c.payload;
        body.insert(body.end(), 16, 0x11);
        peer.send(quorl::pkt_set_link, body);
        auto reply = peer.receive();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->type, quorl::pkt_ack_failure);
        EXPECT_EQ(std::string(reply->data.begin(), reply->data.end() - 16), c.answer);
    }
    EXPECT_EQ(server_->link_policy_by_uid(plain), quorl::LinkPolicy::described);
}

// The requesting side against a hand-made server that answers as told.
class RemoteRequesterTest : public NodeTest {
protected:
    void SetUp() override {
        NodeTest::SetUp();
        listener_ = RawPeer::listen_on("127.0.0.1");
        client_ = make_client();
        std::thread accept([&] {
            RawPeer p = RawPeer::accept_from(listener_, 5000);
            if (p.accept_handshake(root_user().key))
                peer_ = std::make_unique<RawPeer>(std::move(p));
        });
        id_ = open_link(*client_, "127.0.0.1");
        accept.join();
        ASSERT_NE(id_, conn_id_invalid);
        ASSERT_TRUE(peer_);
    }
    void TearDown() override {
        client_.reset();
        peer_.reset();
        close(listener_);
        NodeTest::TearDown();
    }

    // Reads one request and answers it with type and result (request id appended).
    void answer(quorl::link_pkt type, bytes result) {
        // A failed assertion leaves only this helper; the calling test goes on and sees its future
        // time out.
        auto request = peer_->receive();
        ASSERT_TRUE(request);
        ASSERT_GE(request->data.size(), 16u);
        // The last 16 bytes of the request are its id; copied to the end of the result, they tie
        // the reply to the waiting future.
        result.insert(result.end(), request->data.end() - 16, request->data.end());
        peer_->send(type, result);
    }

    int listener_ = -1;
    std::unique_ptr<quorl::Quorl> client_;
    std::unique_ptr<RawPeer> peer_;
    quorl::conn_id_t id_ = 0;
};

TEST_F(RemoteRequesterTest, MalformedListAndAddResultsFailTheFutureOnly) {
    auto list = client_->list_users_remote(id_);
    answer(quorl::pkt_ack_success, bytes(178, 1));
    EXPECT_EQ(failure_of(list), "mailformed reply received");
    auto add = client_->add_user_remote(id_, "u", {});
    // An added user's id has 32 bytes, so 31 is one short.
    answer(quorl::pkt_ack_success, bytes(31, 1));
    EXPECT_EQ(failure_of(add), "mailformed reply received");
    auto empty = client_->list_users_remote(id_);
    // An empty result is well formed and means a list without users.
    answer(quorl::pkt_ack_success, {});
    ASSERT_EQ(empty.wait_for(reply_wait), std::future_status::ready);
    EXPECT_TRUE(empty.get().empty());
    EXPECT_EQ(client_->list_connections().size(), 1u);
}

TEST_F(RemoteRequesterTest, FailureTextIsTheWholeBody) {
    // 300 characters exceed what a one-byte length could express, and the third text starts with
    // 5, the length of "short": a reader taking the first byte as a length would lose it.
    const std::vector<std::string> texts = {"x", std::string(300, 'e'), "\x05short"};
    for (const std::string& text : texts) {
        auto f = client_->set_master_remote(id_, {});
        answer(quorl::pkt_ack_failure, bytes(text.begin(), text.end()));
        EXPECT_EQ(failure_of(f), text);
    }
}

// The node that opened a link logged in to its peer, not the other way round: the peer
// may not read or change the opening node's users, although the link's user is that
// node's own master.
TEST_F(RemoteRequesterTest, OpeningSideServesNoRequests) {
    const quorl::user_vector_t before = client_->list_users_local();
    // Each request is well formed and would change or reveal something if served, so only the
    // direction of the login can refuse it.
    const std::vector<std::pair<quorl::link_pkt, bytes>> requests = {
        {quorl::pkt_list_users, {}},
        {quorl::pkt_del_user, bytes(root_user().uid.begin(), root_user().uid.end())},
        {quorl::pkt_set_master, bytes(plain_user().uid.begin(), plain_user().uid.end())},
    };
    for (const auto& [type, payload] : requests) {
        bytes body = payload;
        body.insert(body.end(), 16, 0x3C);  // request id
        peer_->send(type, body);
        auto reply = peer_->receive();
        ASSERT_TRUE(reply) << int(type);
        EXPECT_EQ(reply->type, quorl::pkt_ack_failure);
        EXPECT_EQ(std::string(reply->data.begin(), reply->data.end() - 16), "permission denied");
    }
    EXPECT_EQ(client_->list_users_local(), before);
}

// A peer that knows no link policies answers the request as one without a handler, with
// only the request id and a type of its choice; a yes carries the policy byte back.
TEST_F(RemoteRequesterTest, SetLinkIsRefusedByAPeerWithoutLinkPolicies) {
    const quorl::user_id_t uid = plain_user().uid;
    const struct Case {
        quorl::link_pkt type;
        bytes result;
        std::string failure;
    } cases[] = {
        {quorl::pkt_ack_failure, {}, quorl::LINK_POLICIES_UNKNOWN},
        {quorl::pkt_ack_success, {}, quorl::LINK_POLICIES_UNKNOWN},
        {quorl::pkt_ack_success, {3}, quorl::LINK_POLICIES_UNKNOWN},
        {quorl::pkt_ack_success, {2, 2}, quorl::LINK_POLICIES_UNKNOWN},
        {quorl::pkt_ack_failure, {'n', 'o'}, "no"},
        {quorl::pkt_ack_success, {2}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failure);
        auto f = client_->set_link_policy_remote(id_, uid, quorl::LinkPolicy::hardened);
        auto request = peer_->receive();
        ASSERT_TRUE(request);
        EXPECT_EQ(request->type, quorl::pkt_set_link);
        bytes expected(uid.begin(), uid.end());
        expected.push_back(2);
        EXPECT_EQ(bytes(request->data.begin(), request->data.end() - 16), expected);
        bytes reply = c.result;
        reply.insert(reply.end(), request->data.end() - 16, request->data.end());
        peer_->send(c.type, reply);
        EXPECT_EQ(failure_of(f), c.failure);
    }
    EXPECT_EQ(client_->list_connections().size(), 1u);
}

TEST_F(RemoteRequesterTest, LinkEndingFirstBreaksThePromise) {
    auto f = client_->del_user_remote(id_, {});
    // Waiting for the request makes sure that it is pending when the link closes.
    ASSERT_TRUE(peer_->receive());
    peer_->close();
    EXPECT_EQ(failure_of(f), "broken promise");
    // The promise may break before the link leaves the list, so its removal is polled for.
    EXPECT_TRUE(wait_until([&] { return client_->list_connections().empty(); }));
}

}  // namespace
