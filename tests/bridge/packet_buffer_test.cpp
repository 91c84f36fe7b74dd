/*
 * Drives small MBuf objects with literal bytes and checks their cursor, capacity and broken mark.
 * Field operators and seeks move one cursor per buffer, which realSize() reports. A field that
 * does not fit leaves the cursor alone and sets a mark that wasBroken() exposes, while memread,
 * memwrite and meminsert_start report a refusal through their return value. Each test builds its
 * own buffers, so no state passes between tests.
 */
#include <gtest/gtest.h>

#include "mbuf.h"
#include "packet_bytes.h"

namespace {

// The refusal value of memread and restOfSize is -1 converted to size_t, the largest value of that
// type. It also serves below as an impossible length for memwrite and meminsert_start.
constexpr size_t refused = static_cast<size_t>(-1);

MBuf read_only(const Bytes& bytes) {
    return MBuf(bytes.data(), bytes.size(), true);
}

TEST(PacketBuffer, ShortReadKeepsFieldAndCursorAndBreaks) {
    const Bytes bytes = {1, 2, 3, 4, 5, 6, 7};
    MBuf buf = read_only(bytes);
    Hex32 first, second(0xCAFEu);
    // The first field takes bytes 1 to 4 in big-endian order. Only 3 bytes remain for the second,
    // so it keeps 0xCAFE and the cursor stays at 4.
    buf >> first >> second;
    EXPECT_EQ(unsigned(first), 0x01020304u);
    EXPECT_EQ(unsigned(second), 0xCAFEu);
    EXPECT_EQ(buf.realSize(), 4u);
    EXPECT_TRUE(buf.wasBroken());
    // The 3 bytes that were refused to a Hex32 still serve a smaller field.
    Hex24 rest;
    buf >> rest;
    EXPECT_EQ(unsigned(rest), 0x050607u);
    EXPECT_TRUE(buf.wasBroken());
}

TEST(PacketBuffer, BrokenMarkStaysThroughFailuresAndSuccesses) {
    MBuf buf(2, true);
    Hex32 word;
    // Four bytes never fit in a buffer of 2, so all 300 reads fail. The count is even, so a mark
    // that toggled on each failure would end up clear.
    for (int i = 0; i < 300; ++i) buf >> word;
    EXPECT_TRUE(buf.wasBroken());
    // Later operations that succeed do not clear it.
    Hex16 small;
    buf >> small;
    EXPECT_EQ(buf.realSize(), 2u);
    EXPECT_TRUE(buf.mseek(-2));
    EXPECT_EQ(buf.realSize(), 0u);
    EXPECT_TRUE(buf.wasBroken());
}

TEST(PacketBuffer, ReadOnlyBufferIgnoresFieldWritesWithoutBreaking) {
    const Bytes bytes = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    MBuf buf = read_only(bytes);
    const DevId dev(1, 2, 3, 4);
    buf << Hex8(1) << Hex16(2) << Hex24() << Hex32(3u) << HexIDev3(&dev);
    EXPECT_FALSE(buf.wasBroken());
    EXPECT_EQ(buf.realSize(), 0u);
    // A read-only buffer with its cursor at 0 hands back its whole block here, so this compares
    // every byte.
    EXPECT_EQ(buf.to_vector(false), bytes);
    const unsigned char raw[2] = {1, 2};
    EXPECT_EQ(buf.memwrite(raw, 2), 0u);
    EXPECT_FALSE(buf.meminsert_start(raw, 2));
    EXPECT_FALSE(buf.meminsert_start(1, 2));
    EXPECT_EQ(buf.capacity(), bytes.size());
    EXPECT_FALSE(buf.wasBroken());
}

TEST(PacketBuffer, WriteThatDoesNotFitBreaksAndWritesNothing) {
    MBuf buf(6, false);
    // The first word leaves 2 free bytes and the second needs 4, so none of its bytes are written,
    // not even the two that would fit.
    buf << Hex32(0x11223344u) << Hex32(0x55667788u);
    EXPECT_TRUE(buf.wasBroken());
    EXPECT_EQ(buf.to_vector(false), (Bytes{0x11, 0x22, 0x33, 0x44}));
    const unsigned char raw[3] = {1, 2, 3};
    // Three bytes into 2 free ones writes nothing and returns 0. Two bytes then fit exactly, and
    // the broken mark does not stop them.
    EXPECT_EQ(buf.memwrite(raw, 3), 0u);
    EXPECT_EQ(buf.memwrite(raw, 2), 2u);
    EXPECT_EQ(buf.to_vector(false), (Bytes{0x11, 0x22, 0x33, 0x44, 1, 2}));
}

TEST(PacketBuffer, SeeksAcceptTheEndDifferently) {
    MBuf relative(8, true);
    // The result of mseek does not tell whether the cursor moved: landing exactly on the end
    // returns false, and the step past the end below returns true without moving. Read realSize()
    // to know the position.
    EXPECT_FALSE(relative.mseek(8));
    EXPECT_EQ(relative.realSize(), 8u);
    EXPECT_EQ(relative.restOfSize(-1), 0u);
    EXPECT_FALSE(relative.wasBroken());
    EXPECT_TRUE(relative.mseek(1));
    EXPECT_EQ(relative.realSize(), 8u);

    MBuf absolute(8, true);
    EXPECT_TRUE(absolute.tot_seek(7));
    EXPECT_EQ(absolute.realSize(), 7u);
    // An absolute seek takes 7 but not 8 in a buffer of 8, and unlike mseek its refusal sets the
    // broken mark.
    EXPECT_FALSE(absolute.tot_seek(8));
    EXPECT_EQ(absolute.realSize(), 7u);
    EXPECT_TRUE(absolute.wasBroken());

    MBuf backwards(8, true);
    backwards.mseek(3);
    EXPECT_TRUE(backwards.mseek(-4));
    EXPECT_EQ(backwards.realSize(), 3u);
    MBuf negative(8, true);
    EXPECT_FALSE(negative.tot_seek(-1));
}

TEST(PacketBuffer, RestOfSize) {
    MBuf buf(10, true);
    buf.mseek(4);
    // Position -1 means the cursor, so capacity 10 with the cursor at 4 gives 6. Position 10, the
    // end itself, gives 0, while 11 and -2 are refused.
    struct Case {
        int pos;
        size_t expected;
    } cases[] = {{-1, 6}, {0, 10}, {10, 0}, {3, 7}, {11, refused}, {-2, refused}};
    for (const Case& c : cases) EXPECT_EQ(buf.restOfSize(c.pos), c.expected) << "pos " << c.pos;
}

TEST(PacketBuffer, ToVector) {
    const Bytes bytes = {1, 2, 3, 4, 5, 6};
    MBuf buf = read_only(bytes);
    EXPECT_EQ(buf.to_vector(false), bytes);
    EXPECT_EQ(buf.to_vector(true), bytes);
    Hex32 word;
    buf >> word;
    // False selects the bytes before the cursor and true the bytes from it onwards.
    EXPECT_EQ(buf.to_vector(false), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(buf.to_vector(true), (Bytes{5, 6}));

    MBuf fresh(4, false);
    // With nothing written a writable buffer yields no bytes, unlike the read-only one above at
    // the same cursor position.
    EXPECT_TRUE(fresh.to_vector(false).empty());
    EXPECT_EQ(fresh.to_vector(true), Bytes(4, 0));
    MBuf empty(0, false);
    EXPECT_TRUE(empty.to_vector(true).empty());
    MBuf negative(-5, false);
    EXPECT_EQ(negative.capacity(), 0u);
}

TEST(PacketBuffer, MemreadRefusesWithoutBreaking) {
    const Bytes bytes = {1, 2, 3, 4};
    MBuf buf = read_only(bytes);
    unsigned char out[4] = {};
    // The second argument is the room in the destination and the third the count wanted, so 3
    // bytes into room for 2 is refused.
    EXPECT_EQ(buf.memread(out, 2, 3), refused);
    EXPECT_EQ(buf.memread(out, 4, 5), refused);
    EXPECT_FALSE(buf.wasBroken());
    EXPECT_EQ(buf.memread(out, 4, 3), 3u);
    EXPECT_EQ(out[2], 3);
    // The room is enough, but only 1 of the 4 source bytes is left. The refusal keeps the cursor
    // at 3.
    EXPECT_EQ(buf.memread(out, 4, 2), refused);
    EXPECT_EQ(buf.realSize(), 3u);
    EXPECT_FALSE(buf.wasBroken());
}

TEST(PacketBuffer, MemwriteRefusals) {
    MBuf buf(4, false);
    const unsigned char raw[1] = {7};
    EXPECT_EQ(buf.memwrite(raw, refused), 0u);
    EXPECT_FALSE(buf.wasBroken());
    EXPECT_EQ(buf.memwrite(nullptr, 0), 0u);
    EXPECT_FALSE(buf.wasBroken());
    // Adding this length to the capacity of 4 would wrap round to 3, so the sum alone cannot show
    // that the insert is too large.
    EXPECT_FALSE(buf.meminsert_start(raw, refused));
}

TEST(PacketBuffer, InsertAtStartKeepsTheCursorOnItsByte) {
    const Bytes bytes = {10, 11, 12, 13};
    MBuf buf(bytes.data(), bytes.size(), false);
    buf.mseek(2);
    const unsigned char front[3] = {1, 2, 3};
    // Three bytes in front raise the capacity from 4 to 7 and the cursor from 2 to 5, so it still
    // points at the value 12.
    ASSERT_TRUE(buf.meminsert_start(front, 3));
    EXPECT_EQ(buf.capacity(), 7u);
    EXPECT_EQ(buf.realSize(), 5u);
    EXPECT_EQ(*buf.cur_data(), 12);
    ASSERT_TRUE(buf.meminsert_start(0xA, 0xB));
    EXPECT_EQ(buf.capacity(), 9u);
    EXPECT_EQ(buf.realSize(), 7u);
    const unsigned char* block = buf;
    EXPECT_EQ(Bytes(block, block + 9), (Bytes{0xA, 0xB, 1, 2, 3, 10, 11, 12, 13}));
}

TEST(PacketBuffer, AppendingAnotherBufferIsAllOrNothing) {
    MBuf part(8, false);
    part << Hex16(0x0102) << Hex8(3);
    MBuf whole(5, true);  // appending does not consult the read-only flag
    // Only the 3 bytes written to the source are appended, not its capacity of 8.
    whole << part;
    EXPECT_FALSE(whole.wasBroken());
    EXPECT_EQ(whole.realSize(), 3u);
    // Three more bytes do not fit in the 2 left, so the last two bytes stay zero.
    whole << part;
    EXPECT_TRUE(whole.wasBroken());
    EXPECT_EQ(whole.realSize(), 3u);
    const unsigned char* block = whole;
    EXPECT_EQ(Bytes(block, block + 5), (Bytes{1, 2, 3, 0, 0}));
}

}  // namespace
