/*
 * Finds a process holding a port by comparing file identities from stat, so a symbolic link serves
 * as well as the device file's own name. port_holder stats the path once and passes the result to
 * two searches in turn: lock_holder reads the kernel's lock table, then opener walks the
 * descriptors under /proc. Both return nothing when /proc cannot be read, so an empty answer means
 * only that no holder was found.
 */
#include "port_holder.h"

#include "printable.h"

#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace ctl {
namespace {

// Bounds on what is read from /proc, so a huge process table cannot stall the listing.
constexpr int kMostLockLines = 100000;
constexpr int kMostOpenFiles = 1000000;

// The process may end before this read; the name then stays empty and holder_text leaves out the
// parentheses.
std::string program_name(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return tools::printable(name.substr(0, 64));
}

// A character device is known by its device number, so two device files with the same number count
// as one port; other files need the same inode on the same filesystem.
bool same_file(const struct stat& a, const struct stat& b) {
    if (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode)) return a.st_rdev == b.st_rdev;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// "1: FLOCK  ADVISORY  WRITE 1234 00:05:87 0 EOF"; a waiter's line has "->" after the
// number and holds nothing.
std::optional<long> lock_holder(const struct stat& port, long except) {
    std::ifstream in("/proc/locks");
    std::string line;
    for (int n = 0; n < kMostLockLines && std::getline(in, line); ++n) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, file;
        long pid = 0;
        if (!(fields >> number >> kind) || kind == "->") continue;
        if (!(fields >> mode >> access >> pid >> file)) continue;
        unsigned int major_number = 0, minor_number = 0;
        unsigned long long inode = 0;
        // Major and minor are hexadecimal, the inode decimal: 00:05:87 gives 0, 5 and 87.
        if (std::sscanf(file.c_str(), "%x:%x:%llu", &major_number, &minor_number, &inode) != 3)
            continue;
        // The inode is the device file's own, so this compares st_dev, not st_rdev. Open file
        // description locks are listed with pid -1 and name no process.
        if (pid > 0 && pid != except && inode == port.st_ino &&
            makedev(major_number, minor_number) == port.st_dev)
            return pid;
    }
    return std::nullopt;
}

std::optional<long> opener(const struct stat& port, long except) {
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return std::nullopt;
    std::optional<long> found;
    int seen = 0;
    while (!found && seen < kMostOpenFiles) {
        const dirent* entry = readdir(proc);
        if (entry == nullptr) break;
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (*end != '\0' || pid <= 0 || pid == except) continue;
        const std::string fd_dir = "/proc/" + std::string(entry->d_name) + "/fd";
        DIR* fds = opendir(fd_dir.c_str());
        if (fds == nullptr) continue;  // gone, or another user's
        while (const dirent* fd = readdir(fds)) {
            // The count runs over all processes: this break leaves one directory, closedir still
            // runs, and the outer condition then ends the scan.
            if (++seen >= kMostOpenFiles) break;
            if (fd->d_name[0] == '.') continue;
            struct stat target {};
            if (stat((fd_dir + "/" + fd->d_name).c_str(), &target) == 0 &&
                same_file(target, port)) {
                found = pid;
                break;
            }
        }
        closedir(fds);
    }
    closedir(proc);
    return found;
}

}  // namespace

std::optional<PortHolder> port_holder(const std::string& path, long except) {
    struct stat port {};
    if (stat(path.c_str(), &port) != 0) return std::nullopt;
    if (const auto pid = lock_holder(port, except))
        return PortHolder{*pid, program_name(*pid), true};
    if (const auto pid = opener(port, except)) return PortHolder{*pid, program_name(*pid), false};
    return std::nullopt;
}

std::string holder_text(const PortHolder& holder) {
    return "process " + std::to_string(holder.pid) +
           (holder.name.empty() ? "" : " (" + holder.name + ")") +
           (holder.locked ? ", which locks it" : "");
}

}  // namespace ctl
