/*
 * Checks the byte ring through its push, pop and size calls, setting or reading its two positions
 * directly where a case needs it. The fixture gives each test a fresh ring that buffer_init has
 * prepared. Push takes a block whole or refuses it, while pop reads its count as room on entry and
 * leaves there the number of bytes delivered.
 */
#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <vector>

#include "vrel/ring.h"

namespace {

class Ring : public ::testing::Test {
protected:
    void SetUp() override { buffer_init(ring.get()); }
    std::unique_ptr<buffer_t> ring = std::make_unique<buffer_t>();
};

TEST_F(Ring, StartsEmptyInTheMiddle) {
    EXPECT_EQ(buffer_size(ring.get()), 0u);
    EXPECT_EQ(ring->read_pos, 0x8000);
    EXPECT_EQ(ring->write_pos, 0x8000);
}

TEST_F(Ring, BytesPushedAcrossTheEndComeOutInOrder) {
    // Six bytes fit at 65530 to 65535 and the other fourteen go on from 0, so the write position
    // ends at 14.
    ring->read_pos = ring->write_pos = 65530;
    std::vector<uint8_t> in(20);
    std::iota(in.begin(), in.end(), 1);
    ASSERT_EQ(buffer_push(ring.get(), in.data(), in.size()), 0);
    EXPECT_LT(ring->write_pos, ring->read_pos);  // wrapped, read position not yet
    EXPECT_EQ(buffer_size(ring.get()), 20u);
    std::vector<uint8_t> out(20);
    size_t count = out.size();
    EXPECT_EQ(buffer_pop(ring.get(), out.data(), &count), 0);
    EXPECT_EQ(count, 20u);
    EXPECT_EQ(out, in);
    EXPECT_EQ(buffer_size(ring.get()), 0u);
}

TEST_F(Ring, PopHandsOutNoMoreThanItHolds) {
    const uint8_t in[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ASSERT_EQ(buffer_push(ring.get(), in, sizeof in), 0);
    uint8_t out[20] = {};
    size_t count = sizeof out;
    EXPECT_EQ(buffer_pop(ring.get(), out, &count), 0);
    EXPECT_EQ(count, 10u);
    EXPECT_EQ(out[9], 10);
    EXPECT_EQ(out[10], 0);
}

TEST_F(Ring, PushBeyondTheFreeRoomChangesNothing) {
    std::vector<uint8_t> big(VREL_RING_SIZE - 5);
    ASSERT_EQ(buffer_push(ring.get(), big.data(), big.size()), 0);
    const uint16_t write_pos = ring->write_pos;
    const uint8_t six[6] = {1, 2, 3, 4, 5, 6};
    // At most five bytes are free here, so six are refused whole, yet the four below still go in.
    EXPECT_EQ(buffer_push(ring.get(), six, sizeof six), -1);
    EXPECT_EQ(ring->write_pos, write_pos);
    EXPECT_EQ(buffer_size(ring.get()), big.size());
    EXPECT_EQ(buffer_push(ring.get(), six, 4), 0);
}

}  // namespace
