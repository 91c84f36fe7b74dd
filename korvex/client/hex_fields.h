// Fixed-width integer fields of bridge packets and the 12-byte device identity field.
#ifndef KORVEX_CLIENT_HEX_FIELDS_H
#define KORVEX_CLIENT_HEX_FIELDS_H

#include <cstddef>

#include "dev_id.h"

// Common part of the packet fields: byte order and width, while each derived class holds the
// value. Its constructors are protected, so it exists only as a base, and MBuf is a friend because
// it moves the bytes.
class AHex {
public:
    virtual ~AHex() = default;
    // The byte loops ask this method and not the member, so an override would decide the order.
    virtual bool littleEndian() const { return _little_endian; }
    size_t width() const { return _width; }

protected:
    friend class MBuf;
    AHex(size_t width, bool little_endian) : _little_endian(little_endian), _width(width) {}
    AHex(const AHex&) = default;
    AHex& operator=(const AHex&) = default;
    AHex& operator=(AHex&& other) noexcept;

    // The cursor must have width() bytes available; the callers (MBuf) check that.
    unsigned int read_from(const unsigned char** cursor) const;
    // The width must be at most 4 here, since a shift by 32 or more is undefined; the 12-byte
    // identity has to go field by field.
    void write_to(unsigned char** cursor, unsigned int value) const;

    bool _little_endian;
    size_t _width;
};

class Hex8 : public AHex {
public:
    Hex8(unsigned char value = 0) : AHex(1, false), _value(value) {}
    operator unsigned char() const { return _value; }

private:
    friend class MBuf;
    unsigned char _value;
};

class Hex16 : public AHex {
public:
    Hex16(unsigned short value = 0, bool little_endian = false)
        : AHex(2, little_endian), _value(value) {}
    Hex16(const Hex16&) = default;
    Hex16& operator=(const Hex16&) = default;
    // Replaces the value only; the byte order stays.
    Hex16& operator=(unsigned short value);
    operator unsigned short() const { return _value; }

private:
    friend class MBuf;
    unsigned short _value;
};

// Three bytes held in a 32-bit word. No constructor takes a value, so a new object is 0 until MBuf
// fills it.
class Hex24 : public AHex {
public:
    Hex24() : AHex(3, false) {}
    operator unsigned int() const { return _value; }

private:
    friend class MBuf;
    unsigned int _value = 0;
};

class Hex32 : public AHex {
public:
    Hex32(unsigned int value = 0, bool little_endian = false)
        : AHex(4, little_endian), _value(value) {}
    Hex32(const Hex32&) = default;
    Hex32& operator=(const Hex32&) = default;
    Hex32& operator=(Hex32&& other) noexcept;
    operator unsigned int() const { return _value; }

private:
    friend class MBuf;
    unsigned int _value;
};

// The 12 bytes are four sub-fields built with one common byte order. The members below do not
// stand in packet order, which is reserve, VID, PID, id.
class HexIDev3 : public AHex {
public:
    explicit HexIDev3(const DevId* dev = nullptr, bool little_endian = false);
    bool littleEndian() const override { return _little_endian; }
    DevId toDevId() const;

private:
    friend class MBuf;
    Hex32 _id;
    Hex32 _reserve;
    Hex16 _PID;
    Hex16 _VID;
};

#endif
