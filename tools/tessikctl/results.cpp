#include "results.h"

#include "uri_check.h"

#include <tessik.h>

#include <cerrno>
#include <unistd.h>

namespace ctl {
namespace {

struct Meaning {
    int code;
    const char* name;
    const char* sentence;
};

const Meaning kMeanings[] = {
    {TESSIK_OK, "TESSIK_OK", "done"},
    {TESSIK_ERROR, "TESSIK_ERROR",
     "the device reported an error or gave an answer that does not fit the command; "
     "check that the URI names this kind of instrument and run with -v to see the exchange"},
    {TESSIK_VALUE_ERROR, "TESSIK_VALUE_ERROR",
     "the device rejected the values of the request; check the arguments against what the "
     "instrument accepts"},
    {TESSIK_NO_DEVICE, "TESSIK_NO_DEVICE",
     "the device could not be reached or was lost; check that it is connected and powered "
     "and that the cable or network path to it works"},
    {TESSIK_TIMEOUT, "TESSIK_TIMEOUT",
     "the device did not answer within the 10-second wait; check that it is powered, that "
     "the URI's port or address is the instrument's, and that nothing else talks to it"},
};

const Meaning* find(int code) {
    for (const Meaning& meaning : kMeanings)
        if (meaning.code == code) return &meaning;
    return nullptr;
}

}  // namespace

std::string result_name(int code) {
    const Meaning* meaning = find(code);
    return std::string(meaning ? meaning->name : "unknown result") + " (" + std::to_string(code) +
           ")";
}

std::string failure_line(const std::string& action, const std::string& uri, int code) {
    const Meaning* meaning = find(code);
    return "tessikctl: " + action + " on " + uri + " failed: " + result_name(code) + ": " +
           (meaning ? meaning->sentence : "the library returned a code it does not document");
}

namespace {

// The library says only that the port did not open; the tool can still tell a missing
// name and a missing permission from the rest.
std::string serial_open_reason(const std::string& name) {
    if (access(name.c_str(), R_OK | W_OK) == 0)
        return "the serial port " + name +
               " could not be opened or is held by another "
               "program (an open port is locked); check that it is a serial port and that "
               "nothing else uses it";
    if (errno == ENOENT)
        return "the serial port " + name + " does not exist; check the port's name";
    if (errno == EACCES)
        return "this user may not read and write the serial port " + name +
               "; check its permissions (for example membership of its group, often dialout)";
    return "the serial port " + name + " could not be opened; run with -v for the reason";
}

}  // namespace

std::string open_failure_line(const std::string& uri) {
    const std::string scheme = uri_scheme(uri);
    std::string reason;
    if (scheme == "com")
        reason = serial_open_reason(serial_port_name(uri));
    else if (scheme == "udp")
        reason = "the UDP socket could not be set up; run with -v for the reason";
    else
        reason =
            "the connection through the network device server could not be opened; "
            "check the server's address and that it runs, and run with -v for the reason";
    return "tessikctl: cannot open " + uri + ": " + result_name(TESSIK_ERROR) + ": " + reason;
}

int exit_status(int code) {
    switch (code) {
        case TESSIK_OK:
            return tools::kExitDone;
        case TESSIK_VALUE_ERROR:
            return tools::kExitRejected;
        case TESSIK_NO_DEVICE:
            return tools::kExitUnreachable;
        case TESSIK_TIMEOUT:
            return tools::kExitTimeout;
        default:
            return tools::kExitFailed;
    }
}

}  // namespace ctl
