#include "open_device.h"

#include "bridge.h"
#include "port_holder.h"
#include "printable.h"
#include "results.h"

#include <tessik.h>

#include <cerrno>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace ctl {
namespace {

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The port named in "unable to open port NAME" or "unable to open locked port NAME".
std::string port_in(const std::string& cause, const std::string& message) {
    const size_t at = cause.find(message);
    if (at == std::string::npos) return "";
    const size_t start = at + message.size();
    const size_t end = cause.find(';', start);
    return cause.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Messages with which the device runtime refuses the URI itself.
bool refuses_the_uri(const std::string& cause) {
    for (const char* message :
         {"unknown device URI", "unknown device type", "not a dotted IPv4 address", "invalid port",
          "not an ovra device URI"})
        if (has(cause, message)) return true;
    return false;
}

// What the person can check, from facts about the port the library's message names (it
// does not exist, this user may not use it, a process holds it); empty when nothing is sure.
std::string serial_port_hint(const std::string& cause) {
    // The cause has passed through printable(); names with odd bytes get no hint.
    const std::string locked = port_in(cause, "unable to open locked port ");
    if (!locked.empty()) {
        const auto holder = port_holder(locked, static_cast<long>(getpid()));
        return holder ? locked + " is held by " + holder_text(*holder) : "";
    }
    const std::string name = port_in(cause, "unable to open port ");
    if (name.empty()) return "";
    struct stat file {};
    if (stat(name.c_str(), &file) != 0 && errno == ENOENT)
        return name + " does not exist; tessikctl ports lists the serial ports";
    if (access(name.c_str(), R_OK | W_OK) != 0 && errno == EACCES)
        return "this user may not read and write " + name +
               " (see its group with ls -l; often dialout)";
    return "";
}

}  // namespace

int open_device(const std::string& uri, DeviceLog& log, BridgeLog& bridge_log, int& status) {
    bridge_log.begin();
    log.begin();
    const int handle = tessik_open_device(uri.c_str());
    if (handle >= 0) return handle;
    std::string cause = log.cause();
    const std::string hint = serial_port_hint(cause);
    std::string line = "tessikctl: cannot open " + uri + ": " + result_name(TESSIK_ERROR) + ": " +
                       (cause.empty() ? "the library logged no reason" : cause);
    status = exit_status(TESSIK_ERROR);
    if (!hint.empty()) line += " (" + hint + ")";
    if (refuses_the_uri(cause)) {
        line += "; a device URI reads com:///dev/ttyUSB0, udp://A.B.C.D:PORT or ovra://HOST/DEVICE";
        status = kExitUsage;
    }
    if (has(cause, "failed to create ovra device")) {
        if (const auto code = logged_bridge_code(cause)) {
            const BridgeFailure failure = explain_bridge_failure(*code, bridge_log);
            line = "tessikctl: cannot open " + uri + ": " + failure.text;
            status = failure.status;
        }
    }
    std::cerr << line << "; -v shows the library's whole log\n";
    return handle;
}

}  // namespace ctl
