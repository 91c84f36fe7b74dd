// "profile get" and "profile set FILE|-": the device profile as its JSON text.
#ifndef TESSIKCTL_PROFILE_H
#define TESSIKCTL_PROFILE_H

#include "cause.h"

#include <string>

namespace ctl {

// Each prints the result (or a failure line with the library's cause) and returns the
// exit status.
int profile_get(int handle, const std::string& uri, DeviceLog& log);
// Checks the text first, unless lenient: the library alone ignores what it does not know.
int profile_set(int handle, const std::string& uri, const std::string& source, bool json,
                bool lenient, DeviceLog& log);

}  // namespace ctl

#endif
