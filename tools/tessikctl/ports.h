// "tessikctl ports": the machine's serial ports, with what a person needs to pick one.
#ifndef TESSIKCTL_PORTS_H
#define TESSIKCTL_PORTS_H

#include "port_holder.h"

#include <optional>
#include <string>
#include <vector>

namespace ctl {

struct SerialPort {
    std::string path;                // /dev/ttyUSB0
    std::vector<std::string> by_id;  // /dev/serial/by-id/... links to it
    std::string driver;              // ftdi_sio, cdc_acm, ...; empty when unknown
    std::string vid, pid;            // four hex digits each, or both empty
    std::string serial, manufacturer, product;
    bool exists = false;      // the device file is there
    bool accessible = false;  // this user may read and write it
    std::optional<PortHolder> holder;
};

// Where the listing looks: TESSIKCTL_SYSFS_ROOT and TESSIKCTL_DEV_ROOT when set (for
// tests), else /sys and /dev.
struct PortRoots {
    std::string sys;
    std::string dev;
    static PortRoots from_environment();
};

// The serial ports that sysfs names, in name order: every tty with a device behind it,
// except serial_core ports without a UART (type 0).
std::vector<SerialPort> list_ports(const PortRoots& roots);

// Prints the list (text or a JSON array); returns the exit status.
int ports(bool json);

}  // namespace ctl

#endif
