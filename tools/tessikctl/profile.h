// "profile get" and "profile set FILE|-": the device profile as its JSON text.
#ifndef TESSIKCTL_PROFILE_H
#define TESSIKCTL_PROFILE_H

#include <string>

namespace ctl {

// Each prints the result (or a failure line) and returns the exit status.
int profile_get(int handle, const std::string& uri);
int profile_set(int handle, const std::string& uri, const std::string& source, bool json);

}  // namespace ctl

#endif
