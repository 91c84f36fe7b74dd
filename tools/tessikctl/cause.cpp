#include "cause.h"

#include "printable.h"
#include "server_versions.h"
#include "zf_log.h"

#include <tessik.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cwchar>
#include <iostream>
#include <sstream>
#include <system_error>

namespace ctl {
namespace {

// The log text in the locale's multibyte form; a character it cannot show becomes '?'.
std::string narrow(const wchar_t* text) {
    std::string out;
    std::mbstate_t state{};
    char buffer[MB_LEN_MAX];
    for (; *text != L'\0'; ++text) {
        const size_t n = std::wcrtomb(buffer, *text, &state);
        if (n == static_cast<size_t>(-1)) {
            out += '?';
            // After a failed conversion the shift state is unspecified, so it starts afresh for
            // the next character.
            state = std::mbstate_t{};
        } else {
            out.append(buffer, n);
        }
    }
    return out;
}

// The kit copies its output record before it calls out, so a line of a link thread may
// still arrive while its BridgeLog goes: it is taken only from the one installed.
const BridgeLog* installed_bridge_log = nullptr;
std::mutex bridge_log_mutex;

// The device library's lines that hold words of its code, with words of the person's;
// -v still shows them as they were.
std::string in_words(std::string message) {
    static const std::pair<const char*, const char*> kWords[] = {
        {"zerosync: command_port_receive can't get uint8_ts",
         "the resynchronisation got no byte back"},
        {"zerosync: synchronization attempts failed, device is lost",
         "4 resynchronisation attempts failed: the device is lost"},
        // What the line before or the code's own sentence says already.
        {"receive: zerosync failed, nevermind", ""},
        {"receive: zerosync failed.", ""},
        {"receive: receive finally timed out", ""},
    };
    for (const auto& [code_words, words] : kWords)
        if (message == code_words) return words;
    // "unable to read socket, error 11": the number with the system's text for it.
    const std::string socket = "unable to read socket, error ";
    if (message.rfind(socket, 0) == 0) {
        char* end = nullptr;
        const long error = std::strtol(message.c_str() + socket.size(), &end, 10);
        if (end != message.c_str() + socket.size() && *end == '\0' && error == EAGAIN)
            return "";  // the socket's wait ran out: the time-out the code names
        if (end != message.c_str() + socket.size() && *end == '\0')
            return "unable to read the socket: " +
                   std::system_category().message(static_cast<int>(error)) + " (error " +
                   std::to_string(error) + ")";
    }
    return message;
}

}  // namespace

std::string message_of_line(const std::string& line) {
    // "12-21 03:10:48.123 16403 16403 E function@file:42 message"
    std::istringstream in(line);
    std::string date, time, process, thread, letter;
    // The size test stands before date[2], so a short first word is never indexed past its end.
    if (!(in >> date >> time >> process >> thread >> letter) || letter.size() != 1 ||
        date.size() != 5 || date[2] != '-')
        return line;
    in >> std::ws;
    std::string rest(std::istreambuf_iterator<char>(in), {});
    const size_t space = rest.find(' ');
    const std::string first = rest.substr(0, space);
    // In the sample line the first word, "function@file:42", holds both signs and is dropped,
    // leaving "message". A line without a location keeps its first word.
    if (first.find('@') != std::string::npos && first.find(':') != std::string::npos)
        rest = space == std::string::npos ? "" : rest.substr(space + 1);
    return rest;
}

std::string joined_cause(const std::vector<std::string>& lines) {
    std::vector<std::string> seen;
    std::string text;
    for (std::string line : lines) {
        // When a line holds nothing but these characters, the search gives npos, and npos + 1
        // wraps to 0, so the whole line is erased and then skipped. Trimming before the comparison
        // makes "CRC: " and "CRC" one entry.
        line.erase(line.find_last_not_of(": \t") + 1);
        if (line.empty() || std::find(seen.begin(), seen.end(), line) != seen.end()) continue;
        seen.push_back(line);
        text += (text.empty() ? "" : "; ") + tools::printable(line);
    }
    return text;
}

DeviceLog::DeviceLog(bool verbose) : verbose_(verbose) {
    tessik_set_logging_callback(on_line, this);
}

DeviceLog::~DeviceLog() {
    tessik_set_logging_callback(nullptr, nullptr);
}

void DeviceLog::on_line(int level, const wchar_t* message, void* self) {
    auto* log = static_cast<DeviceLog*>(self);
    const std::string line = message ? narrow(message) : "(unconvertible log line)";
    if (log->verbose_) std::cerr << line << '\n';
    if (level != TESSIK_LOGLEVEL_ERROR && level != TESSIK_LOGLEVEL_WARNING) return;
    log->kept_.add(in_words(message_of_line(line)));
}

void DeviceLog::begin() {
    kept_.clear();
}

std::string DeviceLog::cause() const {
    return kept_.cause();
}

bool DeviceLog::logged(const std::string& message) const {
    return kept_.contains(message);
}

bool DeviceLog::logged_starting(const std::string& head) const {
    return kept_.after(head).has_value();
}

std::optional<unsigned int> DeviceLog::bridge_code() const {
    const std::optional<std::string> rest = kept_.after("bridge code ");
    if (!rest) return std::nullopt;
    char* end = nullptr;
    const unsigned long code = std::strtoul(rest->c_str(), &end, 10);
    if (end == rest->c_str() || *end != ':' || code == 0 || code > UINT32_MAX) return std::nullopt;
    return static_cast<unsigned int>(code);
}

std::string DeviceLog::port_not_opened(bool locked) const {
    std::string port =
        kept_.after(locked ? "unable to open locked port " : "unable to open port ").value_or("");
    // The runtime ends the message with ": " and nothing after it.
    if (port.size() >= 2 && port.compare(port.size() - 2, 2, ": ") == 0)
        port.resize(port.size() - 2);
    return port;
}

void KeptLines::add(std::string message) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(std::move(message));
}

