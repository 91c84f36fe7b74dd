// What the libraries themselves said about a failed call. The device library's result
// codes are few; its log lines name the cause (a CRC mismatch, an "errd" answer, the port
// that could not be opened). These classes keep the warning and error lines of one call,
// so a failure can print them, and show every line at once with -v.
#ifndef TESSIKCTL_CAUSE_H
#define TESSIKCTL_CAUSE_H

#include "printable.h"
#include "zf_log.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ctl {

// Warning and error messages, kept in the order logged; lines come from any thread.
class KeptLines {
public:
    void add(std::string message);
    void clear();
    // Each message once, joined by "; "; empty when there were none.
    std::string cause() const;
    bool contains(const std::string& message) const;
    // The first message that holds part; empty when none does.
    std::string first_with(const std::string& part) const;
    // What follows head in the first message that starts with it; nullopt when none does.
    std::optional<std::string> after(const std::string& head) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// The device library's log, through its public callback; one object per process.
class DeviceLog {
public:
    explicit DeviceLog(bool verbose);
    ~DeviceLog();
    DeviceLog(const DeviceLog&) = delete;
    DeviceLog& operator=(const DeviceLog&) = delete;

    // Forgets the lines of the previous call.
    void begin();
    // The warning and error messages since begin(), without their prefix, each once, in
    // the order logged, joined by "; "; empty when there were none.
    std::string cause() const;
    // Whether this message was logged at warning or error level since begin().
    bool logged(const std::string& message) const;
    // Whether a message that starts with head was logged so since begin().
    bool logged_starting(const std::string& head) const;
    // The bridge code of the ovra kind's "bridge code N: ..." message since begin(), if any.
    std::optional<unsigned int> bridge_code() const;
    // The port of an "unable to open port NAME" message ("unable to open locked port NAME"
    // when locked) since begin(), as logged; empty when there was none.
    std::string port_not_opened(bool locked) const;

private:
    static void on_line(int level, const wchar_t* message, void* self);

    bool verbose_;
    KeptLines kept_;
};

// The bridge library's warning and error lines while it lives: its kit's output is this
// object's (the message and level of each line from the kit's record), printed at once
// with -v, else never raw; given back to standard error at the end. One object for the
// whole run, so that no line of a later call reaches the terminal raw.
class BridgeLog {
public:
    explicit BridgeLog(bool verbose);
    ~BridgeLog();
    BridgeLog(const BridgeLog&) = delete;
    BridgeLog& operator=(const BridgeLog&) = delete;

    // Forgets the lines of the previous call.
    void begin() { kept_.clear(); }
    std::string cause() const { return kept_.cause(); }
    // The bridge library's line that the server refused this side's key, or empty.
    std::string key_refusal() const { return tools::printable(kept_.first_with(kKeyRefused)); }
    // The node's cause when the link was refused for its user's link policy, else empty.
    std::string link_refusal() const;

    // What the bridge library's line of a refused key starts with.
    static constexpr const char* kKeyRefused = "did not accept user ";

private:
    static void on_line(const zf_log_message* msg, void* self);

    bool verbose_;
    KeptLines kept_;
};

// The message of a device library line: the time, process and thread, level letter and
// source location in front of it removed. Its public callback hands over the whole line
// only, so the prefix has to be cut here. A line of another shape comes back whole.
std::string message_of_line(const std::string& line);

// The lines joined by "; ", each once, trailing ": " and blanks cut (the library ends
// some messages with a colon that nothing follows).
std::string joined_cause(const std::vector<std::string>& lines);

}  // namespace ctl

#endif
