#include <gtest/gtest.h>

#include <cstring>

#include "bvector.h"
#include "mbuf.h"
#include "packet_bytes.h"

namespace {

template <class Field>
Bytes written(const Field& field) {
    MBuf buf(16, false);
    buf << field;
    EXPECT_FALSE(buf.wasBroken());
    return buf.to_vector(false);
}

template <class Field>
Field read_back(const Bytes& bytes, Field field) {
    MBuf buf(bytes.data(), bytes.size(), true);
    buf >> field;
    EXPECT_FALSE(buf.wasBroken());
    EXPECT_EQ(buf.realSize(), bytes.size());
    return field;
}

TEST(FieldCodecs, ByteOrderOfEachWidth) {
    EXPECT_EQ(written(Hex8(0xAB)), (Bytes{0xAB}));
    EXPECT_EQ(written(Hex16(0x1234, false)), (Bytes{0x12, 0x34}));
    EXPECT_EQ(written(Hex16(0x1234, true)), (Bytes{0x34, 0x12}));
    EXPECT_EQ(written(Hex32(0x11223344u, false)), (Bytes{0x11, 0x22, 0x33, 0x44}));
    EXPECT_EQ(written(Hex32(0x11223344u, true)), (Bytes{0x44, 0x33, 0x22, 0x11}));
    EXPECT_EQ(unsigned(read_back(Bytes{0x44, 0x33, 0x22, 0x11}, Hex32(0u, true))), 0x11223344u);
    EXPECT_EQ(unsigned(read_back(Bytes{0x12, 0x34}, Hex16(0, false))), 0x1234u);
    EXPECT_EQ(unsigned(read_back(Bytes{0x12, 0x34, 0x56}, Hex24())), 0x123456u);
    EXPECT_EQ(written(read_back(Bytes{0x12, 0x34, 0x56}, Hex24())), (Bytes{0x12, 0x34, 0x56}));
}

TEST(FieldCodecs, AssignmentsKeepOrReplaceByteOrder) {
    Hex16 little(1, true);
    little = static_cast<unsigned short>(0x0A0B);
    EXPECT_TRUE(little.littleEndian());
    EXPECT_EQ(written(little), (Bytes{0x0B, 0x0A}));

    Hex32 target(1u, false);
    target = Hex32(0x01020304u, true);
    EXPECT_TRUE(target.littleEndian());
    EXPECT_EQ(written(target), (Bytes{4, 3, 2, 1}));
}

TEST(FieldCodecs, DeviceIdentityStreamOrder) {
    const DevId dev(0x11223344, 0x5566, 0x7788, 0x99AABBCC);
    const Bytes big = {0x99, 0xAA, 0xBB, 0xCC, 0x77, 0x88, 0x55, 0x66, 0x11, 0x22, 0x33, 0x44};
    EXPECT_EQ(written(HexIDev3(&dev, false)), big);
    EXPECT_EQ(read_back(big, HexIDev3(nullptr, false)).toDevId(), dev);

    const Bytes little = {0x44, 0x33, 0x22, 0x11, 0x66, 0x55, 0x88, 0x77, 0xCC, 0xBB, 0xAA, 0x99};
    EXPECT_EQ(written(HexIDev3(&dev, true)), little);
    EXPECT_EQ(read_back(little, HexIDev3(nullptr, true)).toDevId(), dev);

    EXPECT_EQ(written(HexIDev3(nullptr, false)), Bytes(12, 0));
}

TEST(FieldCodecs, ShortBufferTakesSomeIdentitySubFields) {
    const Bytes bytes = {0, 0, 0, 5, 0, 6, 0};
    MBuf buf(bytes.data(), bytes.size(), true);
    HexIDev3 identity;
    buf >> identity;
    EXPECT_TRUE(buf.wasBroken());
    EXPECT_EQ(identity.toDevId(), DevId(0, 0, 6, 5));
    EXPECT_EQ(buf.realSize(), 6u);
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

TEST(ByteVectors, BigEndianAppends) {
    Bytes out = {0xEE};
    add_value_2_bvector_net_order(out, 0x11223344u, 3);
    EXPECT_EQ(out, (Bytes{0xEE, 0x22, 0x33, 0x44}));
    Bytes wide;
    add_value_2_bvector_net_order(wide, 0x11223344u, 6);
    EXPECT_EQ(wide, (Bytes{0, 0, 0x11, 0x22, 0x33, 0x44}));
    Bytes none;
    EXPECT_TRUE(add_value_2_bvector_net_order(none, 5, 0).empty());

    Bytes mixed;
    add_uint16_2_bvector(add_uint32_2_bvector(mixed, 0x01020304u), 0x0506);
    EXPECT_EQ(mixed, (Bytes{1, 2, 3, 4, 5, 6}));

    const DevId dev(0x11223344, 0x5566, 0x7788, 0x99AABBCC);
    Bytes ident;
    add_dev_id_bvector_net_order(ident, dev.to_korvex_device_t());
    EXPECT_EQ(ident, written(HexIDev3(&dev, false)));
}

}  // namespace
