// The device runtime's ovra kind against a scripted device server: the bytes it hands the
// bridge, the result codes it passes on unchanged, and answers too short to carry one.
#include "link_fixture.h"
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
        // Too short to carry a code: the code the runtime put in its place, and zeroes.
        CodeCase{"two_bytes", {0, 0}, VREL_ERROR, Bytes(5, 0)},
        CodeCase{"empty", {}, VREL_ERROR, Bytes(5, 0)},
        CodeCase{"three_bytes", {0, 0, 0}, VREL_ERROR, Bytes(5, 0)},
        // No code of the device's: -2 is none, nor is a positive number.
        CodeCase{"unknown_code", fake::le32(-2), VREL_ERROR, Bytes(5, 0)},
        CodeCase{"positive_code", fake::le32(7), VREL_ERROR, Bytes(5, 0)}),
    [](const ::testing::TestParamInfo<CodeCase>& info) { return info.param.name; });

TEST_F(OvraKind, RequestIsTheCodeThenThePayloadWithoutFraming) {
    answer = fake::le32(0);
    Bytes none;
    ASSERT_EQ(send("rest", {}, none), VREL_OK);
    answer = fake::le32(0);
    ASSERT_EQ(send("sagn", {7, 9}, none), VREL_OK);
    EXPECT_EQ(commands(), (std::vector<Bytes>{text("rest"), cat({text("sagn"), {7, 9}})}));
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
