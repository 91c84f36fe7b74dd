// Text from a device, a file or a database as it may safely reach a terminal.
#ifndef TOOLS_COMMON_PRINTABLE_H
#define TOOLS_COMMON_PRINTABLE_H

#include <string>

namespace tools {

// Printable ASCII stays; every other byte, and the backslash, becomes \xNN.
std::string printable(const std::string& text);

}  // namespace tools

#endif
