/*
 * Reads and writes packet fields at a cursor, testing the remaining room before it touches a byte.
 * The field operators pass through read_value or write_value to read_field or write_field, which
 * leave byte conversion to the field and then advance the cursor. The cursor never passes the end,
 * so capacity() - _cursor cannot wrap. A failed step leaves the cursor in place and does not block
 * later ones, so values from a broken sequence must not be used.
 */
#include "mbuf.h"

#include <cstring>

namespace {

// memwrite and meminsert_start also reject this as a length, so a refused size passed on to them
// writes nothing.
constexpr size_t refused = static_cast<size_t>(-1);

}  // namespace

// The bytes are copied, so the caller's memory may go afterwards. Null data gives an empty block
// whatever len says.
MBuf::MBuf(const unsigned char* data, size_t len, bool read_only)
    : _block(data ? len : 0), _read_only(read_only) {
    if (data && len > 0) std::memcpy(_block.data(), data, len);
}

// A negative size becomes an empty block instead of a huge unsigned one. New bytes are zero.
MBuf::MBuf(int size, bool read_only)
    : _block(size > 0 ? static_cast<size_t>(size) : 0), _read_only(read_only) {}

size_t MBuf::restOfSize(int pos) const {
    if (pos == -1) return capacity() - _cursor;
    if (pos < 0 || static_cast<size_t>(pos) > capacity()) return refused;
    return capacity() - static_cast<size_t>(pos);
}

bool MBuf::mseek(int offset) {
    // Signed 64-bit arithmetic lets a move before the start show as negative: cursor 10 with
    // offset -12 gives -2, which is refused, and the cursor stays at 10.
    const long long target = static_cast<long long>(_cursor) + offset;
    if (target < 0 || static_cast<unsigned long long>(target) > capacity())
        _broken = true;
    else
        _cursor = static_cast<size_t>(target);
    return wasBroken();
}

bool MBuf::tot_seek(int pos) {
    if (pos < 0 || static_cast<size_t>(pos) >= capacity())
        _broken = true;
    else
        _cursor = static_cast<size_t>(pos);
    // Reports the lasting mark, so a valid seek after an earlier failure still returns false.
    return !wasBroken();
}

bool MBuf::read_field(const AHex& field, unsigned int& value) {
    if (capacity() - _cursor < field.width()) {
        _broken = true;
        return false;
    }
    const unsigned char* p = cur_data();
    value = field.read_from(&p);
    _cursor += field.width();
    return true;
}

void MBuf::write_field(const AHex& field, unsigned int value) {
    // Writing to a read-only buffer is ignored without setting the mark, so wasBroken() does not
    // reveal it.
    if (_read_only) return;
    if (capacity() - _cursor < field.width()) {
        _broken = true;
        return;
    }
    unsigned char* p = cur_data();
    field.write_to(&p, value);
    _cursor += field.width();
}

template <class Field>
MBuf& MBuf::read_value(Field& field) {
    // Used only after a successful read; otherwise the field keeps its former value.
    unsigned int value;
    if (read_field(field, value)) field._value = static_cast<decltype(field._value)>(value);
    return *this;
}

template <class Field>
MBuf& MBuf::write_value(const Field& field) {
    write_field(field, field._value);
    return *this;
}

MBuf& MBuf::operator>>(Hex8& field) {
    return read_value(field);
}
MBuf& MBuf::operator>>(Hex16& field) {
    return read_value(field);
}
MBuf& MBuf::operator>>(Hex24& field) {
    return read_value(field);
}
MBuf& MBuf::operator>>(Hex32& field) {
    return read_value(field);
}

MBuf& MBuf::operator>>(HexIDev3& field) {
    // The flag selects the order of the four parts, one order being the exact reverse of the
    // other. The matching operator<< uses the same orders, so a written value reads back
    // unchanged.
    if (field.littleEndian())
        return *this >> field._id >> field._PID >> field._VID >> field._reserve;
    return *this >> field._reserve >> field._VID >> field._PID >> field._id;
}

MBuf& MBuf::operator<<(const Hex8& field) {
    return write_value(field);
}
MBuf& MBuf::operator<<(const Hex16& field) {
    return write_value(field);
}
MBuf& MBuf::operator<<(const Hex24& field) {
    return write_value(field);
}
MBuf& MBuf::operator<<(const Hex32& field) {
    return write_value(field);
}

MBuf& MBuf::operator<<(const HexIDev3& field) {
    if (field.littleEndian())
        return *this << field._id << field._PID << field._VID << field._reserve;
    return *this << field._reserve << field._VID << field._PID << field._id;
}

MBuf& MBuf::operator<<(const MBuf& other) {
    const size_t len = other._cursor;
    if (capacity() - _cursor < len) {
        _broken = true;
        return *this;
    }
    if (len > 0) std::memmove(cur_data(), other._block.data(), len);
    _cursor += len;
    return *this;
}

size_t MBuf::memwrite(const unsigned char* src, size_t len) {
    if (_read_only || len == refused) return 0;
    // Null with length 0 is allowed. Such a write also returns 0, so only wasBroken() tells it
    // from a failure.
    if (capacity() - _cursor < len || (!src && len > 0)) {
        _broken = true;
        return 0;
    }
    if (len > 0) std::memcpy(cur_data(), src, len);
    _cursor += len;
    return len;
}

size_t MBuf::memread(unsigned char* dst, size_t dst_len, size_t len) {
    if (len > dst_len || capacity() - _cursor < len || (!dst && len > 0)) return refused;
    if (len > 0) std::memcpy(dst, cur_data(), len);
    _cursor += len;
    return len;
}

bool MBuf::meminsert_start(const unsigned char* src, size_t len) {
    if (_read_only || len == refused || (!src && len > 0)) return false;
    // Insertion may move the block, so pointers from cur_data() become invalid, and src must not
    // point into it. With the cursor at 4, inserting 2 bytes moves it to 6.
    _block.insert(_block.begin(), src, src + len);
    _cursor += len;
    return true;
}

bool MBuf::meminsert_start(unsigned char a, unsigned char b) {
    const unsigned char front[2] = {a, b};
    return meminsert_start(front, sizeof front);
}

std::vector<unsigned char> MBuf::to_vector(bool rest) const {
    if (rest)
        return std::vector<unsigned char>(_block.begin() + static_cast<std::ptrdiff_t>(_cursor),
                                          _block.end());
    if (_read_only && _cursor == 0) return _block;
    return std::vector<unsigned char>(_block.begin(),
                                      _block.begin() + static_cast<std::ptrdiff_t>(_cursor));
}
