// --http: /metrics read by a Prometheus text reader, /api/status as JSON, both following
// the bridge traffic; read only, the token, and malformed or oversized HTTP requests
// refused while a client's exchanges go on undisturbed.
#include <atomic>
#include <csignal>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <picojson.h>

#include "http_probe.h"
#include "prometheus_text.h"
#include "bridge_protocol.h"
#include "server_process.h"
#include "sim_process.h"

using namespace ovra_test;
using testing_tools::TempDir;

namespace {

// The --http arguments in the tests spell this port out again, so both must change together.
constexpr int kHttpPort = 8049;
const Bytes gsts_code = text("gsts");
const Bytes gres_code = text("gres");
// The metrics label these devices with zero-padded digits ending in 1 and 2. The tests here open
// only the first.
const DevId one(1, 0, 0, 0), two(2, 0, 0, 0);

// A parse failure is recorded without stopping the test. The empty object returned then makes a
// later at() throw, which also fails the test.
picojson::object parse_object(const std::string& text) {
    picojson::value value;
    const std::string error = picojson::parse(value, text);
    EXPECT_EQ(error, "") << text;
    EXPECT_TRUE(value.is<picojson::object>()) << text;
    return value.is<picojson::object>() ? value.get<picojson::object>() : picojson::object{};
}

// Returns a reference into value, which must therefore outlive it; anything but an object gives
// the shared empty one.
const picojson::object& member_object(const picojson::value& value) {
    static const picojson::object none;
    return value.is<picojson::object>() ? value.get<picojson::object>() : none;
}

}  // namespace

