/*
 * Turns a result code into a name, a one-line explanation and an exit status. Name and explanation
 * come from one table, while the exit status comes from a separate switch, so a new code that is
 * to be told apart needs an entry in both. Codes outside the table are still reported, by number
 * and with a general sentence.
 */
#include "results.h"

#include <tessik.h>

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
     "check that the URI names this kind of instrument"},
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

// Gives a pointer into the static table, or null for an unlisted code, so callers test it before
// use.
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

std::string failure_line(const std::string& action, const std::string& uri, int code,
                         const std::string& cause) {
    const Meaning* meaning = find(code);
    // The inner parentheses are needed because ?: binds more loosely than +. An empty cause drops
    // its separator as well; a cause of "no reply" puts "no reply; " between the code and its
    // meaning.
    return "tessikctl: " + action + " on " + uri + " failed: " + result_name(code) + ": " +
           (cause.empty() ? "" : cause + "; ") +
           (meaning ? meaning->sentence : "the library returned a code it does not document") +
           "; -v shows the library's whole log";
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
            // TESSIK_ERROR lands here together with codes the table does not list, so an
            // unfamiliar code still ends as a failure.
            return tools::kExitFailed;
    }
}

}  // namespace ctl
