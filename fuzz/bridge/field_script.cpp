/*
 * Plays one fuzz-chosen codec operation per step() on the real FieldWriter or FieldReader and
 * repeats its effect on a model built with plain shifts and indexing. The writer appends the same
 * field to packet_ and to model_, then compares the two whole. The reader predicts success from
 * the bytes left, compares the decoded value with its own, and moves cursor_ only after a
 * successful read. An exhausted input yields code 0, a word operation and not STOP, so the caller
 * has to bound its loop itself.
 */
#include "field_script.h"

#include "expect.h"

namespace fuzz {

namespace {

enum Op : uint8_t { WORD, IDENTITY, BYTES, ZEROS, OP_COUNT };
enum ReadOp : uint8_t { READ_WORD, READ_IDENTITY, SKIP, TAKE, READ_OP_COUNT };
// Tested before the modulo: 0xFF % 4 is 3 and would otherwise select the last operation.
constexpr uint8_t STOP = 0xFF;

}  // namespace

void CheckedWriter::append(unsigned int value, size_t width, bool little_endian) {
    for (size_t i = 0; i < width; ++i) {
        // Big-endian takes the highest byte first: 0x01020304 at width 4 shifts by 24, 16, 8, 0
        // and appends 01 02 03 04.
        const size_t shift = little_endian ? i : width - 1 - i;
        model_.push_back(static_cast<uint8_t>(value >> (8 * shift)));
    }
}

bool CheckedWriter::step(ByteReader& in) {
    const uint8_t code = in.u8();
    if (code == STOP) return false;
    FieldWriter out(packet_);
    switch (code % OP_COUNT) {
        case WORD: {
            const bool little_endian = in.u8() & 1;
            const uint32_t value = in.u32();
            if (little_endian)
                out.word_little_endian(value);
            else
                out.word(value);
            append(value, 4, little_endian);
            break;
        }
        case IDENTITY: {
            const uint32_t id = in.u32(), reserve = in.u32();
            const uint16_t pid = in.u16(), vid = in.u16();
            out.identity(DevId(id, pid, vid, reserve));
            // The wire order differs from the constructor's: DevId(1, 2, 3, 4) becomes 00000004
            // 0003 0002 00000001, twelve bytes, all big-endian.
            append(reserve, 4, false);
            append(vid, 2, false);
            append(pid, 2, false);
            append(id, 4, false);
            break;
        }
        case BYTES: {
            // Near the end of the input data may be shorter than its length byte says, so the
            // model follows data itself.
            const Bytes data = in.bytes(in.u8());
            out.bytes(data);
            model_.insert(model_.end(), data.begin(), data.end());
            break;
        }
        default: {
            const uint8_t count = in.u8();
            out.zeros(count);
            model_.insert(model_.end(), count, 0);
            break;
        }
    }
    check();
    return true;
}

void CheckedWriter::check() const {
    FUZZ_EXPECT(packet_ == model_);
}

// Does no bounds check: callers first make sure that width bytes remain at cursor_. Bytes 01 02 03
// 04 read little-endian start at index 3 and give 0x04030201.
unsigned int CheckedReader::value_at(size_t width, bool little_endian) const {
    unsigned int value = 0;
    for (size_t i = 0; i < width; ++i) {
        const size_t index = little_endian ? width - 1 - i : i;
        value = value << 8 | packet_[cursor_ + index];
    }
    return value;
}

bool CheckedReader::step(ByteReader& in) {
    const uint8_t code = in.u8();
    if (code == STOP) return false;
    // Cannot wrap, because cursor_ advances only by a count already proved to fit.
    const size_t left = packet_.size() - cursor_;
    switch (code % READ_OP_COUNT) {
        case READ_WORD: {
            const bool little_endian = in.u8() & 1;
            // A marker value, to show that a failed read leaves the caller's variable untouched.
            unsigned int value = 0xA5A5A5A5u;
            const bool ok = little_endian ? reader_.word_little_endian(value) : reader_.word(value);
            FUZZ_EXPECT(ok == (left >= 4));
            if (ok) {
                FUZZ_EXPECT(value == value_at(4, little_endian));
                cursor_ += 4;
            } else {
                FUZZ_EXPECT(value == 0xA5A5A5A5u);
            }
            break;
        }
        case READ_IDENTITY: {
            DevId dev(1, 2, 3, 4);
            const bool ok = reader_.identity(dev);
            FUZZ_EXPECT(ok == (left >= IDENTITY_SIZE));
            if (ok) {
                const unsigned int reserve = value_at(4, false);
                cursor_ += 4;
                const unsigned int vid = value_at(2, false);
                cursor_ += 2;
                const unsigned int pid = value_at(2, false);
                cursor_ += 2;
                const unsigned int id = value_at(4, false);
                cursor_ += 4;
                FUZZ_EXPECT(dev == DevId(id, static_cast<unsigned short>(pid),
                                         static_cast<unsigned short>(vid), reserve));
            } else {
                FUZZ_EXPECT(dev == DevId(1, 2, 3, 4));
            }
            break;
        }
        case SKIP: {
            const size_t count = in.u16();
            const bool ok = reader_.skip(count);
            // A count of zero must succeed even at the end of the packet.
            FUZZ_EXPECT(ok == (left >= count));
            if (ok) cursor_ += count;
            break;
        }
        default: {
            const size_t count = in.u16();
            // The seed byte shows that take() appends: success gives count + 1 bytes, failure
            // leaves just the seed.
            Bytes taken = {0xEE};
            const bool ok = reader_.take(count, taken);
            FUZZ_EXPECT(ok == (left >= count));
            if (ok) {
                FUZZ_EXPECT(
                    taken.size() == count + 1 &&
                    Bytes(taken.begin() + 1, taken.end()) ==
                        Bytes(packet_.begin() + static_cast<std::ptrdiff_t>(cursor_),
                              packet_.begin() + static_cast<std::ptrdiff_t>(cursor_ + count)));
                cursor_ += count;
            } else {
                FUZZ_EXPECT(taken == Bytes{0xEE});
            }
            break;
        }
    }
    // Runs after failures too, so a refused read that still moved the reader is caught here.
    check();
    return true;
}

void CheckedReader::check() const {
    FUZZ_EXPECT(reader_.left() == packet_.size() - cursor_);
    FUZZ_EXPECT(reader_.rest() ==
                Bytes(packet_.begin() + static_cast<std::ptrdiff_t>(cursor_), packet_.end()));
}

}  // namespace fuzz
