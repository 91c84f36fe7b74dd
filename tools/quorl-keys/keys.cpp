#include "keys.h"

#include <algorithm>
#include <iostream>
#include <sstream>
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
    std::string line;
    std::getline(in, line);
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
    std::string line;
    std::getline(std::cin, line);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::cerr << '\n';
    std::istringstream typed(line);
    return read_key(typed);
}

}  // namespace

quorl::aes_key_t choose_key(KeyChoice choice) { return choice.from_stdin ? read_typed_key() : random_key(); }

}  // namespace quorl_keys
