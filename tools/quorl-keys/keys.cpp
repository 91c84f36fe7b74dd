#include "keys.h"

#include <algorithm>
#include <csignal>
#include <iostream>
#include <iterator>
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
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.pop_back();
    const auto bytes = from_hex(line, quorl::AES_KEY_LENGTH);
    if (!bytes)
        throw Failure("the key on standard input must be 32 hexadecimal digits", tools::kExitUsage);
    quorl::aes_key_t key{};
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

namespace {

// The terminal's mode from before the prompt, for a signal that ends the tool mid-way.
termios typed_saved{};
constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP};

extern "C" void restore_and_stop(int signal) {
    tcsetattr(STDIN_FILENO, TCSANOW, &typed_saved);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// Echo off from construction to destruction, and back on also when Ctrl-C ends the tool.
class EchoOff {
public:
    EchoOff() {
        struct sigaction action {};
        action.sa_handler = restore_and_stop;
        for (std::size_t i = 0; i < std::size(stop_signals); ++i)
            sigaction(stop_signals[i], &action, &previous_[i]);
        termios quiet = typed_saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    ~EchoOff() {
        tcsetattr(STDIN_FILENO, TCSANOW, &typed_saved);
        for (std::size_t i = 0; i < std::size(stop_signals); ++i)
            sigaction(stop_signals[i], &previous_[i], nullptr);
        std::cerr << '\n';
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    struct sigaction previous_[std::size(stop_signals)]{};
};

// A key typed at a terminal is asked for and not echoed, so it stays off the screen too.
quorl::aes_key_t read_typed_key() {
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &typed_saved) != 0)
        return read_key(std::cin);
    std::cerr << "quorl-keys: key (32 hexadecimal digits, not shown): " << std::flush;
    const EchoOff quiet;
    return read_key(std::cin);
}

}  // namespace

quorl::aes_key_t choose_key(KeyChoice choice) {
    return choice.from_stdin ? read_typed_key() : random_key();
}

}  // namespace quorl_keys
