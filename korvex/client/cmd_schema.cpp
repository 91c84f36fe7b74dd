/*
 * Interprets template letters in two directions: writing a packet from given words, and checking
 * received bytes against a layout. A table lookup picks the entry by packet type; the length pass
 * then sizes the buffer and decides whether the template can be written at all. Matching walks the
 * letters with the read cursor of an MBuf and accepts more of them than the generator, because l
 * and x describe data of variable length.
 */
#include "cmd_schema.h"

#include "mbuf.h"

namespace {

constexpr unsigned int not_generated = 0xFFFFFFFFu;
constexpr size_t word_size = 4;
constexpr size_t identity_size = 12;

}  // namespace

const _sm_t* _sm_t::get_schema(unsigned int type, const _sm_t* table) {
    if (!table) return nullptr;
    // An unknown type ends the walk at the entry with the null schema. That entry is returned like
    // any other, and its methods then give no length, no packet and no match. A table without it
    // would be read past its end.
    for (; table->schema; ++table)
        if (table->pckt_type == type) return table;
    return table;
}

unsigned int _sm_t::get_plain_command_length() const {
    if (!schema) return not_generated;
    unsigned int length = 0;
    for (const char* letter = schema; *letter; ++letter) {
        switch (*letter) {
            case '_':
                break;
            case 'v':
            case 'p':
            case '0':
            case 'd':
            case 'b':
            case 'u':
                length += word_size;
                break;
            case 'I':
                length += identity_size;
                break;
            default:
                // A letter without a fixed size, such as l or x, makes the whole template
                // impossible to generate. By contrast "vp0d" gives 4 * 4 = 16 bytes and "vpI"
                // gives 4 + 4 + 12 = 20.
                return not_generated;
        }
    }
    return length;
}

std::vector<unsigned char> _sm_t::gen_plain_command(unsigned int version, const DevId& dev,
                                                    unsigned int b, unsigned int u) const {
    const unsigned int length = get_plain_command_length();
    // Covers the null schema too, so the loop below can dereference it. Its cases must stay in
    // step with the length pass, or the buffer would no longer fit the fields.
    if (length == not_generated) return {};
    MBuf packet(static_cast<int>(length), false);
    for (const char* letter = schema; *letter; ++letter) {
        switch (*letter) {
            case 'v':
                packet << Hex32(version);
                break;
            case 'p':
                packet << Hex32(pckt_type);
                break;
            case '0':
                packet << Hex32(0u);
                break;
            case 'd':
                packet << Hex32(dev.id());
                break;
            case 'b':
                packet << Hex32(b);
                break;
            case 'u':
                packet << Hex32(u);
                break;
            case 'I':
                packet << HexIDev3(&dev, false);
                break;
            default:
                break;
        }
    }
    return packet.to_vector(false);
}

bool _sm_t::is_match(const unsigned char* data, int len, unsigned int version,
                     const DevId& dev) const {
    if (!schema) return false;
    // A negative len cast to size_t would claim a huge buffer, so it counts as empty, as does null
    // data.
    MBuf packet(data, data && len > 0 ? static_cast<size_t>(len) : 0, true);
    for (const char* letter = schema; *letter; ++letter) {
        // A failed read leaves the word at 0; the broken mark rejects the packet at the end.
        Hex32 word;
        switch (*letter) {
            case '_':
                break;
            case 'v':
                packet >> word;
                if (word != version) return false;
                break;
            case 'p':
                packet >> word;
                if (word != pckt_type) return false;
                break;
            case '0':
                packet >> word;
                if (word != 0) return false;
                break;
            case 'd':
                packet >> word;
                if (word != dev.id()) return false;
                break;
            case 'b':
                packet >> word;
                if (word > 1) return false;
                break;
            case 'u':
                packet >> word;
                break;
            case 'I': {
                // The identity is consumed but not compared with dev; only the d letter checks
                // which device the packet names.
                HexIDev3 identity;
                packet >> identity;
                break;
            }
            case 'l':
                packet >> word;
                // A length past the end must not turn into a backward seek.
                if (word > packet.restOfSize(-1)) return false;
                packet.mseek(static_cast<int>(static_cast<unsigned int>(word)));
                break;
            case 'x':
                if (packet.restOfSize(-1) == static_cast<size_t>(-1)) return false;
                break;
            default:
                return false;
        }
    }
    return !packet.wasBroken();
}
