#include "version.h"

namespace tools {

// TK_PROJECT_VERSION comes from the build, for this file alone, so a new version
// recompiles nothing else.
const char* project_version() {
    return TK_PROJECT_VERSION;
}

}  // namespace tools
