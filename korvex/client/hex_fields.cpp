#include "hex_fields.h"

#include <utility>

AHex& AHex::operator=(AHex&& other) noexcept {
    _little_endian = other._little_endian;
    _width = other._width;
    return *this;
}

unsigned int AHex::read_from(const unsigned char** cursor) const {
    const unsigned char* p = *cursor;
    unsigned int value = 0;
    for (size_t i = 0; i < _width; ++i) {
        // The value is built from its most significant byte, which little-endian order stores
        // last: bytes 34 12 then read as 0x1234.
        const size_t index = littleEndian() ? _width - 1 - i : i;
        value = (value << 8) | p[index];
    }
    *cursor = p + _width;
    return value;
}

void AHex::write_to(unsigned char** cursor, unsigned int value) const {
    unsigned char* p = *cursor;
    for (size_t i = 0; i < _width; ++i) {
        // Step i places the byte of weight 8 * i, so big-endian fills from the end: width 3 and
        // 0x123456 give 12 34 56.
        const size_t index = littleEndian() ? i : _width - 1 - i;
        p[index] = static_cast<unsigned char>(value >> (8 * i));
    }
    *cursor = p + _width;
}

Hex16& Hex16::operator=(unsigned short value) {
    _value = value;
    return *this;
}

Hex32& Hex32::operator=(Hex32&& other) noexcept {
    AHex::operator=(std::move(other));
    _value = other._value;
    return *this;
}

HexIDev3::HexIDev3(const DevId* dev, bool little_endian)
    : AHex(12, little_endian),
      _id(dev ? dev->id() : 0u, little_endian),
      _reserve(dev ? dev->reserve() : 0u, little_endian),
      _PID(dev ? dev->PID() : static_cast<unsigned short>(0), little_endian),
      _VID(dev ? dev->VID() : static_cast<unsigned short>(0), little_endian) {}

DevId HexIDev3::toDevId() const {
    // PID and VID have the same type, so swapping them here would compile unnoticed.
    return DevId(_id, _PID, _VID, _reserve);
}
