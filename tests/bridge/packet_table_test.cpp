// The packet tables themselves: their shape, and every row built by one role and read back
// by the other at its plain length.
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "parse_outcome.h"

namespace {

const DevId dev(0x1234, 0x5678, 0x9ABC, 0x0F0E0D0C);
const Bytes request = {0x61, 0x62, 0x63, 0x64, 1, 2};

TEST(PacketTables, Shape) {
    for (unsigned int version : {1u, 2u, 3u}) {
        SCOPED_TRACE(version);
        const VersionTable* table = version_table(version);
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table->version, version);
        EXPECT_EQ(header_size(*table), version == 3 ? 32u : 24u);
        std::set<std::pair<unsigned int, Sender>> seen;
        for (size_t i = 0; i < table->row_count; ++i) {
            const PacketRow& row = table->rows[i];
            EXPECT_TRUE(seen.insert({row.type, row.sender}).second) << "type " << row.type;
            EXPECT_EQ(find_row(*table, row.type, row.sender), &row);
            // Every request has its reply, 256 less its type.
            if (row.sender == Sender::client) {
                EXPECT_NE(find_row(*table, reply_type(row.type), Sender::server), nullptr)
                    << "type " << row.type;
            }
        }
        for (unsigned int type : {table->command, table->enumerate, table->version_request}) {
            if (type != PT_NONE) {
                EXPECT_NE(find_row(*table, type, Sender::client), nullptr);
            }
        }
        for (unsigned int type : {table->lost_reply, table->error_reply}) {
            if (type != PT_NONE) {
                EXPECT_NE(find_row(*table, type, Sender::server), nullptr);
            }
        }
        EXPECT_EQ(find_row(*table, 7, Sender::client), nullptr);
        EXPECT_EQ(find_row(*table, PT_OPEN, Sender::server), nullptr);
    }
    EXPECT_EQ(reply_type(PT_OPEN), PT_OPEN_REPLY);
    EXPECT_EQ(reply_type(PT_CLOSE), PT_CLOSE_REPLY);
    EXPECT_EQ(reply_type(PT_V1_COMMAND), PT_V1_COMMAND);
    EXPECT_EQ(reply_type(PT_V3_VERSION), PT_V3_VERSION_REPLY);
}

// Every row, built by its sender and read by the other role: the type comes back, and a
// row without bytes of its own is exactly as long as its fields.
TEST(PacketTables, EveryRowReadsBackWhatItsSenderBuilt) {
    for (unsigned int version : {1u, 2u, 3u}) {
        const VersionTable& table = *version_table(version);
        const BridgeProtocol p(table);
        for (size_t i = 0; i < table.row_count; ++i) {
            const PacketRow& row = table.rows[i];
            SCOPED_TRACE("version " + std::to_string(version) + " type " +
                         std::to_string(row.type));
            const bool by_client = row.sender == Sender::client;
            const Bytes packet = by_client ? p.create_request(row.type, dev, &request, 10)
                                           : p.create_server_response(row.type, 1, &dev, &request);
            ASSERT_FALSE(packet.empty());
            EXPECT_EQ(packet_version(packet), version);
            EXPECT_EQ(packet_type(packet), row.type);
            const Outcome out = parse_packet(version, packet, by_client);
            if (row.layout == Layout::device_lost) {
                EXPECT_EQ(out.error, KORVEX_ERR_DEVICE_LOST);
                continue;
            }
            ASSERT_TRUE(out.ok) << out.error;
            EXPECT_EQ(out.type, row.type);
            // A reply carries the device its builder is given, a request the one its row
            // names; version 1's enumeration has its count in the number's place.
            const bool no_device =
                (by_client && !row.names_device) || row.layout == Layout::number_records;
            EXPECT_EQ(out.dev, no_device ? DevId() : version == 3 ? dev : DevId(dev.id(), 0, 0, 0));
            size_t plain = 0;
            switch (row.layout) {
                case Layout::header:
                    plain = header_size(table);
                    break;
                case Layout::word:
                case Layout::version_word:
                case Layout::error_word:
                case Layout::zero_word:
                    plain = header_size(table) + WORD_SIZE;
                    break;
                default:
                    continue;  // rows that carry bytes: their lengths are in the other tests
            }
            EXPECT_EQ(packet.size(), plain);
            // One byte more breaks the layouts of an exact size, not the others.
            const Outcome longer = parse_packet(version, cat({packet, {0}}), by_client);
            const bool exact = row.layout != Layout::header && row.layout != Layout::zero_word;
            EXPECT_EQ(longer.ok, !exact);
            if (exact) {
                EXPECT_EQ(longer.error, KORVEX_ERR_INVALID_FORMAT);
            }
        }
    }
}

// The two zero words and the third word are skipped, never checked; a reader tells
// packets apart by their type and layout alone.
TEST(PacketTables, WordsAReaderSkips) {
    const Outcome out = parse_reply(1, words({1, 255, 5, 0x1234, 7, 8, 2}));
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.result, 2u);
    EXPECT_FALSE(out.translated);
    EXPECT_EQ(out.dev, DevId(0x1234, 0, 0, 0));
    const Outcome v3 = parse_reply(3, cat({words({3, 254, 9}), identity(dev), words({1, 1, 1})}));
    ASSERT_TRUE(v3.ok) << v3.error;
    EXPECT_TRUE(v3.translated);
    EXPECT_EQ(v3.dev, dev);
}

}  // namespace
