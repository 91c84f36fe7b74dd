// The C API's functions that need no server: URIs, messages, versions, and the answers to
// arguments that name nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "device_uri.h"
#include "korvex.h"
#include "korvex_client.h"
#include "quorl_helper.h"

// Declared by hand with C linkage, which must match its definition or the test program will not
// link. Versions expects 7 from it.
extern "C" unsigned int korvex_header_compiles_as_c(void);

namespace {

// host is borrowed: the row with a 63-character host points into a string local to the test, so
// the rows must not outlive it.
struct UriCase {
    const char* name;
    std::string uri;
    int result;
    const char* host;
    korvex_device_t device;
};

TEST(DeviceUri, ParsesOrRefuses) {
    const std::string host63(63, 'h'), host64(64, 'h');
    // The digits split into 8 for reserve, 4 and 4 for the two middle fields and 8 for id, 24 in
    // all. A shorter text counts from the right, so "1" is id 1 and "abcdef" is id 0xABCDEF. The
    // limits are tested on both sides: hosts of 63 and 64 characters, 24 digits and 25.
    const UriCase cases[] = {
        {"short number", "ovra://h/1", 0, "h", {0, 0, 0, 1}},
        {"leading blanks and tabs", " \t ovra://h/1", 0, "h", {0, 0, 0, 1}},
        {"all four fields",
         "ovra://192.0.2.7/12345678ABCD01020000FFFF",
         0,
         "192.0.2.7",
         {0x12345678, 0xABCD, 0x0102, 0xFFFF}},
        {"lower-case digits", "ovra://h/abcdef", 0, "h", {0, 0, 0, 0xABCDEF}},
        {"reserve keeps its 16 low bits",
         "ovra://h/0001FFFF0000000000000000",
         0,
         "h",
         {0x1FFFF, 0, 0, 0}},
        {"reserve keeps all 32 bits",
         "ovra://h/FFFFFFFF0000000000000001",
         0,
         "h",
         {0xFFFFFFFF, 0, 0, 1}},
        {"same device, long and short",
         "ovra://h/0000000000000000000004D2",
         0,
         "h",
         {0, 0, 0, 0x4D2}},
        {"empty host: broadcast", "ovra:///1", 0, "", {0, 0, 0, 1}},
        {"no digits: device 0", "ovra://h/", 0, "h", {0, 0, 0, 0}},
        {"63-character host", "ovra://" + host63 + "/1", 0, host63.c_str(), {0, 0, 0, 1}},
        {"scheme in capitals", "OVRA://h/1", 1, "", {}},
        {"other scheme", "udp://h/1", 1, "", {}},
        {"16-character scheme", "ovraovraovraovra://h/1", 1, "", {}},
        {"64-character host", "ovra://" + host64 + "/1", 1, "", {}},
        {"25 digits", "ovra://h/" + std::string(25, '0'), 1, "", {}},
        {"no slash after the host", "ovra://h", 1, "", {}},
        {"no ://", "ovra:h/1", 1, "", {}},
        {"empty text", "", 1, "", {}},
        {"a letter that is not a digit", "ovra://h/12G4", 1, "", {}},
        {"a sign", "ovra://h/-1", 1, "", {}},
        {"a 0x prefix", "ovra://h/0x12", 1, "", {}},
        {"a trailing blank", "ovra://h/12 ", 1, "", {}},
        {"a second slash", "ovra://h/1/2", 1, "", {}},
    };
    for (const UriCase& c : cases) {
        SCOPED_TRACE(c.name);
        korvex_parsed_uri out;
        // The 0x5A bytes expose any checked field the parser leaves alone: a refused URI must come
        // back with empty strings and a zero device, not with what the caller's memory held
        // before.
        std::memset(&out, 0x5A, sizeof out);
        // A wrong result ends the whole test here, so the rows after it do not run.
        ASSERT_EQ(korvex_parse_uri_dev12(c.uri.c_str(), &out), c.result);
        EXPECT_STREQ(out.host, c.host);
        EXPECT_STREQ(out.scheme, c.result == 0 ? "ovra" : "");
        EXPECT_EQ(out.device.reserve, c.device.reserve);
        EXPECT_EQ(out.device.VID, c.device.VID);
        EXPECT_EQ(out.device.PID, c.device.PID);
        EXPECT_EQ(out.device.id, c.device.id);
    }
}

// A null argument gets the same answer as a malformed text, 1.
TEST(DeviceUri, NullArguments) {
    korvex_parsed_uri out;
    EXPECT_EQ(korvex_parse_uri_dev12("ovra://h/1", nullptr), 1);
    EXPECT_EQ(korvex_parse_uri_dev12(nullptr, &out), 1);
}

TEST(DeviceUri, DigitsNameTheSameDeviceAgain) {
    const korvex_device_t dev = {0x12345678, 0xABCD, 0x0102, 0x0000FFFF};
    // Leading zeros must be kept: id 0x0000FFFF is written 0000FFFF, because the long form finds
    // its fields by position alone.
    EXPECT_EQ(korvex_dev12_digits(dev), "12345678ABCD01020000FFFF");
    korvex_parsed_uri out;
    ASSERT_EQ(korvex_parse_uri_dev12(("ovra://h/" + korvex_dev12_digits(dev)).c_str(), &out), 0);
    // Compares the raw bytes of the whole struct, so no field can be lost on the way through the
    // text.
    EXPECT_EQ(std::memcmp(&out.device, &dev, sizeof dev), 0);
}

TEST(CApi, ErrorTexts) {
    // A null text marks a code that has no explanation: 0, the gaps at 6 and 11, 0xFFFC (65532,
    // one above the highest server code listed) and the largest 32-bit value.
    const struct {
        unsigned int code;
        const char* text;
    } cases[] = {
        {0, nullptr},
        {1, "Protocol is either undefined or current operation is not available."},
        {2, "Connection is not created or broken."},
        {3, "Send data timeout."},
        {4, "Network component (korvex-quorl) has not been initialized properly."},
        {5, "Send data error."},
        {6, nullptr},
        {7, "Receive data timeout."},
        {8, "Another protocol is to be tested [internal flag]."},
        {9, "Null pointer output parameter."},
        {10, "Network connection setting (quorl) error."},
        {11, nullptr},
        {12, "Invalid data format."},
        {13, "Invalid data packet."},
        {65531, "Server tells that the device connected is lost."},
        {65468, "Server tells that the device cannot be opened."},
        {0xFFFC, nullptr},
        {65530, "Server tells that the device does not understand the command."},
        {65529, "Server tells that the device does not understand some command parameter(s)."},
        {0xFFFFFFFF, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        if (c.text == nullptr)
            EXPECT_EQ(korvex_get_err_expl(c.code), nullptr);
        else
            EXPECT_STREQ(korvex_get_err_expl(c.code), c.text);
    }
}

// Takes both versions by value so that a braced list can be passed. Inside EXPECT_TRUE the commas
// of that list are harmless, since they sit within this call's parentheses.
bool same(korvex_version_t a, korvex_version_t b) {
    return a.major == b.major && a.minor == b.minor && a.revision == b.revision;
}

TEST(CApi, Versions) {
#ifndef _WIN32
    EXPECT_TRUE(same(korvex_version(), {1, 1, 6}));  // the Windows build has no such function
#endif
    EXPECT_TRUE(same(korvex_get_last_protocol_version(), {3, 0, 0}));
    EXPECT_EQ(korvex_header_compiles_as_c(), 7u);
}

TEST(CApi, BaseProtocolVersion) {
    // The id was never opened and the version stored beside it is 0.0.0, so the 1.0.0 expected
    // next can only be the base version. That check needs a process in which the base has not been
    // changed before.
    const korvex_conn_t unknown = {12345, {0, 0, 0}};
    // Loading the library set the base to 1.
    EXPECT_TRUE(same(korvex_get_connection_protocol_version(&unknown), {1, 0, 0}));
    // The rows share the library's one base version, so their order matters. A refused version
    // leaves the base as it was: 2.1.0 fails and the base stays 1, while 3.1.0 fails after 3.0.0
    // and it stays 3. The last row puts the base back to 1 for the tests that follow.
    const struct {
        korvex_version_t ver;
        unsigned int result;
        uint8_t base_after;
    } cases[] = {
        {{2, 1, 0}, 1, 1}, {{4, 0, 0}, 1, 1}, {{0, 0, 0}, 1, 1}, {{2, 0, 1}, 1, 1},
        {{2, 0, 0}, 0, 2}, {{3, 0, 0}, 0, 3}, {{3, 1, 0}, 1, 3}, {{1, 0, 0}, 0, 1},
    };
    for (const auto& c : cases) {
        // The casts to int make byte-sized fields print as numbers; a stream would show them as
        // characters.
        SCOPED_TRACE(testing::Message()
                     << int(c.ver.major) << "." << int(c.ver.minor) << "." << int(c.ver.revision));
        EXPECT_EQ(korvex_set_base_protocol_version(c.ver), c.result);
        EXPECT_TRUE(same(korvex_get_connection_protocol_version(&unknown), {c.base_after, 0, 0}));
    }
    // A null connection does not fall back to the base version as an unknown one does.
    EXPECT_TRUE(same(korvex_get_connection_protocol_version(nullptr), {0, 0, 0}));
}

// Arguments that name nothing are answered without a node or a server.
TEST(CApi, NullAndUnknownArguments) {
    korvex_conn_t conn;
    EXPECT_EQ(korvex_open_device_connection("ovra://h/1", nullptr), 9u);
    const korvex_conn_t unknown = {424242, {1, 0, 0}};
    unsigned char resp[4] = {9, 9, 9, 9};
    const unsigned char req[4] = {'g', 'i', 'n', 'f'};
    EXPECT_EQ(korvex_device_request_response(nullptr, req, 4, resp, 4), 9u);
    // A null request with a nonzero length is answered with 9 before the connection is looked up,
    // which would give 2.
    EXPECT_EQ(korvex_device_request_response(&unknown, nullptr, 4, resp, 4), 9u);
    EXPECT_EQ(korvex_device_request_response(&unknown, req, 4, resp, 4), 2u);
    // Null buffers are accepted when their length is 0, so this call gets as far as the unknown
    // connection.
    EXPECT_EQ(korvex_device_request_response(&unknown, nullptr, 0, nullptr, 0), 2u);
    // A failed exchange must leave the caller's response buffer untouched.
    EXPECT_EQ(resp[0], 9u);
    EXPECT_EQ(korvex_close_device_connection(nullptr), 9u);
    // Closing a connection that does not exist counts as success.
    EXPECT_EQ(korvex_close_device_connection(&unknown), 0u);

    // Any non-null address will do. With it and the 77 below, the test can see that each output is
    // cleared even when the call fails because the other one is missing.
    char* list = reinterpret_cast<char*>(&conn);
    unsigned int count = 77;
    EXPECT_EQ(korvex_enumerate_adapter_devices("127.0.0.1", nullptr, nullptr, &count), 9u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(korvex_enumerate_adapter_devices("127.0.0.1", nullptr, &list, nullptr), 9u);
    EXPECT_EQ(list, nullptr);
    korvex_free_enumerate_devices(nullptr);

    EXPECT_EQ(korvex_get_server_last_protocol_version("127.0.0.1", nullptr), 9u);
}

// A host or adapter text that does not fit its 64 characters is refused, not cut.
TEST(CApi, OverlongHostTextsAreRefused) {
    const std::string long_text(65, 'a'), longer(4096, 'b');
    char* list = nullptr;
    unsigned int count = 5;
    EXPECT_EQ(korvex_enumerate_adapter_devices(long_text.c_str(), nullptr, &list, &count), 10u);
    EXPECT_EQ(korvex_enumerate_adapter_devices(longer.c_str(), "", &list, &count), 10u);
    EXPECT_EQ(korvex_enumerate_adapter_devices("127.0.0.1", long_text.c_str(), &list, &count), 10u);
    // A null host gets 10 like an overlong one, not the 9 kept for null outputs.
    EXPECT_EQ(korvex_enumerate_adapter_devices(nullptr, nullptr, &list, &count), 10u);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(count, 0u);
    korvex_version_t ver = {7, 7, 7};
    EXPECT_EQ(korvex_get_server_last_protocol_version(long_text.c_str(), &ver), 10u);
    EXPECT_EQ(korvex_get_server_last_protocol_version(nullptr, &ver), 10u);
    // Unlike the device count, the version is not cleared when the host is refused.
    EXPECT_EQ(ver.major, 7u);
}

// A connection keeps its handle across links, so the handle cannot stay its link's id: a
// link id that another connection's handle still bears is passed over, never shared.
TEST(Handles, EveryOpenConnectionHasAHandleOfItsOwn) {
    Korvex_client first("ovra://198.18.0.2/1", nullptr);
    Korvex_client second("ovra://198.18.0.2/2", nullptr);
    Korvex_client third("ovra://198.18.0.2/3", nullptr);
    Quorl_helper& registry = Quorl_helper::instance();
    const unsigned int a = registry.add_handle(&first, 41);
    const unsigned int b = registry.add_handle(&second, 41);  // 41's link ended, its id again
    const unsigned int c = registry.add_handle(&third, 0);    // 0 names no connection
    EXPECT_EQ(a, 41u);
    EXPECT_EQ(b, 42u);
    EXPECT_NE(c, 0u);
    EXPECT_NE(c, a);
    EXPECT_NE(c, b);
    const korvex_conn_t conn{b, {1, 0, 0}};
    const auto found = [&](unsigned int handle) {
        Korvex_client* client = nullptr;
        registry.with_handle(handle, [&](Korvex_client& c) { client = &c; });
        return client;
    };
    EXPECT_EQ(found(b), &second);
    EXPECT_EQ(korvex_get_connection_protocol_version(&conn).major, second.protocol_version());
    EXPECT_EQ(registry.take_handle(a), &first);
    EXPECT_EQ(registry.take_handle(a), nullptr);
    EXPECT_EQ(found(a), nullptr);
    EXPECT_EQ(registry.take_handle(b), &second);
    EXPECT_EQ(registry.take_handle(c), &third);
}

}  // namespace
