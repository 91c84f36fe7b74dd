#include "keys.h"

#include <windows.h>

#include <iostream>

namespace quorl_keys {
namespace {

// The console's mode from before the prompt, for Ctrl+C ending the tool mid-way: the
// mode belongs to the console and would outlive the tool.
HANDLE typed_input = INVALID_HANDLE_VALUE;
DWORD typed_saved = 0;

BOOL WINAPI restore_on_stop(DWORD) {
    SetConsoleMode(typed_input, typed_saved);
    return FALSE;  // the default handling then ends the tool
}

// Echo off from construction to destruction.
class EchoOff {
public:
    EchoOff() {
        SetConsoleCtrlHandler(restore_on_stop, TRUE);
        SetConsoleMode(typed_input, typed_saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    }
    ~EchoOff() {
        SetConsoleMode(typed_input, typed_saved);
        SetConsoleCtrlHandler(restore_on_stop, FALSE);
        std::cerr << '\n';
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
};

}  // namespace

quorl::aes_key_t read_typed_key() {
    typed_input = GetStdHandle(STD_INPUT_HANDLE);
    if (typed_input == INVALID_HANDLE_VALUE || !GetConsoleMode(typed_input, &typed_saved))
        return read_key(std::cin);
    std::cerr << "quorl-keys: key (32 hexadecimal digits, not shown): " << std::flush;
    const EchoOff quiet;
    return read_key(std::cin);
}

}  // namespace quorl_keys
