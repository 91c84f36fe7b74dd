/*
 * The system runs the console handler on a separate thread, which records a signal number and sets
 * the event that the waiting functions sleep on. block_stop_signals comes first, as it creates
 * that event.
 */
#include "stop_signals.h"

#include <windows.h>

#include <atomic>

namespace tools {
namespace {

HANDLE stop_event = nullptr;
std::atomic<int> stop_signal{0};

BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
            stop_signal = SIGINT;
            break;
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            stop_signal = SIGTERM;
            break;
        default:
            return FALSE;
    }
    // Set after the number is stored, so a woken waiter does not read 0.
    SetEvent(stop_event);
    return TRUE;  // handled: the process is not ended under the tool's feet
}

}  // namespace

stop_set block_stop_signals() {
    // Manual reset: once set, the event stays set and later waits return at once.
    stop_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(on_console_event, TRUE);
    return {};
}

int wait_for_stop_signal(const stop_set&, unsigned long milliseconds) {
    if (WaitForSingleObject(stop_event, milliseconds) != WAIT_OBJECT_0) return 0;
    return stop_signal.load();
}

int wait_for_stop_signal(const stop_set& stop_signals) {
    return wait_for_stop_signal(stop_signals, INFINITE);
}

}  // namespace tools
