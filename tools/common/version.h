// The version of the tools: the project's own, set once in the root CMakeLists.txt.
#ifndef TOOLS_COMMON_VERSION_H
#define TOOLS_COMMON_VERSION_H

namespace tools {

// "MAJOR.MINOR.PATCH".
const char* project_version();

}  // namespace tools

#endif
