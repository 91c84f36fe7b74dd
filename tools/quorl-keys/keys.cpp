/*
 * Produces 16-byte keys from the system's random source or from one line of hexadecimal text;
 * choose_key picks between the two, and bad text ends as a Failure with the usage code.
 */
#include "keys.h"

#include <algorithm>
#include <string>

#include <cryptopp/osrng.h>

#include "failure.h"
#include "text.h"

namespace quorl_keys {

quorl::aes_key_t random_key() {
    quorl::aes_key_t key{};
    // False asks for the non-blocking source; Crypto++ throws if the system cannot deliver, so no
    // all-zero key is returned.
    CryptoPP::OS_GenerateRandomBlock(false, key.data(), key.size());
    return key;
}

quorl::aes_key_t read_key(std::istream& in) {
    // Bounded, so that a stream without a newline (/dev/zero) cannot fill the memory.
    constexpr std::size_t longest = 80;
    std::string line;
    char c = 0;
    while (line.size() <= longest && in.get(c) && c != '\n') line += c;
    // A line ending in CR LF still holds '\r' here: 33 characters become 32.
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.pop_back();
    const auto bytes = from_hex(line, quorl::AES_KEY_LENGTH);
    if (!bytes)
        throw Failure("the key on standard input must be 32 hexadecimal digits", tools::kExitUsage);
    quorl::aes_key_t key{};
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

quorl::aes_key_t choose_key(KeyChoice choice) {
    return choice.from_stdin ? read_typed_key() : random_key();
}

}  // namespace quorl_keys
