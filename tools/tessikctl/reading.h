// Running one device command for the command line: once, or again and again (--watch)
// with each sample on a line of its own and a summary at the end.
#ifndef TESSIKCTL_READING_H
#define TESSIKCTL_READING_H

#include "cause.h"
#include "commands.h"
#include "stop_signals.h"

#include <string>

namespace ctl {

enum class OutputForm { text, json, csv };

struct Watch {
    double duration_s = 0;  // how long to take samples; 0: until a stop signal
    double interval_s = 1;  // from the start of one sample to the start of the next
};

// Sends the command once and prints its record; returns the exit status.
int run_once(const Command& command, const Arguments& args, int handle, const std::string& uri,
             OutputForm form, DeviceLog& log);

// Takes samples until the duration has passed, a stop signal comes or the device is lost.
// A failed sample is a line with its cause, and the watch goes on; the summary goes to
// standard error. Returns 0, or the status of the failure that ended it or came last.
int run_watch(const Command& command, const Arguments& args, int handle, const std::string& uri,
              OutputForm form, const Watch& watch, const tools::stop_set& stop_signals,
              DeviceLog& log);

// Flushes standard output; false, after saying so, when the answer could not be written
// there (a full disk, a closed pipe): such an answer is a failure, not a success.
bool output_written();

// "0.05", "2": seconds with no more digits than they need (at most 3 decimals).
std::string seconds_text(double seconds);

}  // namespace ctl

#endif
