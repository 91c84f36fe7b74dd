// The status page in a real browser: Debian's chromium, headless, against a server with a
// simulated instrument while a client polls it. The page shows the device, the link and a
// plot that moves; one screenshot is kept as the test's artifact (STATUS_PAGE_SHOT).
#include <atomic>
#include <csignal>
#include <fstream>
#include <regex>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "bridge_protocol.h"
#include "server_process.h"
#include "sim_process.h"

using namespace ovra_test;
using testing_tools::TempDir;

namespace {

const char* const kChromium = "/usr/bin/chromium";
const std::string kPage = "http://127.0.0.1:8049/";

// One headless run with a profile of its own; what it prints (the DOM for --dump-dom).
tools::RunResult chromium(const TempDir& dir, const std::string& profile,
                          const std::vector<std::string>& what) {
    std::vector<std::string> argv{kChromium, "--headless", "--disable-gpu", "--disable-quic",
                                  "--no-first-run", "--disable-background-networking",
                                  "--disable-component-update", "--disable-sync",
                                  "--user-data-dir=" + dir.path(profile), "--window-size=1000,1000",
                                  // Lets the page's first refresh come back before the DOM
                                  // or the screenshot is taken.
                                  "--virtual-time-budget=2000"};
    // Chromium's sandbox refuses to run as root.
    if (geteuid() == 0) argv.push_back("--no-sandbox");
    argv.insert(argv.end(), what.begin(), what.end());
    argv.push_back(kPage);
    return tools::run_process(argv, "", 60s);
}

int plotted_points(const std::string& dom) {
    std::smatch match;
    if (!std::regex_search(dom, match, std::regex("data-points=\"([0-9]+)\""))) return -1;
    return std::stoi(match[1]);
}

}  // namespace

TEST(OvraServerStatusPage, ShowsTheDeviceTheLinkAndAMovingPlotInChromium) {
    if (access(kChromium, X_OK) != 0)
        GTEST_SKIP() << "chromium is not installed (Debian package chromium, in the tests' "
                        "group of scripts/packages.sh): the page is not tried in a browser";
    ServerProcess server({"--simulate", "1", "--http", "127.0.0.1:8049"});
    std::atomic<bool> done{false};
    std::atomic<int> missed{0};
    std::thread poller([&] {
        RawClient client;
        const quorl::conn_id_t link = client.link();
        const BridgeProtocol v3(*version_table(3));
        const DevId one(1, 0, 0, 0);
        const Bytes gsts = text("gsts"), gres = text("gres");
        if (!client.ask(link, v3.create_open_request(one))) ++missed;
        for (int i = 0; i < 1200 && !done; ++i) {
            if (!client.ask(link, v3.create_cmd_request(one, &gsts, 9))) ++missed;
            if (!client.ask(link, v3.create_cmd_request(one, &gres, 28))) ++missed;
            std::this_thread::sleep_for(100ms);
        }
    });
    std::this_thread::sleep_for(1500ms);

    TempDir dir;
    const tools::RunResult first = chromium(dir, "first", {"--dump-dom"});
    ASSERT_EQ(first.status, 0) << first.err;
    for (const char* shown : {"000000000000000000000001", "state-ready", "root-user", "127.0.0.1",
                              "mode 1, errors 0", "<polyline", "root-user</td><td>master"})
        EXPECT_NE(first.out.find(shown), std::string::npos) << shown << "\n" << first.out;
    EXPECT_EQ(first.out.find("cannot read the status"), std::string::npos) << first.out;
    const int before = plotted_points(first.out);
    EXPECT_GE(before, 2) << first.out;

    std::this_thread::sleep_for(1500ms);
    const tools::RunResult second = chromium(dir, "second", {"--dump-dom"});
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_GT(plotted_points(second.out), before) << "the plot did not move";

    const std::string shot = STATUS_PAGE_SHOT;
    std::remove(shot.c_str());
    const tools::RunResult pictured = chromium(dir, "shot", {"--screenshot=" + shot});
    ASSERT_EQ(pictured.status, 0) << pictured.err;
    std::ifstream png(shot, std::ios::binary);
    std::string signature(8, '\0');
    png.read(&signature[0], 8);
    EXPECT_EQ(signature, "\x89PNG\r\n\x1a\n") << shot;
    png.seekg(0, std::ios::end);
    EXPECT_GT(png.tellg(), 10000) << "a nearly empty screenshot";

    done = true;
    poller.join();
    EXPECT_EQ(missed.load(), 0) << "the page disturbed the device traffic";
    server.process().send_signal(SIGTERM);
    EXPECT_EQ(server.process().wait(10s), 0) << server.process().err();
}
