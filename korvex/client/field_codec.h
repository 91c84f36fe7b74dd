// The fields of bridge packets: 32-bit words (big-endian, or little-endian where version 1
// lists devices), the 12-byte device identity, raw bytes, and the identity as text.
//
// Every read and skip says true when it succeeded; one that fails leaves the cursor and the
// output where they were, so the caller answers the first shortage with its own code.
#ifndef KORVEX_CLIENT_FIELD_CODEC_H
#define KORVEX_CLIENT_FIELD_CODEC_H

#include <cstddef>
#include <string>
#include <vector>

#include "dev_id.h"

using Bytes = std::vector<unsigned char>;

constexpr size_t WORD_SIZE = 4;
constexpr size_t IDENTITY_SIZE = 12;
// Digits of an identity as text: reserve, VID, PID and id in upper-case hexadecimal.
constexpr size_t IDENTITY_DIGITS = 24;

class FieldReader {
public:
    FieldReader(const unsigned char* data, size_t size) : data_(data), size_(size) {}
    explicit FieldReader(const Bytes& bytes) : FieldReader(bytes.data(), bytes.size()) {}

    bool word(unsigned int& value);
    bool word_little_endian(unsigned int& value);
    // reserve, VID, PID, id, each big-endian.
    bool identity(DevId& dev);
    bool skip(size_t count);
    // Appends count bytes to out.
    bool take(size_t count, Bytes& out);

    size_t left() const { return size_ - at_; }
    // The bytes from the cursor to the end; the cursor stays.
    Bytes rest() const { return Bytes(data_ + at_, data_ + size_); }

private:
    const unsigned char* data_;
    size_t size_;
    size_t at_ = 0;
};

class FieldWriter {
public:
    explicit FieldWriter(Bytes& out) : out_(out) {}

    FieldWriter& word(unsigned int value);
    FieldWriter& word_little_endian(unsigned int value);
    FieldWriter& identity(const DevId& dev);
    FieldWriter& bytes(const unsigned char* data, size_t count);
    FieldWriter& bytes(const Bytes& data) { return bytes(data.data(), data.size()); }
    FieldWriter& zeros(size_t count);

private:
    Bytes& out_;
};

// The identity's 24 digits, the form URIs, logs and settings show.
std::string identity_digits(const DevId& dev);

#endif
