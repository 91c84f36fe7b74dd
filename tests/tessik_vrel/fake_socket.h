// A socket for a UDP device that serves scripted datagrams on the runtime's clock: each
// arrives a set time after the previous read began (0: it is already waiting, and the
// receive that takes the one before takes it too), and a read that outlasts its wait
// passes the whole wait on the clock and times out, as the real one would.
#ifndef TESTS_TESSIK_VREL_FAKE_SOCKET_H
#define TESTS_TESSIK_VREL_FAKE_SOCKET_H

#include <algorithm>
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
    int receives = 0;  // calls of read_batch_within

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

    // The first datagram as it comes within the wait; after it those that come at the same
    // moment (0 ms later), as a receive takes what is already queued.
    static int read_batch_within(vrel_udp_socket_t* udp, vrel_udp_datagram_t* datagrams,
                                 size_t count, size_t* taken, int64_t wait_ms) {
        FakeSocket& s = self(udp);
        ++s.receives;
        const int64_t wait = wait_ms > 0 ? wait_ms : 0;
        if (s.incoming.empty() || s.incoming.front().after_ms >= wait) {
            vrel_clock()->sleep_ms(static_cast<uint32_t>(wait));
            if (!s.incoming.empty()) s.incoming.front().after_ms -= wait;
            return VREL_TIMEOUT;
        }
        vrel_clock()->sleep_ms(static_cast<uint32_t>(s.incoming.front().after_ms));
        size_t n = 0;
        do {
            const std::string bytes = s.incoming.front().bytes;
            s.incoming.pop_front();
            std::memcpy(datagrams[n].bytes, bytes.data(),
                        std::min(bytes.size(), datagrams[n].room));
            datagrams[n].length = bytes.size();
            ++n;
        } while (n < count && !s.incoming.empty() && s.incoming.front().after_ms == 0);
        *taken = n;
        return VREL_OK;
    }

    static int close(vrel_udp_socket_t* udp) {
        ++self(udp).closes;
        return VREL_OK;
    }

    static constexpr vrel_udp_socket_ops kOps = {write, write_blocks, read_batch_within, close};
};

}  // namespace tessik_test

#endif
