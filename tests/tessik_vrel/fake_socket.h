// A socket for a UDP device that serves scripted datagrams on the runtime's clock: each
// arrives a set time after the previous read began, and a read that outlasts its wait
// passes the whole wait on the clock and times out, as the real one would.
#ifndef TESTS_TESSIK_VREL_FAKE_SOCKET_H
#define TESTS_TESSIK_VREL_FAKE_SOCKET_H

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "vrel/clock.h"
#include "vrel/udp/udp.h"
#include "vrel/vrel.h"

namespace tessik_test {

struct FakeSocket {
    struct Datagram {
        int64_t after_ms;
        std::string bytes;
    };
    std::deque<Datagram> incoming;
    std::vector<std::string> written;
    int closes = 0;

    // Puts this socket under device in place of its real one, which is closed.
    void install(vrel_device_udp_t* device) {
        device->ops->close(&device->socket);
        device->socket.socket = reinterpret_cast<intptr_t>(this);
        device->ops = &kOps;
    }

private:
    static FakeSocket& self(vrel_udp_socket_t* udp) {
        return *reinterpret_cast<FakeSocket*>(udp->socket);
    }

    static int write(vrel_udp_socket_t* udp, const uint8_t* bytes, size_t* count) {
        self(udp).written.emplace_back(reinterpret_cast<const char*>(bytes), *count);
        return VREL_OK;
    }

    static int write_blocks(vrel_udp_socket_t* udp, const vrel_block_t* blocks, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            size_t length = blocks[i].count;
            write(udp, blocks[i].bytes, &length);
        }
        return VREL_OK;
    }

    static int read_within(vrel_udp_socket_t* udp, uint8_t* bytes, size_t* count, int64_t wait_ms) {
        FakeSocket& s = self(udp);
        const int64_t wait = wait_ms > 0 ? wait_ms : 0;
        if (s.incoming.empty() || s.incoming.front().after_ms >= wait) {
            vrel_clock()->sleep_ms(static_cast<uint32_t>(wait));
            if (!s.incoming.empty()) s.incoming.front().after_ms -= wait;
            return VREL_TIMEOUT;
        }
        Datagram next = s.incoming.front();
        s.incoming.pop_front();
        vrel_clock()->sleep_ms(static_cast<uint32_t>(next.after_ms));
        if (next.bytes.size() > *count) return VREL_ERROR;
        std::memcpy(bytes, next.bytes.data(), next.bytes.size());
        *count = next.bytes.size();
        return VREL_OK;
    }

    static int close(vrel_udp_socket_t* udp) {
        ++self(udp).closes;
        return VREL_OK;
    }

    static constexpr vrel_udp_socket_ops kOps = {write, write_blocks, read_within, close};
};

}  // namespace tessik_test

#endif
