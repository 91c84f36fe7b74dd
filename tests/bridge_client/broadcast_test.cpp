// A URI with an empty host finds its server by broadcast, across namespaces on a bridge.
#include "bridge_lab.h"
#include "link_fixture.h"

using namespace bridgetest;

namespace {

TEST_F(BridgeTest, EmptyHostFindsTheServerByBroadcast) {
    std::unique_ptr<BridgeLab> lab;
    try {
        lab = std::make_unique<BridgeLab>(2);
    } catch (const std::exception& e) {
        GTEST_SKIP() << "cannot build the network lab: " << e.what();
    }
    server_ = lab->run_in(1, [] {
        auto server = std::make_unique<fake::FakeServer>();
        fake::understand(*server, 1, {DevId(0x4D2, 0, 0, 0)});
        return server;
    });

    // The broadcast listener may still be starting: a few attempts.
    korvex_conn_t conn{};
    unsigned int code = 1;
    for (int attempt = 0; attempt < 3 && code != 0; ++attempt)
        code = lab->run_in(0, [&] { return korvex_open_device_connection("ovra:///4D2", &conn); });
    ASSERT_EQ(code, 0u);
    unsigned char resp[8] = {};
    const unsigned char req[4] = {'g', 'i', 'n', 'f'};
    EXPECT_EQ(korvex_device_request_response(&conn, req, 4, resp, sizeof resp), 0u);
    EXPECT_EQ(Bytes(resp, resp + 8), cat({fake::le32(0), text("ginf")}));
    EXPECT_EQ(fake::device_of(1, server_->requests().at(0).bytes), DevId(0x4D2, 0, 0, 0));
    EXPECT_EQ(korvex_close_device_connection(&conn), 0u);

    // An empty host makes URIs with an empty host.
    char* list = nullptr;
    unsigned int count = 0;
    EXPECT_EQ(lab->run_in(
                  0, [&] { return korvex_enumerate_adapter_devices("", nullptr, &list, &count); }),
              0u);
    ASSERT_EQ(count, 1u);
    const std::string expected = std::string("ovra:///0000000000000000000004D2") + '\0' + '\0';
    EXPECT_EQ(std::string(list, expected.size()), expected);
    korvex_free_enumerate_devices(list);

    server_.reset();
}

}  // namespace