// Sends a known set of requests, then checks that both pages report exactly those. The nine are
// one open, three gsts and two gres (6 ok), one command to an unopened device (lost), one cut
// packet (malformed) and one version 1 enumeration (listed). Adding or removing a request changes
// several expected numbers below.
TEST(OvraServerStatusPage, MetricsAndStatusFollowTheTraffic) {
    ServerProcess server({"--simulate", "1", "--simulate", "2", "--http", "127.0.0.1:8049"});
    // A client the server does not know: refused as an unknown user.
    TempDir dir;
    const std::string stranger = dir.path("stranger.key");
    // The key file is valid and has a master user, but the server is never given it, so the
    // refusal is about the user and not the file.
    ASSERT_EQ(tools::run_process({QUORL_KEYS_PATH, "create", stranger}).status, 0);
    ASSERT_EQ(tools::run_process({QUORL_KEYS_PATH, "add", stranger, "zed", "--master"}).status, 0);
    {
        // This attempt must count as one refused handshake and leave the accepted links at 1, the
        // later client's. The block ends this client before that one starts.
        RawClient zed(stranger);
        EXPECT_EQ(zed.try_link(), quorl::conn_id_invalid);
    }

    RawClient client;
    const quorl::conn_id_t link = client.link();
    const BridgeProtocol v3(*version_table(3));
    const BridgeProtocol v1(*version_table(1));
    // Opening comes first, since a command to an unopened device counts as lost, as the one to the
    // second device shows. The assertions on ask() check only that some reply came, not what it
    // says.
    ASSERT_TRUE(client.ask(link, v3.create_open_request(one)));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(client.ask(link, v3.create_cmd_request(one, &gsts_code, 9)));
    // These follow the gsts commands so that the device's last code is "gres" in the status below.
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(client.ask(link, v3.create_cmd_request(one, &gres_code, 28)));
    // Answered but never passed on: the second device's exchange count stays 0.
    ASSERT_TRUE(client.ask(link, v3.create_cmd_request(two, &gsts_code, 9)));  // not opened
    // Two words are too few for a version 3 header. Version 3 is used because it answers a bad
    // packet, where versions 1 and 2 stay silent and ask() would time out.
    ASSERT_TRUE(client.ask(link, words({3, 4})));                              // malformed
    // Goes last because the status page shows the version of the link's latest request, expected
    // to be 1.
    ASSERT_TRUE(client.ask(link, v1.create_enum_request()));

    const HttpReply metrics_reply = http_get(kHttpPort, "/metrics");
    ASSERT_EQ(metrics_reply.status, 200) << metrics_reply.head;
    // This is the content type of the Prometheus text format.
    EXPECT_NE(metrics_reply.head.find("Content-Type: text/plain; version=0.0.4"),
              std::string::npos);
    const Metrics m = parse_prometheus_text(metrics_reply.body);
    EXPECT_EQ(m.types.at("ovra_request_duration_seconds"), "histogram");
    EXPECT_EQ(m.types.at("ovra_requests_total"), "counter");
    // The outcomes 6 + 1 + 1 + 1 add up to the 9 timed requests. The first device's 5 exchanges
    // are its 3 gsts and 2 gres; the open is not counted as one.
    const struct {
        std::string name;
        std::map<std::string, std::string> labels;
        double value;
    } expected[] = {
        {"ovra_links_open", {}, 1},
        {"ovra_links_accepted_total", {}, 1},
        {"ovra_handshakes_refused_total", {{"cause", "unknown user"}}, 1},
        {"ovra_requests_total", {{"version", "3"}, {"outcome", "ok"}}, 6},
        {"ovra_requests_total", {{"version", "3"}, {"outcome", "lost"}}, 1},
        {"ovra_requests_total", {{"version", "3"}, {"outcome", "malformed"}}, 1},
        {"ovra_requests_total", {{"version", "1"}, {"outcome", "listed"}}, 1},
        {"ovra_request_duration_seconds_count", {}, 9},
        {"ovra_request_duration_seconds_bucket", {{"le", "+Inf"}}, 9},
        {"ovra_devices", {}, 2},
        {"ovra_device_state", {{"device", "000000000000000000000001"}, {"state", "ready"}}, 1},
        {"ovra_device_state", {{"device", "000000000000000000000001"}, {"state", "lost"}}, 0},
        {"ovra_device_exchanges_total", {{"device", "000000000000000000000001"}}, 5},
        {"ovra_device_exchanges_total", {{"device", "000000000000000000000002"}}, 0},
        {"ovra_device_last_result", {{"device", "000000000000000000000001"}}, 0},
        {"ovra_users", {}, 4},
    };
    // A sample that is missing altogether fails too, even where 0 is expected.
    for (const auto& e : expected)
        EXPECT_EQ(m.value(e.name, e.labels), e.value) << e.name << " " << metrics_reply.body;
    // The histogram's buckets are cumulative and end at the count.
    double previous = 0;
    // Relies on the samples being in page order. The table above already holds the +Inf bucket and
    // the count to the same 9.
    for (const Sample& s : m.samples)
        if (s.name == "ovra_request_duration_seconds_bucket") {
            EXPECT_GE(s.value, previous) << s.labels.at("le");
            previous = s.value;
        }
    // Only devices that exchanged have a time.
    const double now = static_cast<double>(std::time(nullptr));
    const auto last = m.value("ovra_device_last_exchange_timestamp_seconds",
                              {{"device", "000000000000000000000001"}});
    // Stops here when the sample is missing, as the next line dereferences it.
    ASSERT_TRUE(last);
    EXPECT_NEAR(*last, now, 60);
    // The sample has to be absent: a 0 would read as a moment in 1970.
    EXPECT_FALSE(m.value("ovra_device_last_exchange_timestamp_seconds",
                         {{"device", "000000000000000000000002"}}));

    const HttpReply status_reply = http_get(kHttpPort, "/api/status");
    ASSERT_EQ(status_reply.status, 200);
    const picojson::object status = parse_object(status_reply.body);
    // This and the references below point into the local status object, so it has to stay alive
    // and unchanged while they are used.
    const picojson::array& devices = status.at("devices").get<picojson::array>();
    ASSERT_EQ(devices.size(), 2u);
    const picojson::object& device = member_object(devices[0]);
    EXPECT_EQ(device.at("state").to_str(), "ready");
    EXPECT_EQ(device.at("last_code").to_str(), "gres");
    const picojson::object& device_status = member_object(device.at("status"));
    // The mode is the first byte of the gsts payload, 1 on a fresh instrument.
    EXPECT_EQ(device_status.at("mode").get<double>(), sim_status_fresh()[0]);
    const picojson::array& readings = device.at("readings").get<picojson::array>();
    // Must stop the test on failure, because back() on an empty array is undefined.
    ASSERT_GE(readings.size(), 1u);
    EXPECT_EQ(member_object(readings.back()).at("resistances").get<picojson::array>().size(), 6u);
    const picojson::array& links = status.at("links").get<picojson::array>();
    // The refused stranger must leave no entry here.
    ASSERT_EQ(links.size(), 1u);
    const picojson::object& the_link = member_object(links[0]);
    EXPECT_EQ(the_link.at("user").to_str(), "root-user");
    EXPECT_EQ(the_link.at("address").to_str(), "127.0.0.1");
    EXPECT_EQ(the_link.at("version").get<double>(), 1);  // its last request
    // Lost and malformed requests count as well, hence 9 and not 6.
    EXPECT_EQ(the_link.at("requests").get<double>(), 9);
    // Users with name, role and a fingerprint of the key, never the key.
    const picojson::array& users = status.at("users").get<picojson::array>();
    ASSERT_EQ(users.size(), 4u);
    for (const picojson::value& user : users) {
        const picojson::object& u = member_object(user);
        // The exact member count makes an added field, such as the key itself, fail the test.
        EXPECT_EQ(u.size(), 3u) << user.serialize();
        EXPECT_EQ(u.at("fingerprint").to_str().size(), 7u + 16u) << user.serialize();
    }
    server.process().send_signal(SIGTERM);
    // The wait yields no value when time runs out, so a server that ignores the signal fails here
    // just like one that exits with an error.
    EXPECT_EQ(server.process().wait(10s), 0) << server.process().err();
}

