// The order in which --help lists the commands: in groups, the everyday readings first.
#ifndef TESSIKCTL_HELP_ORDER_H
#define TESSIKCTL_HELP_ORDER_H

#include <cstddef>
#include <string>

namespace ctl {

// The group --help lists the command under; "Other commands" for one it does not know.
const char* help_group(const std::string& command);

// The command's place in the listing; commands it does not know come last.
std::size_t help_rank(const std::string& command);

}  // namespace ctl

#endif
