/*
 * Each step takes an operation byte and a byte-order byte from the input, runs the operation on
 * the real buffer, and repeats its effect on the model with plain vector and cursor arithmetic.
 * Results are compared on the spot, and check() then compares the whole state, so a difference
 * shows at the operation that caused it. The model keeps cursor_ at or below block_.size(), which
 * is why the subtraction giving the room left cannot wrap. Once set, broken_ is never cleared, yet
 * later operations still run and may succeed.
 */
#include "expect.h"
#include "mbuf_script.h"

#include <cstdlib>
#include <cstring>

namespace fuzz {

namespace {

// Serves both as the result expected from a refused memread or restOfSize and as an impossible
// length to pass in.
constexpr size_t refused = static_cast<size_t>(-1);

// The order is the script encoding: the operation byte is taken modulo OP_COUNT, here 16, so 0, 16
// and 32 all mean WRITE_HEX8. Adding or moving an entry changes what saved inputs do.
enum Op : uint8_t {
    WRITE_HEX8,
    WRITE_HEX16,
    WRITE_HEX24,
    WRITE_HEX32,
    WRITE_IDENTITY,
    MEMWRITE,
    MEMWRITE_REFUSED,
    MSEEK,
    TOT_SEEK,
    INSERT_BYTES,
    INSERT_PAIR,
    APPEND_BUFFER,
    READ_FIELD,
    READ_IDENTITY,
    MEMREAD,
    OBSERVE,
    OP_COUNT
};
// Must be tested before the modulo, since 255 % 16 is 15 and would run OBSERVE.
constexpr uint8_t STOP = 0xFF;

}  // namespace

// A size of zero or less is modelled as an empty block. The model starts as zeros and check()
// compares every byte, so the real block must start zeroed too.
CheckedMBuf::CheckedMBuf(int size)
    : buf_(size, false), block_(size > 0 ? static_cast<size_t>(size) : 0), read_only_(false) {}

CheckedMBuf::CheckedMBuf(const std::vector<uint8_t>& bytes, bool read_only)
    : buf_(bytes.data(), bytes.size(), read_only), block_(bytes), read_only_(read_only) {}

// A read-only buffer ignores the write without becoming broken. A write that does not fit marks it
// broken and stores nothing, not even the bytes that had room. For 0x1234 and width 2, big-endian
// stores 12 34 and little-endian 34 12.
void CheckedMBuf::write_field(unsigned int value, size_t width, bool little_endian) {
    if (read_only_) return;
    if (block_.size() - cursor_ < width) {
        broken_ = true;
        return;
    }
    for (size_t i = 0; i < width; ++i) {
        const size_t shift = little_endian ? i : width - 1 - i;
        block_[cursor_ + i] = static_cast<uint8_t>(value >> (8 * shift));
    }
    cursor_ += width;
}

// On refusal value keeps what the caller put in, which is how callers model a field that a failed
// read leaves alone. Bytes are taken from the most significant down: little-endian 34 12 reads
// index 1 first, giving 0x12, then 0x1234.
bool CheckedMBuf::read_field(size_t width, bool little_endian, unsigned int& value) {
    if (block_.size() - cursor_ < width) {
        broken_ = true;
        return false;
    }
    value = 0;
    for (size_t i = 0; i < width; ++i) {
        const size_t index = little_endian ? width - 1 - i : i;
        value = value << 8 | block_[cursor_ + index];
    }
    cursor_ += width;
    return true;
}

// Twelve bytes either way, and the big-endian form is the little-endian one reversed byte for
// byte. The parts are written separately, so a refused one does not stop a narrower one after it:
// with 3 bytes left, little-endian refuses the id, stores the PID and refuses the rest.
void CheckedMBuf::write_identity(const DevId* dev, bool little_endian) {
    const DevId d = dev ? *dev : DevId();
    if (little_endian) {
        write_field(d.id(), 4, true);
        write_field(d.PID(), 2, true);
        write_field(d.VID(), 2, true);
        write_field(d.reserve(), 4, true);
    } else {
        write_field(d.reserve(), 4, false);
        write_field(d.VID(), 2, false);
        write_field(d.PID(), 2, false);
        write_field(d.id(), 4, false);
    }
}

// Parts that cannot be read keep their value from before. With 7 bytes left, little-endian takes
// the id and PID, then refuses the VID and reserve with one byte remaining.
DevId CheckedMBuf::read_identity(const DevId& before, bool little_endian) {
    unsigned int id = before.id(), pid = before.PID(), vid = before.VID(),
                 reserve = before.reserve();
    // Each sub-field on its own: a short buffer takes some and refuses the rest.
    if (little_endian) {
        read_field(4, true, id);
        read_field(2, true, pid);
        read_field(2, true, vid);
        read_field(4, true, reserve);
    } else {
        read_field(4, false, reserve);
        read_field(2, false, vid);
        read_field(2, false, pid);
        read_field(4, false, id);
    }
    return DevId(id, static_cast<unsigned short>(pid), static_cast<unsigned short>(vid), reserve);
}

void CheckedMBuf::check() const {
    FUZZ_EXPECT(buf_.capacity() == block_.size());
    FUZZ_EXPECT(buf_.realSize() == cursor_);
    FUZZ_EXPECT(buf_.wasBroken() == broken_);
    FUZZ_EXPECT(buf_.isReadOnly() == read_only_);
    // The whole block is compared, not just the part up to the cursor, so a write that strays
    // elsewhere in it is noticed. An empty block is skipped because its pointers may be null.
    FUZZ_EXPECT(block_.empty() || std::memcmp(static_cast<const unsigned char*>(buf_),
                                              block_.data(), block_.size()) == 0);
}

// An exhausted input reads as zeros, which decode to WRITE_HEX8 and not to the stop code, so the
// caller has to test for the end of the input itself.
bool CheckedMBuf::step(ByteReader& in) {
    const uint8_t code = in.u8();
    if (code == STOP) return false;
    // Drawn for every operation, even those that ignore it, so operands start at the same offset
    // whatever the operation.
    const bool little_endian = in.u8() & 1;
    switch (static_cast<Op>(code % OP_COUNT)) {
        case WRITE_HEX8: {
            const uint8_t v = in.u8();
            buf_ << Hex8(v);
            write_field(v, 1, false);
            break;
        }
        case WRITE_HEX16: {
            const uint16_t v = in.u16();
            buf_ << Hex16(v, little_endian);
            write_field(v, 2, little_endian);
            break;
        }
        case WRITE_HEX24:
            // A Hex24 has no value of its own to write: three zero bytes.
            buf_ << Hex24();
            write_field(0, 3, false);
            break;
        case WRITE_HEX32: {
            const uint32_t v = in.u32();
            buf_ << Hex32(v, little_endian);
            write_field(v, 4, little_endian);
            break;
        }
        case WRITE_IDENTITY: {
            const uint32_t id = in.u32(), reserve = in.u32();
            const uint16_t pid = in.u16(), vid = in.u16();
            const DevId dev(id, pid, vid, reserve);
            const bool none = id == 0;  // the null-device form as well
            buf_ << HexIDev3(none ? nullptr : &dev, little_endian);
            write_identity(none ? nullptr : &dev, little_endian);
            break;
        }
        case MEMWRITE: {
            const std::vector<uint8_t> src = in.bytes(in.u8());
            const size_t written = buf_.memwrite(src.data(), src.size());
            // Stays 0 both for a read-only buffer and for a write that does not fit; only the
            // latter also sets broken_.
            size_t model = 0;
            if (!read_only_) {
                if (block_.size() - cursor_ < src.size()) {
                    broken_ = true;
                } else {
                    std::copy(src.begin(), src.end(),
                              block_.begin() + static_cast<std::ptrdiff_t>(cursor_));
                    cursor_ += src.size();
                    model = src.size();
                }
            }
            FUZZ_EXPECT(written == model);
            break;
        }
        case MEMWRITE_REFUSED: {
            const uint8_t byte = 0;
            // Added to a cursor of 1 this length wraps to 0 and would seem to fit. The model is
            // left alone, so the refusal must not set the broken mark either.
            FUZZ_EXPECT(buf_.memwrite(&byte, refused) == 0);
            break;
        }
        case MSEEK: {
            const int offset = static_cast<int16_t>(in.u16());
            const bool result = buf_.mseek(offset);
            // Signed and wider than the cursor, so that a seek before the start shows as negative:
            // cursor 2 with offset -3 gives -1.
            const long long target = static_cast<long long>(cursor_) + offset;
            if (target < 0 || static_cast<size_t>(target) > block_.size())
                broken_ = true;
            else
                cursor_ = static_cast<size_t>(target);
            // mseek returns the broken state, the reverse of tot_seek. After an earlier failure it
            // returns true even for a seek that moves the cursor.
            FUZZ_EXPECT(result == broken_);
            break;
        }
        case TOT_SEEK: {
            const int pos = static_cast<int16_t>(in.u16());
            const bool result = buf_.tot_seek(pos);
            // Unlike mseek, the end itself is refused: in a block of 4, position 4 fails here but
            // can be reached by mseek. An empty block refuses even 0.
            if (pos < 0 || static_cast<size_t>(pos) >= block_.size())
                broken_ = true;
            else
                cursor_ = static_cast<size_t>(pos);
            FUZZ_EXPECT(result == !broken_);
            break;
        }
        case INSERT_BYTES: {
            const std::vector<uint8_t> src = in.bytes(in.u8());
            const bool result = buf_.meminsert_start(src.data(), src.size());
            FUZZ_EXPECT(result == !read_only_);
            // The block grows, and the cursor moves along to stay on the same byte. A read-only
            // buffer refuses without being marked broken.
            if (!read_only_) {
                block_.insert(block_.begin(), src.begin(), src.end());
                cursor_ += src.size();
            }
            break;
        }
        case INSERT_PAIR: {
            const uint8_t a = in.u8(), b = in.u8();
            const bool result = buf_.meminsert_start(a, b);
            FUZZ_EXPECT(result == !read_only_);
            if (!read_only_) {
                block_.insert(block_.begin(), {a, b});
                cursor_ += 2;
            }
            break;
        }
        case APPEND_BUFFER: {
            const std::vector<uint8_t> src = in.bytes(in.u8());
            // Eight bytes larger than its content, so that appending the capacity instead of the
            // written part would show.
            MBuf other(static_cast<int>(src.size()) + 8, false);
            other.memwrite(src.data(), src.size());
            buf_ << other;
            // The read-only flag is not consulted here.
            if (block_.size() - cursor_ < src.size()) {
                broken_ = true;
            } else {
                std::copy(src.begin(), src.end(),
                          block_.begin() + static_cast<std::ptrdiff_t>(cursor_));
                cursor_ += src.size();
            }
            break;
        }
        case READ_FIELD: {
            const uint32_t before = in.u32();
            // What the field holds before the read, and must still hold if the read is refused.
            unsigned int model = before;
            switch (in.u8() % 4) {
                case 0: {
                    Hex8 field(static_cast<uint8_t>(before));
                    buf_ >> field;
                    // The field kept only its low byte, so the model is cut down likewise:
                    // 0x12345678 becomes 0x78.
                    model = static_cast<uint8_t>(model);
                    read_field(1, false, model);
                    FUZZ_EXPECT(static_cast<unsigned char>(field) == model);
                    break;
                }
                case 1: {
                    Hex16 field(static_cast<uint16_t>(before), little_endian);
                    buf_ >> field;
                    model = static_cast<uint16_t>(model);
                    read_field(2, little_endian, model);
                    FUZZ_EXPECT(static_cast<unsigned short>(field) == model);
                    break;
                }
                case 2: {
                    Hex24 field;
                    buf_ >> field;
                    model = 0;
                    read_field(3, false, model);
                    FUZZ_EXPECT(static_cast<unsigned int>(field) == model);
                    break;
                }
                default: {
                    Hex32 field(before, little_endian);
                    buf_ >> field;
                    read_field(4, little_endian, model);
                    FUZZ_EXPECT(static_cast<unsigned int>(field) == model);
                    break;
                }
            }
            break;
        }
        case READ_IDENTITY: {
            const uint32_t id = in.u32();
            const uint16_t pid = in.u16();
            // The fixed VID and reserve are not zero, so a refused read that cleared them would be
            // seen.
            const DevId before(id, pid, 0x5AA5, 0xA55A5AA5u);
            HexIDev3 field(&before, little_endian);
            buf_ >> field;
            FUZZ_EXPECT(field.toDevId() == read_identity(before, little_endian));
            break;
        }
        case MEMREAD: {
            const size_t dst_len = in.u8(), len = in.u8();
            // One byte more than memread is told about, as a guard; it also keeps the pointer
            // valid when dst_len is 0.
            std::vector<uint8_t> dst(dst_len + 1, 0xEE);
            const size_t result = buf_.memread(dst.data(), dst_len, len);
            // Too small a destination is refused even when the block has the bytes. Neither
            // refusal sets broken_, unlike a failed field read.
            if (len > dst_len || block_.size() - cursor_ < len) {
                FUZZ_EXPECT(result == refused);
            } else {
                FUZZ_EXPECT(result == len);
                FUZZ_EXPECT(std::equal(dst.begin(), dst.begin() + static_cast<std::ptrdiff_t>(len),
                                       block_.begin() + static_cast<std::ptrdiff_t>(cursor_)));
                cursor_ += len;
            }
            FUZZ_EXPECT(dst[dst_len] == 0xEE);  // nothing beyond what the caller offered
            break;
        }
        case OBSERVE: {
            const int pos = static_cast<int16_t>(in.u16());
            size_t rest = refused;
            // Position -1 stands for the cursor; other negatives and positions past the end are
            // refused. With size 10 and cursor 4, -1 gives 6, 10 gives 0, and 11 and -2 give
            // refused.
            if (pos == -1)
                rest = block_.size() - cursor_;
            else if (pos >= 0 && static_cast<size_t>(pos) <= block_.size())
                rest = block_.size() - static_cast<size_t>(pos);
            FUZZ_EXPECT(buf_.restOfSize(pos) == rest);
            FUZZ_EXPECT(buf_.cur_data() == static_cast<const unsigned char*>(buf_) + cursor_);
            const auto at = block_.begin() + static_cast<std::ptrdiff_t>(cursor_);
            FUZZ_EXPECT(buf_.to_vector(true) == std::vector<uint8_t>(at, block_.end()));
            // The part before the cursor, except that a read-only buffer still at its start yields
            // the whole block.
            const std::vector<uint8_t> head =
                read_only_ && cursor_ == 0 ? block_ : std::vector<uint8_t>(block_.begin(), at);
            FUZZ_EXPECT(buf_.to_vector(false) == head);
            break;
        }
        case OP_COUNT:
            break;
    }
    check();
    return true;
}

}  // namespace fuzz
