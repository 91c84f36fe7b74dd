/*
 * Finds the machine's serial ports in sysfs and prints them as text or JSON. list_ports walks the
 * tty class directory and builds one record per port, joining the device file under the dev root,
 * the by-id links that resolve to it, the driver, the USB identity from add_usb and the process
 * from port_holder. ports then hands the finished list to json_text or text_of. Missing files and
 * directories count as empty values along the way, so a port with little information is still
 * listed. The sysfs and dev roots come from the environment when set there, which lets the same
 * code run on another directory tree.
 */
#include "ports.h"

#include "printable.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iostream>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#define PICOJSON_USE_INT64
#include <picojson.h>

namespace ctl {
namespace {

// A sysfs attribute is one short line; a longer or binary one is cut, never trusted.
constexpr size_t kLongestAttribute = 128;

std::string attribute(const std::string& path) {
    // Attributes are regular files; opening a FIFO in their place would wait for ever.
    struct stat status {};
    if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return "";
    std::ifstream in(path, std::ios::binary);
    char buffer[kLongestAttribute + 1] = {};
    // Most attributes are shorter than the limit, so this read ends in a failed stream state;
    // gcount still gives the number of bytes that arrived.
    in.read(buffer, kLongestAttribute);
    std::string text(buffer, static_cast<size_t>(in.gcount()));
    // The explicit length 2 makes the NUL part of the searched set. If neither character occurs,
    // find gives npos and the whole text stays.
    text = text.substr(0, text.find_first_of("\n\0", 0, 2));
    // Trailing blanks go, leading ones stay: "1a2b \n" becomes "1a2b". Text of blanks alone gives
    // an empty string.
    const size_t end = text.find_last_not_of(" \t\r");
    return end == std::string::npos ? "" : tools::printable(text.substr(0, end + 1));
}

bool is_hex4(const std::string& text) {
    return text.size() == 4 &&
           text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

// Follows every symbolic link. An empty result means the path could not be resolved, and callers
// must test for it before comparing.
std::string real_path(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : "";
}

// A directory that cannot be opened gives an empty list. Names starting with a dot are skipped,
// which covers "." and ".." too.
std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.emplace_back(e->d_name);
        closedir(d);
    }
    // readdir promises no order; sorting keeps the listing the same from run to run.
    std::sort(names.begin(), names.end());
    return names;
}

// The USB device above a tty's device: the first ancestor with idVendor, at most a few
// levels up and never above the sysfs root.
void add_usb(const std::string& sys_root, const std::string& device, SerialPort& port) {
    // Both paths are resolved because the loop compares them as text, and sysfs class entries are
    // reached through symbolic links.
    const std::string root = real_path(sys_root);
    std::string dir = real_path(device);
    for (int level = 0; level < 6 && !dir.empty() && !root.empty() && dir.size() > root.size() &&
                        dir.compare(0, root.size(), root) == 0;
         ++level, dir = dir.substr(0, dir.rfind('/'))) {
        // continue still runs the loop's step, which cuts the last path component and so climbs
        // one level. From .../1-1/1-1:1.0/ttyUSB0 the third directory tried is .../1-1, where a
        // USB device keeps idVendor.
        if (access((dir + "/idVendor").c_str(), F_OK) != 0) continue;
        const std::string vid = attribute(dir + "/idVendor");
        const std::string pid = attribute(dir + "/idProduct");
        // Both numbers are stored or neither, so text_of can test vid alone before printing the
        // pair.
        if (is_hex4(vid) && is_hex4(pid)) port.vid = vid, port.pid = pid;
        port.serial = attribute(dir + "/serial");
        port.manufacturer = attribute(dir + "/manufacturer");
        port.product = attribute(dir + "/product");
        // Stops at the nearest match; climbing further would reach the hub the device is plugged
        // into.
        return;
    }
}

std::string json_text(const std::vector<SerialPort>& list) {
    picojson::array array;
    for (const SerialPort& p : list) {
        picojson::object o;
        o["Path"] = picojson::value(p.path);
        o["Uri"] = picojson::value("com://" + p.path);
        picojson::array by_id;
        for (const std::string& link : p.by_id) by_id.emplace_back(link);
        o["ById"] = picojson::value(by_id);
        // Leaves the key out when the value is empty, so a reader of the JSON must expect these
        // fields to be absent.
        const auto optional = [&o](const char* key, const std::string& value) {
            if (!value.empty()) o[key] = picojson::value(value);
        };
        optional("Driver", p.driver);
        optional("Vid", p.vid);
        optional("Pid", p.pid);
        optional("Serial", p.serial);
        optional("Manufacturer", p.manufacturer);
        optional("Product", p.product);
        // The order matters: a held port that this user also may not open is reported as held.
        // state_text tests in the same order.
        o["State"] = picojson::value(!p.exists       ? "missing"
                                     : p.holder      ? "held"
                                     : !p.accessible ? "no access"
                                                     : "free");
        if (p.holder) {
            picojson::object h;
            // The integer type depends on PICOJSON_USE_INT64 being defined before picojson.h is
            // included.
            h["Pid"] = picojson::value(static_cast<int64_t>(p.holder->pid));
            h["Name"] = picojson::value(p.holder->name);
            h["Locked"] = picojson::value(p.holder->locked);
            o["Holder"] = picojson::value(h);
        }
        array.emplace_back(o);
    }
    std::string text = picojson::value(array).serialize();
    // picojson writes every slash as \/; paths read better without.
    for (size_t at = 0; (at = text.find("\\/", at)) != std::string::npos;) text.erase(at, 1);
    return text + '\n';
}

std::string state_text(const SerialPort& p) {
    if (!p.exists) return "no device file";
    if (p.holder) return "held by " + holder_text(*p.holder);
    if (!p.accessible) return "this user may not read and write it";
    // Only root sees the open files of every process.
    return geteuid() == 0 ? "free" : "free as far as this user can see";
}

std::string text_of(const std::vector<SerialPort>& list) {
    std::string text;
    for (const SerialPort& p : list) {
        // Paths are made printable here, while the driver and USB texts were already treated when
        // they were read.
        text += tools::printable(p.path) + "  (com://" + tools::printable(p.path) + ")\n";
        for (const std::string& link : p.by_id)
            text += "  by-id:   " + tools::printable(link) + '\n';
        // Joins whatever is known, with separators only between parts: "USB 1234:abcd, Adapter,
        // serial 77", or "Adapter, serial 77" without the numbers.
        std::string usb;
        if (!p.vid.empty()) usb = "USB " + p.vid + ":" + p.pid;
        for (const std::string* part : {&p.manufacturer, &p.product})
            if (!part->empty()) usb += (usb.empty() ? "" : ", ") + *part;
        if (!p.serial.empty()) usb += (usb.empty() ? "serial " : ", serial ") + p.serial;
        if (!usb.empty()) text += "  device:  " + usb + '\n';
        if (!p.driver.empty()) text += "  driver:  " + p.driver + '\n';
        text += "  state:   " + state_text(p) + '\n';
    }
    return text;
}

}  // namespace

