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

// The heads of the messages with which the device runtime refuses the URI itself.
bool refuses_the_uri(const DeviceLog& log) {
    for (const char* head : {"unknown device URI", "unknown device type",
                             "not a dotted IPv4 address", "invalid port", "not an ovra device URI"})
        if (log.logged_starting(head)) return true;
    return false;
}

// What the person can check, from facts about the port the library's message names (it
// does not exist, this user may not use it, a process holds it); empty when nothing is sure.
// The name is the one logged, so the checks see the port the library tried.
std::string serial_port_hint(const DeviceLog& log) {
    const std::string locked = log.port_not_opened(true);
    if (!locked.empty()) {
        const auto holder = port_holder(locked, static_cast<long>(getpid()));
        return holder ? tools::printable(locked) + " is held by " + holder_text(*holder) : "";
    }
    const std::string name = log.port_not_opened(false);
    if (name.empty()) return "";
    const std::string shown = tools::printable(name);
    struct stat file {};
    if (stat(name.c_str(), &file) != 0 && errno == ENOENT)
        return shown + " does not exist; tessikctl ports lists the serial ports";
    if (access(name.c_str(), R_OK | W_OK) != 0 && errno == EACCES)
        return "this user may not read and write " + shown +
               " (see its group with ls -l; often dialout)";
    return "";
}

}  // namespace

int open_device(const std::string& uri, DeviceLog& log, BridgeLog& bridge_log, int& status) {
    bridge_log.begin();
    log.begin();
    const int handle = tessik_open_device(uri.c_str());
    if (handle >= 0) return handle;
    const std::string cause = log.cause();
    const std::string hint = serial_port_hint(log);
    std::string line = "tessikctl: cannot open " + uri + ": " + result_name(TESSIK_ERROR) + ": " +
                       (cause.empty() ? "the library logged no reason" : cause);
    status = exit_status(TESSIK_ERROR);
    if (!hint.empty()) line += " (" + hint + ")";
    if (refuses_the_uri(log)) {
        line += "; a device URI reads com:///dev/ttyUSB0, udp://A.B.C.D:PORT or ovra://HOST/DEVICE";
        status = kExitUsage;
    }
    if (log.logged("failed to create ovra device")) {
        if (const auto code = log.bridge_code()) {
            const BridgeFailure failure = explain_bridge_failure(*code, bridge_log);
            line = "tessikctl: cannot open " + uri + ": " + failure.text;
            status = failure.status;
        }
    }
    std::cerr << line << "; -v shows the library's whole log\n";
    return handle;
}

}  // namespace ctl
