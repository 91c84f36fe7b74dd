#include "keys.h"

#include <algorithm>
#include <iostream>
#include <string>

#include <termios.h>
#include <unistd.h>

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
    // Bounded, so that a stream without a newline (/dev/zero) cannot fill the memory.
    constexpr std::size_t longest = 80;
    std::string line;
    char c = 0;
    while (line.size() <= longest && in.get(c) && c != '\n') line += c;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    const auto bytes = from_hex(line, quorl::AES_KEY_LENGTH);
    if (!bytes) throw Failure("the key on standard input must be 32 hexadecimal digits", ExitCode::usage);
    quorl::aes_key_t key{};
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

namespace {

// A key typed at a terminal is asked for and not echoed, so it stays off the screen too.
quorl::aes_key_t read_typed_key() {
    termios saved{};
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved) != 0) return read_key(std::cin);
    std::cerr << "quorl-keys: key (32 hexadecimal digits, not shown): " << std::flush;
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    try {
        const quorl::aes_key_t key = read_key(std::cin);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::cerr << '\n';
        return key;
    } catch (...) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::cerr << '\n';
        throw;
    }
}

}  // namespace

quorl::aes_key_t choose_key(KeyChoice choice) { return choice.from_stdin ? read_typed_key() : random_key(); }

}  // namespace quorl_keys
