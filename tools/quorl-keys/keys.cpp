#include "keys.h"

#include <algorithm>
#include <iostream>
#include <string>

#include <cryptopp/osrng.h>

#include "failure.h"
#include "text.h"

namespace quorl_keys {

quorl::aes_key_t random_key() {
    quorl::aes_key_t key{};
    CryptoPP::OS_GenerateRandomBlock(false, key.data(), key.size());
    return key;
}

quorl::aes_key_t read_key(std::istream& in) {
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    const auto bytes = from_hex(line, quorl::AES_KEY_LENGTH);
    if (!bytes) throw Failure("the key on standard input must be 32 hexadecimal digits", ExitCode::usage);
    quorl::aes_key_t key{};
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

quorl::aes_key_t choose_key(KeyChoice choice) { return choice.from_stdin ? read_key(std::cin) : random_key(); }

}  // namespace quorl_keys
