// The server's log: one line an event on standard error, each starting "ovra-server: ".
// Under systemd (standard error is the journal's stream) each line also starts with its
// syslog level in angle brackets, "<4>" for a warning, which journald keeps as the
// line's priority and strips.
#ifndef OVRA_SERVER_SERVER_LOG_H
#define OVRA_SERVER_SERVER_LOG_H

#include <string>

namespace ovra {

enum class LogLevel { error = 3, warning = 4, notice = 5, info = 6, debug = 7 };

// Whether standard error is the stream that systemd named in JOURNAL_STREAM.
bool stderr_is_journal();

// Writes one line; newlines in text become blanks, so that an event stays one line. Safe
// from any thread.
void log_line(LogLevel level, const std::string& text);

// A tessik_logging_callback_t for the device runtime's errors and warnings (--verbose),
// written as log_line writes.
void log_runtime_line(int level, const wchar_t* message, void* user_data);

}  // namespace ovra

#endif
