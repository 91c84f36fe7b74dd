// What the link tests share: a fake server made on demand, URIs of local devices, and the
// bridge node's own links.
#ifndef TESTS_BRIDGE_CLIENT_LINK_FIXTURE_H
#define TESTS_BRIDGE_CLIENT_LINK_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "device_uri.h"
#include "fake_server.h"
#include "fixture.h"
#include "korvex.h"
#include "quorl_helper.h"

namespace bridgetest {

using nodetest::wait_until;

inline std::string uri_of(const DevId& dev, const std::string& host = "127.0.0.1") {
    return "ovra://" + host + "/" + korvex_dev12_digits(dev.to_korvex_device_t());
}

inline bool same(korvex_version_t a, korvex_version_t b) {
    return a.major == b.major && a.minor == b.minor && a.revision == b.revision;
}

inline bool is_zero(const korvex_conn_t& conn) {
    static const korvex_conn_t zero{};
    return std::memcmp(&conn, &zero, sizeof conn) == 0;
}

// Links of the bridge library's own node.
inline std::size_t bridge_links() {
    quorl::Quorl* node = Quorl_helper::instance().node();
    return node ? node->list_connections().size() : 0;
}

// A server reply and the code it should give, with the version it is sent in.
struct ReplyCase {
    const char* name;
    unsigned int version;
    Bytes reply;
    unsigned int code;
};

// Makes server answer every (version, type) request with reply.
inline void reply_always(fake::FakeServer& server, unsigned int version, unsigned int type,
                         const Bytes& reply) {
    server.on(version, type, [reply](const fake::Request&) { return reply; });
}

class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(korvex_set_base_protocol_version({1, 0, 0}), 0u); }
    void TearDown() override {
        server_.reset();
        korvex_set_base_protocol_version({1, 0, 0});
    }
    fake::FakeServer& serve() {
        server_ = std::make_unique<fake::FakeServer>();
        return *server_;
    }
    std::size_t server_links() { return server_->node().list_connections().size(); }

    std::unique_ptr<fake::FakeServer> server_;
};

}  // namespace bridgetest

#endif
