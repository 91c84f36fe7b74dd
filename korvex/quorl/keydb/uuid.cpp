#include "uuid.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include <cryptopp/osrng.h>

namespace quorl {
namespace {

// 100-nanosecond intervals between 1582-10-15 (the Gregorian reform) and 1970-01-01.
constexpr uint64_t GREGORIAN_TO_UNIX = 0x01B21DD213814000ULL;

struct Generator {
    std::mutex mutex;
    uint64_t last_time = 0;
    uint16_t clock_seq = 0;
    std::array<uint8_t, 6> node{};

    // A random node id with the multicast bit set (RFC 4122, 4.5) instead of an adapter's
    // hardware address: no platform code, and ids do not reveal the machine.
    Generator() {
        CryptoPP::AutoSeededRandomPool pool;
        pool.GenerateBlock(node.data(), node.size());
        node[0] |= 0x01;
        uint8_t seq[2];
        pool.GenerateBlock(seq, sizeof seq);
        clock_seq = static_cast<uint16_t>((seq[0] << 8 | seq[1]) & 0x3FFF);
    }
};

}  // namespace

UUID new_uuid_v1() {
    static Generator generator;
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    uint64_t time =
        static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() / 100) +
        GREGORIAN_TO_UNIX;
    uint16_t clock_seq;
    std::array<uint8_t, 6> node;
    {
        std::lock_guard<std::mutex> lock(generator.mutex);
        // Several ids within one clock tick, or a clock set back, must still differ.
        if (time <= generator.last_time) time = generator.last_time + 1;
        generator.last_time = time;
        clock_seq = generator.clock_seq;
        node = generator.node;
    }
    const uint32_t time_low = static_cast<uint32_t>(time);
    const uint16_t time_mid = static_cast<uint16_t>(time >> 32);
    const uint16_t time_hi = static_cast<uint16_t>(((time >> 48) & 0x0FFF) | 0x1000);
    UUID uuid{};
    uuid[0] = static_cast<uint8_t>(time_low >> 24);
    uuid[1] = static_cast<uint8_t>(time_low >> 16);
    uuid[2] = static_cast<uint8_t>(time_low >> 8);
    uuid[3] = static_cast<uint8_t>(time_low);
    uuid[4] = static_cast<uint8_t>(time_mid >> 8);
    uuid[5] = static_cast<uint8_t>(time_mid);
    uuid[6] = static_cast<uint8_t>(time_hi >> 8);
    uuid[7] = static_cast<uint8_t>(time_hi);
    uuid[8] = static_cast<uint8_t>(((clock_seq >> 8) & 0x3F) | 0x80);
    uuid[9] = static_cast<uint8_t>(clock_seq);
    for (std::size_t i = 0; i < node.size(); ++i) uuid[10 + i] = node[i];
    return uuid;
}

user_id_t uuid_to_uid(const UUID& uuid) {
    user_id_t uid{};
    std::copy(uuid.begin(), uuid.end(), uid.begin());
    return uid;
}

}  // namespace quorl
