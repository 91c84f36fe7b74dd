// Which program holds a serial port: from the kernel's lock table and the processes'
// open files under /proc, without opening the port (opening one can reset a device).
#ifndef TESSIKCTL_PORT_HOLDER_H
#define TESSIKCTL_PORT_HOLDER_H

#include <optional>
#include <string>

namespace ctl {

struct PortHolder {
    long pid;
    std::string name;  // the program's name (/proc/PID/comm), empty when unknown
    bool locked;       // holds a lock on it (as the device library does), not only opened it
};

// The first process found holding path: one with a lock on it first, then any that has
// it open (other users' processes are visible only to root). except: a process to leave
// out (this one). Nothing when none is found.
std::optional<PortHolder> port_holder(const std::string& path, long except);

// "process 1234 (minicom)", and ", which locks it" for a lock.
std::string holder_text(const PortHolder& holder);

}  // namespace ctl

#endif