// Runs two things at once: a thread polls the device over the bridge while the test thread sends
// good and bad HTTP requests. At the end no poll may have gone without a reply.
TEST(OvraServerStatusPage, IsReadOnlyKeepsItsTokenAndRefusesBadRequests) {
    TempDir dir;
    const std::string token_file = dir.path("http.token");
    // The blanks and the newline are not part of the token: the request below sends it bare and
    // expects 200.
    std::ofstream(token_file) << "  s3cret-token  \n";
    // Here --http gets a port alone, where the first test gives address and port.
    ServerProcess server({"--simulate", "1", "--http", "8049", "--http-token", token_file});

    // A client polls the device the whole time; none of its exchanges may go unanswered.
    std::atomic<bool> done{false};
    std::atomic<int> answered{0}, missed{0};
    // Until the join below, use only EXPECT checks: a failed ASSERT would return and destroy a
    // running std::thread, which terminates the whole test program.
    std::thread poller([&] {
        RawClient client;
        const quorl::conn_id_t link = client.link();
        const BridgeProtocol v3(*version_table(3));
        if (!client.ask(link, v3.create_open_request(one))) ++missed;
        // Runs until done is set, but for at least 20 commands, so quick HTTP cases still leave
        // enough polls to judge. The cap of 20000 ends the thread in any case. The conditional
        // picks which counter to increment.
        for (int i = 0; i < 20000 && (!done || i < 20); ++i)
            ++(client.ask(link, v3.create_cmd_request(one, &gsts_code, 9)) ? answered : missed);
    });

    const std::string long_path = "/" + std::string(10000, 'a');
    std::string many_headers;
    for (int i = 0; i < 200; ++i) many_headers += "X-" + std::to_string(i) + ": y\r\n";
    // The wrong token is a prefix of the right one, so a partial match must not pass. Requests
    // holding zero bytes give their length (20 and 11), since a plain literal would end at the
    // first zero. The huge length does not fit in 32 bits and no body follows it, so the refusal
    // has to come from the headers alone.
    const struct {
        const char* what;
        std::string request;
        int status;
    } cases[] = {
        {"metrics without the token",
         "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 401},
        {"status with a wrong token",
         "GET /api/status HTTP/1.1\r\nAuthorization: Bearer s3cret\r\nConnection: close\r\n\r\n",
         401},
        {"metrics with the token",
         "GET /metrics HTTP/1.1\r\nAuthorization: Bearer s3cret-token\r\nConnection: close\r\n\r\n",
         200},
        {"the page needs none", "GET / HTTP/1.1\r\nConnection: close\r\n\r\n", 200},
        {"its script neither", "GET /status.js HTTP/1.1\r\nConnection: close\r\n\r\n", 200},
        {"POST", "POST /api/status HTTP/1.1\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}",
         405},
        {"PUT", "PUT /metrics HTTP/1.1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", 405},
        {"DELETE", "DELETE / HTTP/1.1\r\nConnection: close\r\n\r\n", 405},
        {"an unknown path", "GET /keys HTTP/1.1\r\nConnection: close\r\n\r\n", 404},
        {"no request line", "GARBAGE\r\n\r\n", 400},
        {"an unknown HTTP version", "GET / HTTP/9.9\r\nConnection: close\r\n\r\n", 400},
        {"a zero byte in the path", std::string("GET /\0x HTTP/1.1\r\n\r\n", 20), 400},
        {"a binary request", std::string("\x16\x03\x01\x00\xff\x00\x00\r\n\r\n", 11), 400},
        {"an oversized path", "GET " + long_path + " HTTP/1.1\r\nConnection: close\r\n\r\n", 414},
        {"an oversized header",
         "GET / HTTP/1.1\r\nX-Long: " + std::string(9000, 'b') + "\r\nConnection: close\r\n\r\n",
         400},
        {"a body on GET",
         "GET / HTTP/1.1\r\nContent-Length: 4096\r\nConnection: close\r\n\r\n" +
             std::string(4096, 'c'),
         413},
        {"a huge length", "GET /metrics HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n", 413},
        {"a chunked body", "GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 413},
        {"too many headers", "GET / HTTP/1.1\r\n" + many_headers + "Connection: close\r\n\r\n",
         431},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        const HttpReply reply = http_exchange(kHttpPort, test.request);
        EXPECT_EQ(reply.status, test.status) << reply.head;
        // Applies to the metrics, the page and its script, the three cases that expect 200.
        if (reply.status == 200) {
            EXPECT_NE(reply.head.find("Cache-Control: no-store"), std::string::npos);
        }
    }
    const HttpReply page = http_get(kHttpPort, "/");
    EXPECT_NE(page.body.find("<script src=\"status.js\">"), std::string::npos);
    // Searches for the bare letters, so an absolute link anywhere in the page fails, even in its
    // visible text.
    EXPECT_EQ(page.body.find("http"), std::string::npos) << "the page loads nothing from elsewhere";
    const HttpReply script = http_get(kHttpPort, "/status.js");
    EXPECT_NE(script.body.find("api/status"), std::string::npos);

    // The poller has to finish before the server is stopped, or its last requests would count as
    // missed. After the join both counters are final.
    done = true;
    poller.join();
    // Without this, a poller that did nothing would satisfy the check for missed replies.
    EXPECT_GT(answered.load(), 0);
    EXPECT_EQ(missed.load(), 0);
    server.process().send_signal(SIGTERM);
    EXPECT_EQ(server.process().wait(10s), 0) << server.process().err();
}

// Each run has to end by itself with a message. Status 2 stands for arguments that are refused;
// status 1 for the last case, whose arguments are well formed but whose address, reserved for
// documentation, is not one the host can normally listen on.
TEST(OvraServerStatusPage, RefusesAWrongAddressOrToken) {
    TempDir dir;
    const std::string empty = dir.path("empty.token");
    // A file with nothing but a newline counts as holding no token. The case without --http uses
    // it too, yet expects the message about the missing option.
    std::ofstream(empty) << "\n";
    const struct {
        std::vector<std::string> args;
        int status;
        const char* said;
    } cases[] = {
        {{"--http", "localhost:8049"}, 2, "must be an IPv4 address"},
        {{"--http", "127.0.0.1:0"}, 2, "give a port from 1 to 65535"},
        {{"--http", "127.0.0.1:70000"}, 2, "give a port from 1 to 65535"},
        {{"--http", "80x"}, 2, "give a port from 1 to 65535"},
        {{"--http", "8049", "--http-token", empty}, 2, "holds no token"},
        {{"--http", "8049", "--http-token", dir.path("none")}, 2, "cannot be read"},
        {{"--http-token", empty}, 2, "--http-token needs --http"},
        {{"--http", "192.0.2.1:8049"}, 1, "cannot listen for HTTP on 192.0.2.1:8049"},
    };
    for (const auto& test : cases) {
        std::vector<std::string> argv{OVRA_SERVER_PATH, "--simulate", "1"};
        argv.insert(argv.end(), test.args.begin(), test.args.end());
        // A server that wrongly accepted its arguments would keep running, hence the limit of 20
        // s.
        const tools::RunResult run = tools::run_process(argv, "", 20s);
        // Indexing args[1] needs at least two arguments in every row of the table.
        EXPECT_EQ(run.status, test.status) << test.args[1] << ": " << run.err;
        EXPECT_NE(run.err.find(test.said), std::string::npos) << run.err;
    }
}
