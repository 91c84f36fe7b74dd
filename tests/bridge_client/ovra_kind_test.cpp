// The device runtime's ovra kind against a scripted device server: the bytes it hands the
// bridge, the result codes it passes on unchanged, and answers too short to carry one.
#include "link_fixture.h"
#include "log_lines.h"
#include "vrel/vrel.h"

using namespace bridgetest;
using fake::Request;

namespace {

const DevId dev(0, 0, 0, 0x4D2);

// The server answers each command with the code and payload the test put in answer.
struct OvraKind : BridgeTest {
    void SetUp() override {
        BridgeTest::SetUp();
        fake::FakeServer& server = serve();
        fake::understand(server, 1);
        server.on(1, 0, [this](const Request&) -> std::optional<Bytes> {
            return cat({short_header(1, 0, dev.id()), answer});
        });
        device = vrel_device_create(uri_of(dev).c_str());
        ASSERT_NE(device, nullptr);
    }
    void TearDown() override {
        if (device != nullptr) {
            EXPECT_EQ(vrel_device_destroy(&device), VREL_OK);
        }
        BridgeTest::TearDown();
    }
    int send(const char* code, const Bytes& request, Bytes& response) {
        return vrel_device_send_request(
            device, reinterpret_cast<const uint8_t*>(code),
            request.empty() ? nullptr : request.data(), static_cast<uint8_t>(request.size()),
            response.empty() ? nullptr : response.data(), static_cast<uint8_t>(response.size()));
    }
    // The device requests the server saw, in order.
    std::vector<Bytes> commands() {
        std::vector<Bytes> out;
        for (const Request& r : server_->requests())
            if (fake::word_at(r.bytes, 4) == 0) out.push_back(fake::device_request(1, r.bytes));
        return out;
    }
    Bytes answer;  // set before each exchange, read by the server while it runs
    vrel_device_t* device = nullptr;
};

struct CodeCase {
    const char* name;
    Bytes answer;
    int result;
    Bytes response;  // the caller's 5 bytes afterwards, which start as 0xEE
};

void PrintTo(const CodeCase& c, std::ostream* os) {
    *os << c.name;
}

class Codes : public OvraKind, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(Codes, PassUnchangedWithThePayloadBehindThem) {
    const CodeCase& c = GetParam();
    answer = c.answer;
    Bytes response(5, 0xEE);
    EXPECT_EQ(send("gsts", {}, response), c.result);
    EXPECT_EQ(response, c.response);
}

const Bytes kStatus = {1, 2, 3, 4, 5};

INSTANTIATE_TEST_SUITE_P(
    OvraKind, Codes,
    ::testing::Values(
        CodeCase{"ok", cat({fake::le32(0), kStatus}), VREL_OK, kStatus},
        CodeCase{"value_error", cat({fake::le32(-3), kStatus}), VREL_VALUE_ERROR, kStatus},
        CodeCase{"no_device", fake::le32(-4), VREL_NO_DEVICE, Bytes(5, 0)},
        CodeCase{"timeout", fake::le32(-5), VREL_TIMEOUT, Bytes(5, 0)},
        CodeCase{"error", fake::le32(-1), VREL_ERROR, Bytes(5, 0)},
        // Too short to carry a code: what the runtime put in its place reads negative, an
        // error, and the payload is zeroes.
        CodeCase{"two_bytes", {0, 0}, VREL_ERROR, Bytes(5, 0)},
        CodeCase{"empty", {}, VREL_ERROR, Bytes(5, 0)},
        CodeCase{"three_bytes", {0, 0, 0}, VREL_ERROR, Bytes(5, 0)},
        CodeCase{"one_byte", {7}, VREL_ERROR, Bytes(5, 0)},
        // A negative code that is none of the device's is an error.
        CodeCase{"unknown_code", fake::le32(-2), VREL_ERROR, Bytes(5, 0)},
        CodeCase{"below_the_codes", fake::le32(-6), VREL_ERROR, Bytes(5, 0)},
        CodeCase{"most_negative", fake::le32(INT32_MIN), VREL_ERROR, Bytes(5, 0)},
        // Every code of 0 or more is the server's and passes unchanged, with its payload.
        CodeCase{"server_code", cat({fake::le32(7), kStatus}), 7, kStatus},
        CodeCase{"one", fake::le32(1), 1, Bytes(5, 0)},
        CodeCase{"largest", fake::le32(INT32_MAX), INT32_MAX, Bytes(5, 0)}),
    [](const ::testing::TestParamInfo<CodeCase>& info) { return info.param.name; });

TEST_F(OvraKind, RequestIsTheCodeThenThePayloadWithoutFraming) {
    answer = fake::le32(0);
    Bytes none;
    ASSERT_EQ(send("rest", {}, none), VREL_OK);
    answer = fake::le32(0);
    ASSERT_EQ(send("sagn", {7, 9}, none), VREL_OK);
    EXPECT_EQ(commands(), (std::vector<Bytes>{text("rest"), cat({text("sagn"), {7, 9}})}));
}

// A URI the bridge would not read, or would read as a host named "HOST:PORT", is refused
// before any traffic, with a line that gives the form.
TEST_F(OvraKind, AUriOfAnotherFormIsRefusedBeforeAnyTraffic) {
    const size_t before = server_->requests().size();
    for (const std::string& uri : std::vector<std::string>{
             "ovra:127.0.0.1/1", "ovra://127.0.0.1/zz", "ovra://127.0.0.1:49150/1",
             "ovra://127.0.0.1", "ovra://127.0.0.1/" + std::string(25, '1'),
             "ovra://127.0.0.1/1?x=1"}) {
        SCOPED_TRACE(uri);
        Capture capture;
        EXPECT_EQ(vrel_device_create(uri.c_str()), nullptr);
        EXPECT_TRUE(tessik_test::logged(capture,
                                        "not an ovra device URI: it reads ovra://HOST/DEVICE, "
                                        "DEVICE up to 24 hexadecimal digits, and names no port",
                                        ZF_LOG_ERROR));
    }
    EXPECT_EQ(server_->requests().size(), before);
    // Leading blanks and a full 24 digits are the bridge's form.
    vrel_device_t* full = vrel_device_create(
        " \tovra://127.0.0.1/00000000000000000000"
        "04D2");
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(vrel_device_destroy(&full), VREL_OK);
}

TEST_F(OvraKind, ALostServerIsALostDeviceAndTheCloseStillReleases) {
    server_.reset();
    Bytes response(5, 0xEE);
    EXPECT_EQ(send("gsts", {}, response), VREL_NO_DEVICE);
    EXPECT_EQ(response, Bytes(5, 0));
    EXPECT_EQ(vrel_device_destroy(&device), VREL_OK);
    EXPECT_EQ(device, nullptr);
}

}  // namespace
