// An in-memory port for the framing: it records what is written and serves scripted
// reads, so each rule of the protocol can be tried byte for byte and without waiting.
#ifndef TESTS_TESSIK_VREL_FAKE_PORT_H
#define TESTS_TESSIK_VREL_FAKE_PORT_H

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>

#include "vrel/clock.h"
#include "vrel/framing.h"
#include "vrel/vrel.h"

namespace tessik_test {

struct FakePort {
    std::string written;
    // Each entry is served by reads until used up; an empty entry is one read of silence.
    // With no entries left every read is silent and takes silent_read_ms, as a real port's
    // read timeout would: a fake that answered at once would spin through the whole
    // receive budget and pile up millions of log lines.
    std::deque<std::string> reads;
    bool answer_sync = true;  // 64 written zeroes put one zero byte first in line
    int write_result = VREL_OK;
    size_t write_limit = 1 << 20;  // bytes taken per write
    int read_result = VREL_OK;
    int flush_result = VREL_OK;
    int flushes = 0;
    int silent_read_ms = 50;
    int ms_per_read = 0;  // time each read that brings bytes takes

    vrel_port_t port() { return {&kOps, this}; }

    std::string sync_zeroes() const { return std::string(VREL_SYNC_ZEROES, '\0'); }

private:
    static FakePort& self(void* port) { return *static_cast<FakePort*>(port); }

    static int write(void* port, const uint8_t* bytes, size_t* count) {
        FakePort& p = self(port);
        if (p.write_result != VREL_OK) return p.write_result;
        *count = std::min(*count, p.write_limit);
        std::string block(reinterpret_cast<const char*>(bytes), *count);
        p.written += block;
        if (p.answer_sync && block == p.sync_zeroes()) p.reads.push_front(std::string(1, '\0'));
        return VREL_OK;
    }

    static int read(void* port, uint8_t* bytes, size_t* count) {
        FakePort& p = self(port);
        if (p.read_result != VREL_OK) return p.read_result;
        // Through the runtime's clock, so that under a fake one no time really passes.
        if (p.reads.empty()) {
            vrel_clock()->sleep_ms(static_cast<uint32_t>(p.silent_read_ms));
            *count = 0;
            return VREL_OK;
        }
        if (p.ms_per_read > 0) vrel_clock()->sleep_ms(static_cast<uint32_t>(p.ms_per_read));
        std::string& next = p.reads.front();
        size_t n = std::min(*count, next.size());
        std::memcpy(bytes, next.data(), n);
        next.erase(0, n);
        if (next.empty()) p.reads.pop_front();
        *count = n;
        return VREL_OK;
    }

    static int flush(void* port) {
        ++self(port).flushes;
        return self(port).flush_result;
    }

    static int close(void*) { return VREL_OK; }

    static constexpr vrel_port_ops kOps = {write,  read, flush, close, "receive: zerosync failed.",
                                           nullptr};
};

}  // namespace tessik_test

#endif
