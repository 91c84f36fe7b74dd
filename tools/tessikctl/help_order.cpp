/*
 * Finds a command's heading and its place in the help by searching one table, whose order of
 * groups, and of names inside them, is the listing order.
 */
#include "help_order.h"

#include <initializer_list>

namespace ctl {
namespace {

struct Group {
    const char* title;
    // The list does not own its names' array. Brace-initializing kGroups directly keeps that array
    // alive; a constructor that stored a passed list would leave it dangling.
    std::initializer_list<const char*> commands;
};

const Group kGroups[] = {
    {"Readings",
     {"identity", "status", "resistances", "last-buffer", "adc-offset", "adc-fullscale"}},
    {"Settings",
     {"calibration", "set-calibration", "adc-gain", "set-adc-gain", "set-reference-res",
      "save-settings", "read-settings", "profile"}},
    {"Calibration", {"adc-zero-calibration", "adc-fullscale-calibration"}},
    {"Control", {"sync", "reset-errors", "reset", "reboot-to-bootloader", "update-firmware"}},
    {"Debug block", {"debug-read", "debug-write"}},
    {"Network device servers", {"scan", "server-version"}},
    {"Serial ports", {"ports"}},
};

}  // namespace

const char* help_group(const std::string& command) {
    for (const Group& group : kGroups)
        for (const char* name : group.commands)
            if (command == name) return group.title;
    return "Other commands";
}

std::size_t help_rank(const std::string& command) {
    std::size_t rank = 0;
    for (const Group& group : kGroups)
        for (const char* name : group.commands) {
            // The count runs on across groups: the six readings get 0 to 5, so "calibration" gets
            // 6.
            if (command == name) return rank;
            ++rank;
        }
    return rank;
}

}  // namespace ctl
