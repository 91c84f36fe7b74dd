// Takes a fuzz input apart into the numbers and byte strings that drive a target. Past the
// end it yields zeros and empty strings, so every input decodes to some script.
#ifndef FUZZ_COMMON_BYTE_READER_H
#define FUZZ_COMMON_BYTE_READER_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzz {

class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool empty() const { return pos_ == size_; }
    size_t left() const { return size_ - pos_; }

    uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
    // Little-endian; each part read in its own statement, so the order is fixed.
    uint16_t u16() {
        const uint16_t low = u8();
        return static_cast<uint16_t>(low | u8() << 8);
    }
    uint32_t u32() {
        const uint32_t low = u16();
        return low | static_cast<uint32_t>(u16()) << 16;
    }

    // Up to n bytes, fewer at the end of the input.
    std::vector<uint8_t> bytes(size_t n) {
        const size_t take = std::min(n, left());
        std::vector<uint8_t> out(data_ + pos_, data_ + pos_ + take);
        pos_ += take;
        return out;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

}  // namespace fuzz

#endif
