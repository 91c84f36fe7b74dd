// Opening the device a URI names, and when that fails, one line with what the libraries
// reported: the device library's log, and for an ovra: URI the bridge library's code.
#ifndef TESSIKCTL_OPEN_DEVICE_H
#define TESSIKCTL_OPEN_DEVICE_H

#include "cause.h"

#include <string>

namespace ctl {

// The handle, or a negative value after printing the failure; status is then the exit
// status.
int open_device(const std::string& uri, DeviceLog& log, BridgeLog& bridge_log, int& status);

}  // namespace ctl

#endif
