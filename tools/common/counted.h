// A count with its noun, as a sentence reads it: "1 user", "0 users", "2 users".
#ifndef TOOLS_COMMON_COUNTED_H
#define TOOLS_COMMON_COUNTED_H

#include <cstddef>
#include <string>

namespace tools {

// noun is the singular; every noun the tools count takes a plain -s.
inline std::string counted(std::size_t count, const std::string& noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

}  // namespace tools

#endif
