// Questions about the lines a test captured from the library's logging kit.
#ifndef TESTS_TESSIK_SUPPORT_LOG_LINES_H
#define TESTS_TESSIK_SUPPORT_LOG_LINES_H

#include <algorithm>
#include <string>

#include "capture.h"

namespace tessik_test {

// Whole messages must match exactly, at whatever level, so a test can demand that a line came just
// once.
inline int count_message(const Capture& capture, const std::string& message) {
    return static_cast<int>(
        std::count_if(capture.lines.begin(), capture.lines.end(),
                      [&](const CapturedLine& line) { return line.message == message; }));
}

// Text and level must match on the same line; one such line is enough, and repeats make no
// difference.
inline bool logged(const Capture& capture, const std::string& message, int level) {
    return std::any_of(capture.lines.begin(), capture.lines.end(), [&](const CapturedLine& line) {
        return line.message == message && line.level == level;
    });
}

}  // namespace tessik_test

#endif
