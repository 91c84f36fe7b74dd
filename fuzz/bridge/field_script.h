// Field codec operations decoded from a fuzz input, run on the real writer or reader and
// on a plain model of it (bytes and cursor); any difference aborts the run.
#ifndef FUZZ_BRIDGE_FIELD_SCRIPT_H
#define FUZZ_BRIDGE_FIELD_SCRIPT_H

#include <cstdint>
#include <vector>

#include "byte_reader.h"
#include "field_codec.h"

namespace fuzz {

// Builds a packet. step() decodes one operation and returns false for the stop code.
class CheckedWriter {
public:
    bool step(ByteReader& in);
    const Bytes& packet() const { return packet_; }

private:
    void append(unsigned int value, size_t width, bool little_endian);
    void check() const;

    Bytes packet_;
    Bytes model_;
};

// Reads a packet back.
class CheckedReader {
public:
    explicit CheckedReader(const Bytes& packet) : packet_(packet), reader_(packet_) {}
    bool step(ByteReader& in);

private:
    // The model's big-endian or little-endian value of width bytes at the cursor.
    unsigned int value_at(size_t width, bool little_endian) const;
    void check() const;

    const Bytes packet_;
    FieldReader reader_;
    size_t cursor_ = 0;
};

}  // namespace fuzz

#endif