void KeptLines::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
}

std::string KeptLines::cause() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return joined_cause(lines_);
}

bool KeptLines::contains(const std::string& message) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::find(lines_.begin(), lines_.end(), message) != lines_.end();
}

std::string KeptLines::first_with(const std::string& part) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& line : lines_)
        if (line.find(part) != std::string::npos) return line;
    return "";
}

std::optional<std::string> KeptLines::after(const std::string& head) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& line : lines_)
        if (line.rfind(head, 0) == 0) return line.substr(head.size());
    return std::nullopt;
}

std::string BridgeLog::link_refusal() const {
    return tools::printable(kept_.after(LINK_REFUSED).value_or(""));
}

// Only the bridge library's level check lets lines through; the record's level and
// message are all that is kept.
void BridgeLog::on_line(const zf_log_message* msg, void* self) {
    const std::string message(msg->msg_b, msg->p);
    std::lock_guard<std::mutex> lock(bridge_log_mutex);
    if (self != installed_bridge_log) return;
    auto* log = static_cast<BridgeLog*>(self);
    if (log->verbose_) std::cerr << message << '\n';
    if (msg->lvl >= ZF_LOG_WARN) log->kept_.add(message);
}

BridgeLog::BridgeLog(bool verbose) : verbose_(verbose) {
    std::lock_guard<std::mutex> lock(bridge_log_mutex);
    installed_bridge_log = this;
    zf_log_set_output_v(ZF_LOG_PUT_MSG, this, on_line);
}

BridgeLog::~BridgeLog() {
    std::lock_guard<std::mutex> lock(bridge_log_mutex);
    // What the library does when it is loaded: every line part to standard error.
    zf_log_set_output_v(ZF_LOG_PUT_STD, nullptr, zf_log_out_stderr_callback);
    installed_bridge_log = nullptr;
}

}  // namespace ctl
