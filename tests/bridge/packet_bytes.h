// Writing expected packets in tests: big-endian words, raw bytes and identities.
#ifndef TESTS_BRIDGE_PACKET_BYTES_H
#define TESTS_BRIDGE_PACKET_BYTES_H

#include <initializer_list>
#include <string>
#include <vector>

#include "dev_id.h"

using Bytes = std::vector<unsigned char>;

inline Bytes words(std::initializer_list<unsigned int> values) {
    Bytes out;
    for (unsigned int v : values)
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<unsigned char>(v >> shift));
    return out;
}

inline Bytes identity(const DevId& dev) {
    Bytes out = words({dev.reserve()});
    out.push_back(static_cast<unsigned char>(dev.VID() >> 8));
    out.push_back(static_cast<unsigned char>(dev.VID()));
    out.push_back(static_cast<unsigned char>(dev.PID() >> 8));
    out.push_back(static_cast<unsigned char>(dev.PID()));
    Bytes id = words({dev.id()});
    out.insert(out.end(), id.begin(), id.end());
    return out;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

inline Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// The 24-byte header of versions 1 and 2, and the 32-byte header of version 3.
constexpr std::size_t kShortHeader = 24;
constexpr std::size_t kLongHeader = 32;
constexpr std::size_t kWord = 4;
// Protocol 1's enumerate reply: 16 header bytes, then 180 bytes a device.
constexpr std::size_t kV1EnumHeader = 16;
constexpr std::size_t kV1EnumRecord = 180;
// Protocol 3's identity field.
constexpr std::size_t kIdentity = 12;

inline Bytes short_header(unsigned int version, unsigned int type, unsigned int number) {
    return words({version, type, 0, number, 0, 0});
}

inline Bytes long_header(unsigned int type, const DevId& dev, unsigned int word3 = 0) {
    return cat({words({3, type, word3}), identity(dev), words({0, 0})});
}

#endif
