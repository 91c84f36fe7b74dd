// Discovery of every server on one broadcast segment: real ovra-server processes in
// namespaces of their own on a bridge, and the client in another.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <korvex.h>
#include <tessik.h>

#include "bridge_lab.h"
#include "discovery.h"
#include "server_process.h"

using namespace ovra_test;

namespace {

// Builds a small network, starts a different server in each namespace but the client's, and checks
// what a broadcast finds through the discovery class, the C API and tessikctl. Namespace 0 is the
// client's and namespaces 1 to 3 hold the servers, so client calls go through run_in(0, ...).
// Tests that expect servers call find() first, which gives the broadcast listeners time to start
// before anything is asked just once.
constexpr int kServers = 3;

class SegmentDiscovery : public ::testing::Test {
protected:
    void SetUp() override {
        try {
            lab_ = std::make_unique<BridgeLab>(kServers + 1);
        } catch (const std::exception& e) {
            // Leaves SetUp and skips the test body, so a machine that may not create namespaces
            // reports a skip, not a failure. TearDown still runs.
            GTEST_SKIP() << "cannot build the network lab: " << e.what();
        }
        // Server i offers devices 1 .. i: each list tells whose it is.
        for (int i = 1; i <= kServers; ++i) {
            std::vector<std::string> args;
            for (int d = 1; d <= i; ++d) args.insert(args.end(), {"--simulate", std::to_string(d)});
            // The process must be started from inside the namespace to belong to it; that also
            // lets all three servers use the same port.
            servers_.push_back(
                lab_->run_in(i, [&] { return std::make_unique<ServerProcess>(args); }));
        }
        // The setting belongs to the library, not to this fixture, so TearDown puts version 1 back
        // for later tests.
        korvex_set_base_protocol_version({3, 0, 0});
    }
    void TearDown() override { korvex_set_base_protocol_version({1, 0, 0}); }

    // The servers found from the client's namespace; the broadcast listeners may still be
    // starting, so a few windows.
    std::vector<Korvex_found_server> find(unsigned int& code) {
        // Up to three windows of 500 ms. Each attempt replaces the list and the code instead of
        // adding to them, so after three short answers the last one is returned and the caller's
        // size check fails.
        std::vector<Korvex_found_server> found;
        for (int attempt = 0; attempt < 3 && found.size() < kServers; ++attempt)
            found = lab_->run_in(0, [&] { return Korvex_discovery::find(500, code); });
        return found;
    }

    // Declared before servers_ and so destroyed after it: the processes end before their
    // namespaces are removed.
    std::unique_ptr<BridgeLab> lab_;
    std::vector<std::unique_ptr<ServerProcess>> servers_;
};

TEST_F(SegmentDiscovery, FindsEveryServerAndNamesItInEachUri) {
    // Starts as 1 so that the 0 checked below must come from the discovery.
    unsigned int code = 1;
    const std::vector<Korvex_found_server> found = find(code);
    ASSERT_EQ(code, 0u);
    ASSERT_EQ(found.size(), static_cast<size_t>(kServers));
    for (int i = 1; i <= kServers; ++i) {
        const Korvex_found_server& server = found[static_cast<size_t>(i - 1)];
        SCOPED_TRACE(server.address);
        EXPECT_EQ(server.address, lab_->address(i));
        EXPECT_EQ(server.code, 0u);
        EXPECT_EQ(server.protocol_version, 3u);
        ASSERT_EQ(server.uris.size(), static_cast<size_t>(i));
        for (const std::string& uri : server.uris)
            EXPECT_EQ(uri.rfind("ovra://" + server.address + "/", 0), 0u) << uri;
    }
    // Each URI opens its own server's device.
    const std::string uri = found.back().uris.back();
    const int status = lab_->run_in(0, [&] {
        int handle = tessik_open_device(uri.c_str());
        // A negative handle is an error code; returning it makes a failed open show in the
        // comparison with TESSIK_OK.
        if (handle < 0) return handle;
        tessik_status_t s{};
        const int result = tessik_get_status(handle, &s);
        tessik_close_device(&handle);
        return result;
    });
    EXPECT_EQ(status, TESSIK_OK) << uri;
}

TEST_F(SegmentDiscovery, TheCApiWithAnEmptyHostStillListsOneServer) {
    unsigned int code = 1;
    ASSERT_EQ(find(code).size(), static_cast<size_t>(kServers));
    char* list = nullptr;
    unsigned int count = 0;
    ASSERT_EQ(lab_->run_in(
                  0, [&] { return korvex_enumerate_adapter_devices("", nullptr, &list, &count); }),
              0u);
    // One server's list is expected, whichever it is: 1 device from server 1, up to 3 from server
    // 3.
    EXPECT_GE(count, 1u);
    EXPECT_LE(count, static_cast<unsigned int>(kServers));
    const std::vector<std::string> uris = korvex_list_uris(list, count);
    for (const std::string& uri : uris) EXPECT_EQ(uri.rfind("ovra:///", 0), 0u) << uri;
    korvex_free_enumerate_devices(list);
}

TEST_F(SegmentDiscovery, ScanWithoutAHostPrintsEveryServer) {
    unsigned int code = 1;
    ASSERT_EQ(find(code).size(), static_cast<size_t>(kServers));
    const tools::RunResult text = lab_->run_in(0, [] {
        return tools::run_process({TESSIKCTL_PATH, "scan", "--window", "500"});
    });
    EXPECT_EQ(text.status, 0) << text.err;
    for (int i = 1; i <= kServers; ++i)
        EXPECT_NE(text.out.find("ovra://" + lab_->address(i) + "/"), std::string::npos) << text.out;
    const tools::RunResult json = lab_->run_in(0, [] {
        return tools::run_process({TESSIKCTL_PATH, "--json", "scan"});
    });
    EXPECT_EQ(json.status, 0) << json.err;
    // Server 1 has the lowest address and a single device, so its entry can be written out in
    // full. The comma after it shows that more servers follow.
    const std::string first = "{\"server\":\"" + lab_->address(1) +
                              "\",\"protocol_version\":3,\"code\":0,\"devices\":[\"ovra://" +
                              lab_->address(1) + "/000000000000000000000001\"]}";
    EXPECT_EQ(json.out.rfind("[" + first + ",", 0), 0u) << json.out;
}

TEST_F(SegmentDiscovery, ANoServerSegmentSaysSoWithinTheWindow) {
    // Ends the servers but keeps the network, so the broadcast goes out and nobody answers.
    servers_.clear();
    const tools::RunResult scan = lab_->run_in(0, [] {
        return tools::run_process({TESSIKCTL_PATH, "scan", "--window", "200"});
    });
    EXPECT_EQ(scan.status, 4);
    EXPECT_NE(scan.err.find("no network device server answered the broadcast within 200 ms"),
              std::string::npos)
        << scan.err;
}

}  // namespace
