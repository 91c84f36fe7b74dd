// Calls: the calling thread sends and reads its own reply under the link's reader turn,
// handling what else comes meanwhile; the link thread reads between calls. Every case runs
// on both link versions.
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "fixture.h"

using namespace nodetest;
using quorl::CallOutcome;
using quorl::conn_id_invalid;
using bytes = std::vector<uint8_t>;
using Status = CallOutcome::Status;
using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

class CallTest : public NodeTest, public ::testing::WithParamInterface<quorl::LinkPolicy> {
protected:
    // The server answers a packet that starts with 'c' with the packet itself behind an
    // 'r', ends the link on "bye" and says nothing to anything else.
    void link(bool calls = true) {
        server_ = make_server();
        client_ = make_client();
        server_->set_link_policy_local(root_user().uid, GetParam());
        client_->set_link_policy_local(root_user().uid, GetParam());
        if (calls) client_->enable_calls();
        id_ = connect_local(*client_);
        ASSERT_NE(id_, conn_id_invalid);
        ASSERT_EQ(client_->link_version(id_), GetParam() == quorl::LinkPolicy::hardened
                                                  ? quorl::LinkVersion::hardened
                                                  : quorl::LinkVersion::described);
        ASSERT_TRUE(wait_until([&] { return server_->list_connections().size() == 1; }));
        server_id_ = server_->list_connections().front();
        quorl::Quorl* server = server_.get();
        const quorl::conn_id_t server_id = server_id_;
        recorder().on_data = [server, server_id](quorl::conn_id_t id, const bytes& b) {
            if (id != server_id || b.empty()) return;
            if (b == bytes{'b', 'y', 'e'}) {
                server->disconnect(id);
            } else if (b[0] == 'c') {
                bytes reply{'r'};
                reply.insert(reply.end(), b.begin(), b.end());
                server->send_data(id, reply);
            }
        };
    }

    CallOutcome call(const bytes& data, clock_type::duration wait = 3s) {
        return client_->call(id_, data, clock_type::now() + wait);
    }

    std::unique_ptr<quorl::Quorl> server_, client_;
    quorl::conn_id_t id_ = 0, server_id_ = 0;
};

TEST_P(CallTest, ACallReadsItsReplyAndWhatCameBeforeIt) {
    link();
    for (uint8_t i = 0; i < 20; ++i) {
        const CallOutcome outcome = call({'c', i});
        ASSERT_EQ(outcome.status, Status::reply);
        EXPECT_EQ(outcome.reply, (bytes{'r', 'c', i}));
    }
    // The remote-administration reply comes before the call's: whoever reads it, the
    // future gets it and the call still gets its own.
    for (int round = 0; round < 5; ++round) {
        auto users = client_->list_users_remote(id_);
        const CallOutcome outcome = call({'c', 'u'});
        ASSERT_EQ(outcome.status, Status::reply);
        EXPECT_EQ(outcome.reply, (bytes{'r', 'c', 'u'}));
        ASSERT_EQ(users.wait_for(3s), std::future_status::ready);
        EXPECT_EQ(users.get(), server_->list_users_local());
    }
    // The calls' replies never reached the data handler.
    EXPECT_TRUE(wait_until([&] { return recorder().data_count() == 25; }));
    std::lock_guard<std::mutex> lock(recorder().mutex);
    for (const auto& [id, data] : recorder().data) EXPECT_EQ(id, server_id_);
}

TEST_P(CallTest, DataBetweenCallsReachesTheHandler) {
    link();
    ASSERT_EQ(call({'c'}).status, Status::reply);
    server_->send_data(server_id_, {'p', 'u', 's', 'h'});
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard<std::mutex> lock(recorder().mutex);
        return !recorder().data.empty() && recorder().data.back().first == id_;
    }));
    std::lock_guard<std::mutex> lock(recorder().mutex);
    EXPECT_EQ(recorder().data.back().second, (bytes{'p', 'u', 's', 'h'}));
}

TEST_P(CallTest, ASilentPeerTimesOutAndTheLinkStays) {
    link();
    const auto start = clock_type::now();
    EXPECT_EQ(call({'s'}, 300ms).status, Status::timed_out);
    const auto waited = clock_type::now() - start;
    EXPECT_GE(waited, 300ms);
    EXPECT_LT(waited, 2s);
    const CallOutcome next = call({'c', 2});
    ASSERT_EQ(next.status, Status::reply);
    EXPECT_EQ(next.reply, (bytes{'r', 'c', 2}));
}

TEST_P(CallTest, ACloseDuringACallEndsItAndTheLinkAtOnce) {
    link();
    const auto start = clock_type::now();
    EXPECT_EQ(call({'b', 'y', 'e'}).status, Status::lost);
    EXPECT_LT(clock_type::now() - start, 1s);
    EXPECT_TRUE(wait_until([&] { return recorder().disconnects_of(id_) == 1; }, 1000));
    EXPECT_TRUE(client_->list_connections().empty());
    EXPECT_EQ(call({'c'}).status, Status::not_sent);
}

TEST_P(CallTest, AnIdleLinkNoticesACloseAtOnce) {
    link();
    ASSERT_EQ(call({'c'}).status, Status::reply);
    server_->disconnect(server_id_);
    EXPECT_TRUE(wait_until([&] { return recorder().disconnects_of(id_) == 1; }, 1000));
    EXPECT_TRUE(client_->list_connections().empty());
}

TEST_P(CallTest, OnlyLinksThatTakeCallsAreCalled) {
    link(false);
    EXPECT_EQ(call({'c'}).status, Status::not_sent);
    EXPECT_EQ(client_->call(id_ + 1, {'c'}, clock_type::now() + 1s).status, Status::not_sent);
    // The link itself still carries data both ways.
    client_->send_data(id_, {'c', 9});
    EXPECT_TRUE(wait_until([&] {
        std::lock_guard<std::mutex> lock(recorder().mutex);
        return !recorder().data.empty() && recorder().data.back().second == bytes{'r', 'c', 9};
    }));
}

TEST_P(CallTest, ThreadsCallingOneLinkEachGetTheirOwnReply) {
    link();
    constexpr int THREADS = 4, ROUNDS = 50;
    int wrong[THREADS] = {};
    auto run = [&](int who) {
        for (int round = 0; round < ROUNDS; ++round) {
            const bytes request{'c', static_cast<uint8_t>(who), static_cast<uint8_t>(round)};
            const CallOutcome outcome = call(request);
            bytes expected{'r'};
            expected.insert(expected.end(), request.begin(), request.end());
            if (outcome.status != Status::reply || outcome.reply != expected) ++wrong[who];
        }
    };
    std::vector<std::thread> threads;
    for (int who = 0; who < THREADS; ++who) threads.emplace_back(run, who);
    for (std::thread& t : threads) t.join();
    for (int who = 0; who < THREADS; ++who) EXPECT_EQ(wrong[who], 0) << "thread " << who;
}

INSTANTIATE_TEST_SUITE_P(LinkVersions, CallTest,
                         ::testing::Values(quorl::LinkPolicy::described,
                                           quorl::LinkPolicy::hardened),
                         [](const ::testing::TestParamInfo<quorl::LinkPolicy>& info) {
                             return info.param == quorl::LinkPolicy::described ? "described"
                                                                               : "hardened";
                         });

}  // namespace
