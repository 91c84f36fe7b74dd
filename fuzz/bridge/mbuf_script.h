// MBuf operations decoded from a fuzz input, run on a real buffer and on a plain model of
// it (bytes, cursor, broken mark, read-only flag); any difference aborts the run.
#ifndef FUZZ_BRIDGE_MBUF_SCRIPT_H
#define FUZZ_BRIDGE_MBUF_SCRIPT_H

#include <cstdint>
#include <vector>

#include "byte_reader.h"
#include "mbuf.h"

namespace fuzz {

class CheckedMBuf {
public:
    // A writable block of size zero bytes.
    explicit CheckedMBuf(int size);
    // A copy of bytes.
    CheckedMBuf(const std::vector<uint8_t>& bytes, bool read_only);

    // Decodes one operation from in and runs it on both; returns false for the stop code.
    bool step(ByteReader& in);

    const MBuf& buffer() const { return buf_; }

private:
    void write_field(unsigned int value, size_t width, bool little_endian);
    bool read_field(size_t width, bool little_endian, unsigned int& value);
    void write_identity(const DevId* dev, bool little_endian);
    DevId read_identity(const DevId& before, bool little_endian);
    void check() const;

    MBuf buf_;
    std::vector<uint8_t> block_;
    size_t cursor_ = 0;
    bool broken_ = false;
    bool read_only_;
};

}  // namespace fuzz

#endif
