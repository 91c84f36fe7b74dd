#include "keys.h"

#include <csignal>
#include <iostream>
#include <iterator>

#include <termios.h>
#include <unistd.h>

namespace quorl_keys {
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

}  // namespace

quorl::aes_key_t read_typed_key() {
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &typed_saved) != 0)
        return read_key(std::cin);
    std::cerr << "quorl-keys: key (32 hexadecimal digits, not shown): " << std::flush;
    const EchoOff quiet;
    return read_key(std::cin);
}

}  // namespace quorl_keys
