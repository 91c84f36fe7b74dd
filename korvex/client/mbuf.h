// Fixed-capacity byte block with one cursor for building and parsing bridge packets.
//
// No operation throws or grows the block on overflow: a failed read, write or seek sets
// the broken mark, which stays set, and the caller checks it once after a whole sequence.
#ifndef KORVEX_CLIENT_MBUF_H
#define KORVEX_CLIENT_MBUF_H

#include <cstddef>
#include <vector>

#include "hex_fields.h"

class MBuf {
public:
    MBuf(const unsigned char* data, size_t len, bool read_only);
    MBuf(int size, bool read_only);

    operator const unsigned char*() const { return _block.data(); }
    operator unsigned char*() { return _block.data(); }
    unsigned char* cur_data() { return _block.data() + _cursor; }
    const unsigned char* cur_data() const { return _block.data() + _cursor; }

    size_t capacity() const { return _block.size(); }
    size_t realSize() const { return _cursor; }
    bool wasBroken() const { return _broken; }
    bool isReadOnly() const { return _read_only; }
    // Bytes from pos to the end; pos -1 stands for the cursor. (size_t)-1 for a bad pos.
    size_t restOfSize(int pos) const;

    // Relative move; the end of the block is a valid target. Returns wasBroken().
    bool mseek(int offset);
    // Absolute move; the end of the block is refused. Returns !wasBroken().
    bool tot_seek(int pos);

    MBuf& operator>>(Hex8& field);
    MBuf& operator>>(Hex16& field);
    MBuf& operator>>(Hex24& field);
    MBuf& operator>>(Hex32& field);
    MBuf& operator>>(HexIDev3& field);

    MBuf& operator<<(const Hex8& field);
    MBuf& operator<<(const Hex16& field);
    MBuf& operator<<(const Hex24& field);
    MBuf& operator<<(const Hex32& field);
    MBuf& operator<<(const HexIDev3& field);
    // Appends other's bytes up to its cursor, all or nothing.
    MBuf& operator<<(const MBuf& other);

    size_t memwrite(const unsigned char* src, size_t len);
    // Does not set the broken mark when it refuses.
    size_t memread(unsigned char* dst, size_t dst_len, size_t len);

    // The only operations that reallocate: put bytes in front, the cursor stays on its byte.
    bool meminsert_start(const unsigned char* src, size_t len);
    bool meminsert_start(unsigned char a, unsigned char b);

    // rest: from the cursor to the end. Otherwise the bytes before the cursor, or the whole
    // block for a read-only buffer that has not been read yet.
    std::vector<unsigned char> to_vector(bool rest) const;

private:
    bool read_field(const AHex& field, unsigned int& value);
    void write_field(const AHex& field, unsigned int value);
    template <class Field>
    MBuf& read_value(Field& field);
    template <class Field>
    MBuf& write_value(const Field& field);

    std::vector<unsigned char> _block;
    size_t _cursor = 0;
    bool _broken = false;
    bool _read_only;
};

#endif
