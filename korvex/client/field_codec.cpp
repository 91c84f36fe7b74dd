#include "field_codec.h"

namespace {

unsigned int big_endian(const unsigned char* p, size_t width) {
    unsigned int value = 0;
    for (size_t i = 0; i < width; ++i) value = (value << 8) | p[i];
    return value;
}

void append_big_endian(Bytes& out, unsigned int value, size_t width) {
    for (size_t i = width; i > 0; --i)
        out.push_back(static_cast<unsigned char>(value >> (8 * (i - 1))));
}

void append_digits(std::string& text, unsigned int value, size_t digits) {
    static const char* const hex = "0123456789ABCDEF";
    for (size_t i = digits; i > 0; --i) text.push_back(hex[(value >> (4 * (i - 1))) & 0xFu]);
}

}  // namespace

bool FieldReader::word(unsigned int& value) {
    if (left() < WORD_SIZE) return false;
    value = big_endian(data_ + at_, WORD_SIZE);
    at_ += WORD_SIZE;
    return true;
}

bool FieldReader::word_little_endian(unsigned int& value) {
    if (left() < WORD_SIZE) return false;
    const unsigned char* p = data_ + at_;
    value = static_cast<unsigned int>(p[3]) << 24 | static_cast<unsigned int>(p[2]) << 16 |
            static_cast<unsigned int>(p[1]) << 8 | p[0];
    at_ += WORD_SIZE;
    return true;
}

bool FieldReader::identity(DevId& dev) {
    if (left() < IDENTITY_SIZE) return false;
    const unsigned char* p = data_ + at_;
    dev = DevId(big_endian(p + 8, 4), static_cast<unsigned short>(big_endian(p + 6, 2)),
                static_cast<unsigned short>(big_endian(p + 4, 2)), big_endian(p, 4));
    at_ += IDENTITY_SIZE;
    return true;
}

bool FieldReader::skip(size_t count) {
    if (left() < count) return false;
    at_ += count;
    return true;
}

bool FieldReader::take(size_t count, Bytes& out) {
    if (left() < count) return false;
    out.insert(out.end(), data_ + at_, data_ + at_ + count);
    at_ += count;
    return true;
}

FieldWriter& FieldWriter::word(unsigned int value) {
    append_big_endian(out_, value, WORD_SIZE);
    return *this;
}

FieldWriter& FieldWriter::word_little_endian(unsigned int value) {
    for (size_t i = 0; i < WORD_SIZE; ++i)
        out_.push_back(static_cast<unsigned char>(value >> (8 * i)));
    return *this;
}

FieldWriter& FieldWriter::identity(const DevId& dev) {
    append_big_endian(out_, dev.reserve(), 4);
    append_big_endian(out_, dev.VID(), 2);
    append_big_endian(out_, dev.PID(), 2);
    append_big_endian(out_, dev.id(), 4);
    return *this;
}

FieldWriter& FieldWriter::bytes(const unsigned char* data, size_t count) {
    if (count > 0) out_.insert(out_.end(), data, data + count);
    return *this;
}

FieldWriter& FieldWriter::zeros(size_t count) {
    out_.insert(out_.end(), count, static_cast<unsigned char>(0));
    return *this;
}

std::string identity_digits(const DevId& dev) {
    std::string text;
    text.reserve(IDENTITY_DIGITS);
    append_digits(text, dev.reserve(), 8);
    append_digits(text, dev.VID(), 4);
    append_digits(text, dev.PID(), 4);
    append_digits(text, dev.id(), 8);
    return text;
}
