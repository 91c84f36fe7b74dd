// A frame channel's receives under a deadline and its receive times: a raw peer writes
// whole, split and delayed frames to a channel on a plain loopback connection.
#include <unistd.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "link/frame_channel.h"
#include "net/socket.h"
#include "raw_peer.h"

using rawpeer::bytes;
using rawpeer::RawPeer;
using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

const quorl::aes_key_t KEY = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const std::array<uint8_t, 16> IV = {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};

class FrameDeadlineTest : public ::testing::Test {
protected:
    // A fresh connection: the raw peer at one end, the channel at the other.
    void open() {
        shut();
        listener_ = RawPeer::listen_on("127.0.0.1");
        auto socket = std::make_unique<quorl::net::Socket>(quorl::net::Socket::Kind::tcp);
        socket->connect("127.0.0.1", quorl::QUORL_PORT);
        socket->set_keepalive_nodelay();
        peer_ = std::make_unique<RawPeer>(RawPeer::accept_from(listener_, 3000));
        ASSERT_TRUE(peer_->connected());
        peer_->set_key(KEY, IV);
        channel_ = std::make_unique<quorl::FrameChannel>(std::move(socket), KEY, IV.data());
    }
    void shut() {
        channel_.reset();
        peer_.reset();
        if (listener_ >= 0) close(listener_);
        listener_ = -1;
    }
    void TearDown() override { shut(); }

    int listener_ = -1;
    std::unique_ptr<RawPeer> peer_;
    std::unique_ptr<quorl::FrameChannel> channel_;
};

TEST_F(FrameDeadlineTest, NothingByTheDeadlineLeavesTheChannelReadable) {
    open();
    const auto start = clock_type::now();
    EXPECT_FALSE(channel_->receive_by(start + 200ms));
    EXPECT_GE(clock_type::now() - start, 200ms);
    EXPECT_FALSE(channel_->wait_for_frame(0));
    peer_->send(quorl::pkt_data, {7, 8});
    const auto frame = channel_->receive_by(clock_type::now() + 3s);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->type, quorl::pkt_data);
    EXPECT_EQ(frame->data, (bytes{7, 8}));
}

// The read-ahead buffer holds a whole frame: it is there past the deadline, with no wait.
TEST_F(FrameDeadlineTest, AFrameAlreadyReadAheadNeedsNoWait) {
    open();
    bytes both = peer_->seal(quorl::pkt_data, {1});
    const bytes second = peer_->seal(quorl::pkt_data, {2, 2});
    both.insert(both.end(), second.begin(), second.end());
    peer_->send_raw(both);
    ASSERT_TRUE(channel_->wait_for_frame(3000));
    ASSERT_TRUE(channel_->receive_by(clock_type::now() + 3s));
    EXPECT_TRUE(channel_->wait_for_frame(0));
    const auto frame = channel_->receive_by(clock_type::now() - 1s);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->data, (bytes{2, 2}));
}

// Half a frame at the deadline: the stream cannot be read on, so the receive throws.
TEST_F(FrameDeadlineTest, AFrameUnfinishedAtTheDeadlineThrows) {
    for (const std::size_t sent : {std::size_t{5}, std::size_t{30}}) {
        SCOPED_TRACE(sent);
        open();
        const bytes frame = peer_->seal(quorl::pkt_data, bytes(100, 9));
        peer_->send_raw(bytes(frame.begin(), frame.begin() + static_cast<long>(sent)));
        const auto start = clock_type::now();
        EXPECT_THROW(channel_->receive_by(start + 300ms), std::runtime_error);
        EXPECT_GE(clock_type::now() - start, 300ms);
        EXPECT_LT(clock_type::now() - start, 3s);
    }
}

// A frame that waited in the socket alone keeps the time it came. Frames that waited
// together share the kernel's latest stamp, so each but the last is dated no later than
// the frame before it (here the channel's start). Unstamped, frames are dated as read.
TEST_F(FrameDeadlineTest, StampedFramesKeepTheTimeTheyCame) {
    for (const bool stamped : {true, false}) {
        SCOPED_TRACE(stamped);
        const auto opened = clock_type::now();
        open();
        if (stamped) {
            channel_->stamp_receives();
            // The kernel turns its receive stamps on a moment after the first asks for them.
            std::this_thread::sleep_for(100ms);
        }
        const auto alone_sent = clock_type::now();
        peer_->send(quorl::pkt_data, {0});
        std::this_thread::sleep_for(200ms);
        channel_->receive();
        const auto alone = channel_->frame_received_at();
        const auto first_sent = clock_type::now();
        peer_->send(quorl::pkt_data, {1});
        std::this_thread::sleep_for(200ms);
        const auto second_sent = clock_type::now();
        peer_->send(quorl::pkt_data, {2});
        std::this_thread::sleep_for(200ms);
        const auto read = clock_type::now();
        channel_->receive();
        const auto first = channel_->frame_received_at();
        channel_->receive();
        const auto second = channel_->frame_received_at();
        if (stamped) {
            EXPECT_GE(alone, alone_sent);
            EXPECT_LT(alone, alone_sent + 150ms);
            EXPECT_GE(first, opened);
            EXPECT_LE(first, alone);
            EXPECT_GE(second, second_sent);
            EXPECT_LT(second, read);
        } else {
            EXPECT_GE(alone, alone_sent + 200ms);
            EXPECT_GE(first, read);
            EXPECT_GE(second, read);
        }
        (void)first_sent;
    }
}

}  // namespace
