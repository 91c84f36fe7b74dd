// Memory that cannot be had: every C function answers with a code, none lets bad_alloc out,
// and nothing is left half done. Allocations fail only on the thread that asks for it.
#include <cstdlib>
#include <new>

#include "link_fixture.h"

using namespace bridgetest;

namespace {

thread_local bool allocations_fail = false;

struct NoMemory {
    NoMemory() { allocations_fail = true; }
    ~NoMemory() { allocations_fail = false; }
};

}  // namespace

void* operator new(std::size_t size) {
    if (allocations_fail) throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}
// The pair of the malloc above; the compiler cannot see that they belong together.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop

namespace {

TEST_F(BridgeTest, NoMemoryGivesCode1) {
    fake::FakeServer& server = serve();
    fake::understand(server, 1, {DevId(1, 0, 0, 0)});
    fake::understand(server, 3);
    korvex_conn_t conn;
    ASSERT_EQ(korvex_open_device_connection("ovra://127.0.0.1/1", &conn), 0u);
    const unsigned char req[4] = {'g', 'i', 'n', 'f'};
    unsigned char resp[8];
    std::memset(resp, 0xEE, sizeof resp);
    char* list = nullptr;
    unsigned int count = 0;
    korvex_version_t ver = {9, 9, 9};
    korvex_conn_t other;
    unsigned int codes[4];
    {
        NoMemory no_memory;  // no test macros in here: they allocate
        codes[0] = korvex_open_device_connection("ovra://127.0.0.1/2", &other);
        codes[1] = korvex_device_request_response(&conn, req, 4, resp, sizeof resp);
        codes[2] = korvex_enumerate_adapter_devices("127.0.0.1", nullptr, &list, &count);
        codes[3] = korvex_get_server_last_protocol_version("127.0.0.1", &ver);
    }
    for (unsigned int code : codes) EXPECT_EQ(code, 1u);
    EXPECT_TRUE(is_zero(other));
    EXPECT_EQ(Bytes(resp, resp + 8), Bytes(8, 0xEE));
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(same(ver, {9, 9, 9}));
    // The connection is still there and works.
    EXPECT_EQ(korvex_device_request_response(&conn, req, 4, resp, sizeof resp), 0u);
    EXPECT_EQ(bridge_links(), 1u);
    unsigned int closed;
    {
        NoMemory no_memory;
        closed = korvex_close_device_connection(&conn);
    }
    EXPECT_EQ(closed, 0u);
    // Closed all the same: link and registration gone.
    EXPECT_EQ(bridge_links(), 0u);
    EXPECT_EQ(korvex_device_request_response(&conn, req, 4, resp, sizeof resp), 2u);
}

}  // namespace
