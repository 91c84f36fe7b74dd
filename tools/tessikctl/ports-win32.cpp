// "tessikctl ports" on Windows: the COM ports the system knows (its DOS device names),
// each with the device behind it. Windows tells no holder without opening the port.
#include "ports.h"
#include "printable.h"

#include <windows.h>

#include <iostream>
#include <string>
#include <vector>

#include <picojson.h>

namespace ctl {

namespace {

struct ComPort {
    std::string name;    // COM3
    std::string target;  // \Device\Serial0, \Device\VCP0, ...
};

std::vector<ComPort> com_ports() {
    std::vector<ComPort> list;
    char target[1024];
    for (int n = 1; n <= 255; ++n) {
        const std::string name = "COM" + std::to_string(n);
        const DWORD length = QueryDosDeviceA(name.c_str(), target, sizeof target);
        if (length == 0) continue;
        list.push_back({name, std::string(target)});
    }
    return list;
}

}  // namespace

std::optional<PortHolder> port_holder(const std::string&, long) {
    return std::nullopt;
}

std::string holder_text(const PortHolder& holder) {
    return "process " + std::to_string(holder.pid);
}

int ports(bool json) {
    const std::vector<ComPort> list = com_ports();
    if (json) {
        picojson::array array;
        for (const ComPort& p : list) {
            picojson::object o;
            o["Path"] = picojson::value(p.name);
            o["Uri"] = picojson::value("com:" + p.name);
            o["Device"] = picojson::value(p.target);
            array.emplace_back(o);
        }
        std::cout << picojson::value(array).serialize() << '\n';
        return 0;
    }
    for (const ComPort& p : list)
        std::cout << p.name << "  (com:" << p.name << ")\n  device:  " << tools::printable(p.target)
                  << '\n';
    if (list.empty()) std::cerr << "tessikctl: the system names no COM port\n";
    return 0;
}

}  // namespace ctl
