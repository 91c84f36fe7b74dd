// The URI tessik-sim serves, from its ready line.
#ifndef BENCH_TESSIK_SIM_URI_H
#define BENCH_TESSIK_SIM_URI_H

#include "child_process.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

namespace {

// Waits (bounded) for sim's ready line; nothing, after saying so, when it does not come.
inline std::optional<std::string> sim_uri(tools::ChildProcess& sim) {
    const auto ready = sim.read_line(std::chrono::seconds(5));
    const std::string marker = "ready on ";
    if (!ready || ready->find(marker) == std::string::npos) {
        std::fprintf(stderr, "tessik-sim did not start: %s\n", sim.err().c_str());
        return std::nullopt;
    }
    return ready->substr(ready->find(marker) + marker.size());
}

}  // namespace

#endif
