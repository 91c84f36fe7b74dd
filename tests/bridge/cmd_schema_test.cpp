/*
 * Tests the schema tables that describe the packets of three protocol versions as templates, one
 * symbol per field. A look-up by packet type yields an entry, which can tell its plain length,
 * generate a packet or decide whether given bytes match. Tables and protocol classes are held
 * against each other both ways: generated packets must equal the built ones, and built packets
 * must match their template. Hand-made entries then cover single rules.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "packet_bytes.h"
#include "protocol1.h"
#include "protocol2.h"
#include "protocol3.h"

namespace {

constexpr unsigned int timeout = 3000;
// The length an entry reports when its template has an unknown letter or a field without a fixed
// size.
constexpr unsigned int not_generated = 0xFFFFFFFFu;
// The four parts differ, so a swapped one would show; the template letter d uses the first,
// 0x1234.
const DevId dev(0x1234, 0x5678, 0x9ABC, 0x0F0E0D0C);

// A packet and the table entry that describes it.
struct SchemaCase {
    const char* name;
    const _sm_t* table;
    unsigned int type;
    unsigned int version;
    Bytes packet;
    // The shortest cut that still matches; 0 for the template's plain length.
    size_t shortest = 0;
};

bool matches(const _sm_t* table, unsigned int type, const Bytes& packet, unsigned int version,
             const DevId& d = dev) {
    const _sm_t* entry = _sm_t::get_schema(type, table);
    EXPECT_NE(entry->schema, nullptr) << "no entry for type " << type;
    return entry->is_match(packet.data(), static_cast<int>(packet.size()), version, d);
}

TEST(CommandSchemas, LookUp) {
    EXPECT_STREQ(_sm_t::get_schema(253, Protocol1::_cmd_schemas)->schema, "v_p_0_u_x");
    EXPECT_STREQ(_sm_t::get_schema(250, Protocol3::_cmd_schemas)->schema, "v_p_0_I_0_0_u");
    // Type 7 is not in the table, and the result is the end entry, with a null schema, not a null
    // pointer. Its methods must cope with that, so that a caller can use them without testing the
    // look-up first.
    const _sm_t* end = _sm_t::get_schema(7, Protocol2::_cmd_schemas);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end->schema, nullptr);
    EXPECT_EQ(end->get_plain_command_length(), not_generated);
    EXPECT_TRUE(end->gen_plain_command(2, dev, 0, 0).empty());
    EXPECT_FALSE(end->is_match(nullptr, 0, 2, dev));

    unsigned int error = 0;
    Protocol1 p1(&error, false);
    Protocol2 p2(&error, false);
    Protocol3 p3(&error, false);
    EXPECT_EQ(p1.get_cmd_schema(), Protocol1::_cmd_schemas);
    EXPECT_EQ(p2.get_cmd_schema(), Protocol2::_cmd_schemas);
    EXPECT_EQ(p3.get_cmd_schema(), Protocol3::_cmd_schemas);
}

TEST(CommandSchemas, PlainLength) {
    struct Case {
        const char* schema;
        unsigned int length;
    } cases[] = {
        {"v_p_0_I_0_0", 32},
        {"v_p_0_d_0_0_b", 28},
        {"", 0},
        {"v_p_0_d_0_0_x", not_generated},
        {"v_p_0_I_0_0_l", not_generated},
        {"v_q", not_generated},
    };
    for (const Case& c : cases) {
        const _sm_t entry = {1, c.schema};
        EXPECT_EQ(entry.get_plain_command_length(), c.length) << c.schema;
        if (c.length == not_generated) {
            EXPECT_TRUE(entry.gen_plain_command(1, dev, 0, 0).empty()) << c.schema;
        }
    }
    const _sm_t every_letter = {0x0A0B0C0D, "v_p_0_d_b_u_I"};
    EXPECT_EQ(every_letter.gen_plain_command(9, dev, 1, 0xCAFE),
              cat({words({9, 0x0A0B0C0D, 0, 0x1234, 1, 0xCAFE}), identity(dev)}));
}

TEST(CommandSchemas, GeneratedPacketsEqualTheBuilders) {
    unsigned int error = 0;
    Protocol1 p1(&error, false);
    Protocol2 p2(&error, false);
    Protocol3 p3(&error, false);
    // The timeout given to the builders has no counterpart in gen_plain_command, so equality also
    // shows that it does not reach the packet.
    const SchemaCase cases[] = {
        {"v1 open", Protocol1::_cmd_schemas, 1, 1, p1.create_open_request(dev, timeout)},
        {"v1 close", Protocol1::_cmd_schemas, 2, 1, p1.create_close_request(dev, timeout)},
        {"v1 enumerate", Protocol1::_cmd_schemas, 3, 1, p1.create_enum_request(timeout)},
        {"v2 open", Protocol2::_cmd_schemas, 1, 2, p2.create_open_request(dev, timeout)},
        {"v2 close", Protocol2::_cmd_schemas, 2, 2, p2.create_close_request(dev, timeout)},
        {"v3 open", Protocol3::_cmd_schemas, 1, 3, p3.create_open_request(dev, timeout)},
        {"v3 close", Protocol3::_cmd_schemas, 2, 3, p3.create_close_request(dev, timeout)},
        {"v3 enumerate", Protocol3::_cmd_schemas, 4, 3, p3.create_enum_request(timeout)},
        {"v3 version", Protocol3::_cmd_schemas, 5, 3, p3.create_version_request(timeout)},
    };
    for (const SchemaCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(_sm_t::get_schema(c.type, c.table)->gen_plain_command(c.version, dev, 0, 0),
                  c.packet);
    }
}

TEST(CommandSchemas, BuiltPacketsMatchTheirTemplates) {
    unsigned int error = 0;
    Protocol1 p1(&error, false);
    // The s objects take the server role and build the replies; version 1 replies are put together
    // by hand from words.
    Protocol2 p2(&error, false), s2(&error, true);
    Protocol3 p3(&error, false), s3(&error, true);
    const Bytes request = {0x61, 0x62, 0x63, 0x64, 1, 2};
    const Bytes answer = {5, 6, 7};
    // The last number is given where a packet carries data of variable length. The version 3
    // command needs a 32-byte header, a length word, 6 request bytes and a closing word, 32 + 4 +
    // 6 + 4 = 46; its reply has 3 answer bytes and no closing word, 39. The version 2 command
    // still matches when cut anywhere after its 24-byte header.
    const SchemaCase cases[] = {
        {"v1 command", Protocol1::_cmd_schemas, 0, 1,
         p1.create_cmd_request(dev, timeout, &request, 10), 24},
        {"v1 open reply", Protocol1::_cmd_schemas, 255, 1,
         cat({short_header(1, 255, 0x1234), words({1})})},
        {"v1 device lost", Protocol1::_cmd_schemas, 4, 1, short_header(1, 4, 0x1234)},
        {"v1 enumerate reply", Protocol1::_cmd_schemas, 253, 1,
         cat({words({1, 253, 0, 1}), Bytes(180, 0)}), 16},
        {"v2 command", Protocol2::_cmd_schemas, 3, 2,
         p2.create_cmd_request(dev, timeout, &request, 10), 24},
        {"v2 command reply", Protocol2::_cmd_schemas, 253, 2,
         s2.create_server_response(253, 0, &dev, &answer), 24},
        {"v2 open reply", Protocol2::_cmd_schemas, 255, 2,
         s2.create_server_response(255, 1, &dev, nullptr)},
        {"v2 close reply", Protocol2::_cmd_schemas, 254, 2,
         s2.create_server_response(254, 0, &dev, nullptr)},
        {"v3 command", Protocol3::_cmd_schemas, 3, 3,
         p3.create_cmd_request(dev, timeout, &request, 10), 46},
        {"v3 command reply", Protocol3::_cmd_schemas, 253, 3,
         s3.create_server_response(253, 0, &dev, &answer), 39},
        {"v3 open reply", Protocol3::_cmd_schemas, 255, 3,
         s3.create_server_response(255, 1, &dev, nullptr)},
        {"v3 close reply", Protocol3::_cmd_schemas, 254, 3,
         s3.create_server_response(254, 0, &dev, nullptr)},
        {"v3 version reply", Protocol3::_cmd_schemas, 251, 3,
         s3.create_server_response(251, 0, nullptr, nullptr)},
        {"v3 enumerate reply", Protocol3::_cmd_schemas, 252, 3,
         s3.create_enum_response({dev, DevId()}), 32},
        {"v3 error reply", Protocol3::_cmd_schemas, 250, 3,
         s3.create_server_response(250, 0xFFFA, &dev, nullptr)},
    };
    for (const SchemaCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(matches(c.table, c.type, c.packet, c.version));
        EXPECT_FALSE(matches(c.table, c.type, c.packet, c.version + 1)) << "other version";
        // Every cut that loses a field fails through the broken mark or its length word;
        // each cut lives in a buffer of its own length, for the sanitizer build.
        const size_t shortest =
            c.shortest ? c.shortest
                       : _sm_t::get_schema(c.type, c.table)->get_plain_command_length();
        // Also catches a template without a plain length that was given no shortest cut, as
        // not_generated exceeds the size of any packet here.
        ASSERT_LE(shortest, c.packet.size());
        for (size_t len = 0; len <= c.packet.size(); ++len) {
            const Bytes cut(c.packet.begin(), c.packet.begin() + static_cast<std::ptrdiff_t>(len));
            EXPECT_EQ(matches(c.table, c.type, cut, c.version), len >= shortest)
                << "length " << len;
        }
    }
}

TEST(CommandSchemas, Rules) {
    const _sm_t* open_reply = _sm_t::get_schema(255, Protocol1::_cmd_schemas);
    const Bytes ok = cat({short_header(1, 255, 0x1234), words({1})});
    const Bytes two = cat({short_header(1, 255, 0x1234), words({2})});
    EXPECT_TRUE(open_reply->is_match(ok.data(), 28, 1, dev));
    EXPECT_FALSE(open_reply->is_match(two.data(), 28, 1, dev)) << "b must be 0 or 1";
    EXPECT_FALSE(open_reply->is_match(ok.data(), 27, 1, dev)) << "27 bytes";
    EXPECT_FALSE(open_reply->is_match(ok.data(), 28, 1, DevId(0x1235, 0, 0, 0))) << "other device";
    // The length is a signed int: taken as a size, -1 would be huge and let the match read past
    // the packet.
    EXPECT_FALSE(open_reply->is_match(ok.data(), -1, 1, dev)) << "negative length";
    const Bytes longer = cat({ok, {1, 2, 3}});
    EXPECT_TRUE(open_reply->is_match(longer.data(), static_cast<int>(longer.size()), 1, dev))
        << "bytes after the last field";
    const Bytes wrong_type = cat({short_header(1, 254, 0x1234), words({1})});
    EXPECT_FALSE(open_reply->is_match(wrong_type.data(), 28, 1, dev));
    const Bytes not_zero = cat({words({1, 255, 5, 0x1234, 0, 0}), words({1})});
    EXPECT_FALSE(open_reply->is_match(not_zero.data(), 28, 1, dev));

    // A zero rule on a cut packet sees 0 and passes; the broken mark still refuses it.
    const _sm_t zeros = {0, "0_0"};
    const Bytes zero_word = words({0});
    EXPECT_FALSE(zeros.is_match(zero_word.data(), 4, 0, dev));
    const _sm_t unknown = {0, "v_q"};
    const Bytes one = words({1, 0});
    EXPECT_FALSE(unknown.is_match(one.data(), 8, 1, dev));

    // A length word must move forward over exactly its bytes.
    const _sm_t length = {0, "l_u"};
    // The length 4 skips 0xAAAA and u reads 0xBBBB, which ends at 4 + 4 + 4 = 12; with 11 bytes u
    // is cut short.
    const Bytes skip = words({4, 0xAAAA, 0xBBBB});
    EXPECT_TRUE(length.is_match(skip.data(), 12, 0, dev));
    EXPECT_FALSE(length.is_match(skip.data(), 11, 0, dev));
    // A length beyond the end, which as a signed seek would move backwards, is refused.
    const _sm_t back = {0, "v_p_l_v"};
    // 0xFFFFFFF4 is -12 as a signed number. The position after the length word is 12, so such a
    // seek would land on the start, where the 3 would satisfy the last v and the packet would
    // pass.
    const Bytes backwards = words({3, 0, 0xFFFFFFF4, 3});
    EXPECT_FALSE(back.is_match(backwards.data(), 16, 3, dev));
}

}  // namespace
