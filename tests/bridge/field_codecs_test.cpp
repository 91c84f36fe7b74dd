#include <gtest/gtest.h>

#include <cstring>

#include "field_codec.h"
#include "packet_bytes.h"

namespace {

TEST(FieldCodecs, WordsInBothByteOrders) {
    Bytes out = {0xEE};
    FieldWriter(out).word(0x11223344u).word_little_endian(0x11223344u).word(0);
    EXPECT_EQ(out, (Bytes{0xEE, 0x11, 0x22, 0x33, 0x44, 0x44, 0x33, 0x22, 0x11, 0, 0, 0, 0}));

    FieldReader in(out);
    unsigned int big = 0, little = 0, zero = 7;
    ASSERT_TRUE(in.skip(1));
    ASSERT_TRUE(in.word(big));
    ASSERT_TRUE(in.word_little_endian(little));
    ASSERT_TRUE(in.word(zero));
    EXPECT_EQ(big, 0x11223344u);
    EXPECT_EQ(little, 0x11223344u);
    EXPECT_EQ(zero, 0u);
    EXPECT_EQ(in.left(), 0u);
}

TEST(FieldCodecs, DeviceIdentityOrder) {
    const DevId dev(0x11223344, 0x5566, 0x7788, 0x99AABBCC);
    const Bytes big = {0x99, 0xAA, 0xBB, 0xCC, 0x77, 0x88, 0x55, 0x66, 0x11, 0x22, 0x33, 0x44};
    Bytes out;
    FieldWriter(out).identity(dev);
    EXPECT_EQ(out, big);
    EXPECT_EQ(out, identity(dev));
    DevId back;
    FieldReader in(big);
    ASSERT_TRUE(in.identity(back));
    EXPECT_EQ(back, dev);

    Bytes none;
    FieldWriter(none).identity(DevId());
    EXPECT_EQ(none, Bytes(12, 0));
}

// A read that does not fit fails whole: the cursor and the output stay, and the bytes
// left still serve a smaller read.
TEST(FieldCodecs, ShortReadsFailWithoutMoving) {
    const Bytes bytes = {1, 2, 3, 4, 5, 6, 7};
    FieldReader in(bytes);
    unsigned int first = 0, second = 0xCAFE;
    ASSERT_TRUE(in.word(first));
    EXPECT_EQ(first, 0x01020304u);
    EXPECT_FALSE(in.word(second));
    EXPECT_FALSE(in.word_little_endian(second));
    EXPECT_EQ(second, 0xCAFEu);
    DevId dev(9, 9, 9, 9);
    EXPECT_FALSE(in.identity(dev));
    EXPECT_EQ(dev, DevId(9, 9, 9, 9));
    Bytes taken = {0xEE};
    EXPECT_FALSE(in.take(4, taken));
    EXPECT_EQ(taken, (Bytes{0xEE}));
    EXPECT_FALSE(in.skip(4));
    EXPECT_EQ(in.left(), 3u);
    EXPECT_EQ(in.rest(), (Bytes{5, 6, 7}));
    ASSERT_TRUE(in.take(3, taken));
    EXPECT_EQ(taken, (Bytes{0xEE, 5, 6, 7}));
    EXPECT_EQ(in.left(), 0u);
    EXPECT_TRUE(in.rest().empty());
}

TEST(FieldCodecs, SkipsReachTheEndAndNoFurther) {
    const Bytes bytes(8, 0);
    FieldReader in(bytes);
    EXPECT_FALSE(in.skip(9));
    EXPECT_EQ(in.left(), 8u);
    EXPECT_TRUE(in.skip(8));
    EXPECT_EQ(in.left(), 0u);
    EXPECT_TRUE(in.skip(0));
    EXPECT_FALSE(in.skip(1));
    // A count from the wire as large as a size can be is refused, not wrapped.
    FieldReader other(bytes);
    ASSERT_TRUE(other.skip(3));
    EXPECT_FALSE(other.skip(static_cast<size_t>(-1)));
    EXPECT_EQ(other.left(), 5u);

    FieldReader empty(nullptr, 0);
    unsigned int word = 0;
    EXPECT_FALSE(empty.word(word));
    EXPECT_TRUE(empty.rest().empty());
}

TEST(FieldCodecs, WritersAppend) {
    const Bytes raw = {1, 2, 3};
    Bytes out = {0xEE};
    FieldWriter(out).bytes(raw).zeros(2).bytes(nullptr, 0).bytes(raw.data(), 1).zeros(0);
    EXPECT_EQ(out, (Bytes{0xEE, 1, 2, 3, 0, 0, 1}));
}

TEST(FieldCodecs, IdentityDigits) {
    struct Case {
        DevId dev;
        const char* digits;
    } cases[] = {
        {DevId(0x11223344, 0x5566, 0x7788, 0x99AABBCC), "99AABBCC7788556611223344"},
        {DevId(), "000000000000000000000000"},
        {DevId(0xFFFFFFFF, 0xFFFF, 0xFFFF, 0xFFFFFFFF), "FFFFFFFFFFFFFFFFFFFFFFFF"},
        {DevId(0xA, 0xB, 0xC, 0xD), "0000000D000C000B0000000A"},
    };
    for (const Case& c : cases) EXPECT_EQ(identity_digits(c.dev), c.digits);
}

TEST(DeviceId, Record) {
    const DevId dev(0x11223344, 0x5566, 0x7788, 0x99AABBCC);
    const korvex_device_t record = dev.to_korvex_device_t();
    EXPECT_EQ(record.reserve, 0x99AABBCCu);
    EXPECT_EQ(record.VID, 0x7788u);
    EXPECT_EQ(record.PID, 0x5566u);
    EXPECT_EQ(record.id, 0x11223344u);
    EXPECT_EQ(DevId(record), dev);
    // Same bytes in memory: the C record and the class are interchangeable.
    EXPECT_EQ(std::memcmp(&record, &dev, sizeof record), 0);
}

}  // namespace