PortRoots PortRoots::from_environment() {
    const char* sys = std::getenv("TESSIKCTL_SYSFS_ROOT");
    const char* dev = std::getenv("TESSIKCTL_DEV_ROOT");
    // A variable that is set but empty counts as unset.
    return {sys && *sys ? sys : "/sys", dev && *dev ? dev : "/dev"};
}

std::vector<SerialPort> list_ports(const PortRoots& roots) {
    const std::string class_dir = roots.sys + "/class/tty";
    const std::string by_id_dir = roots.dev + "/serial/by-id";
    // Resolved once before the loop, then compared with each port's own resolved path.
    std::vector<std::pair<std::string, std::string>> links;  // by-id link, what it names
    for (const std::string& name : entries(by_id_dir))
        links.emplace_back(by_id_dir + "/" + name, real_path(by_id_dir + "/" + name));

    std::vector<SerialPort> list;
    for (const std::string& name : entries(class_dir)) {
        const std::string entry = class_dir + "/" + name;
        if (access((entry + "/device").c_str(), F_OK) != 0) continue;  // a virtual terminal
        if (access((entry + "/type").c_str(), F_OK) == 0 && attribute(entry + "/type") == "0")
            continue;  // a serial_core port with no UART behind it
        SerialPort port;
        port.path = roots.dev + "/" + name;
        struct stat file {};
        // sysfs can list a port that has no file under the dev root; it stays in the list and is
        // shown as missing.
        port.exists = stat(port.path.c_str(), &file) == 0;
        port.accessible = port.exists && access(port.path.c_str(), R_OK | W_OK) == 0;
        const std::string target = real_path(port.path);
        // A dangling link and a missing port both resolve to an empty string; the first test keeps
        // them from matching each other.
        for (const auto& [link, named] : links)
            if (!target.empty() && named == target) port.by_id.push_back(link);
        const std::string driver = real_path(entry + "/device/driver");
        // The driver entry is a link to the driver's directory, whose last component is the name:
        // .../drivers/cp210x gives cp210x.
        if (!driver.empty()) port.driver = tools::printable(driver.substr(driver.rfind('/') + 1));
        add_usb(roots.sys, entry + "/device", port);
        if (port.exists) port.holder = port_holder(port.path, static_cast<long>(getpid()));
        list.push_back(std::move(port));
    }
    return list;
}

int ports(bool json) {
    const PortRoots roots = PortRoots::from_environment();
    const std::vector<SerialPort> list = list_ports(roots);
    std::cout << (json ? json_text(list) : text_of(list));
    // The message goes to standard error, and an empty list is still a success. With JSON the
    // empty array already says it.
    if (list.empty() && !json)
        std::cerr << "tessikctl: no serial ports found in " << roots.sys << "/class/tty\n";
    return 0;
}

}  // namespace ctl
