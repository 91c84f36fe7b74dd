/*
 * Builds a small test network: one bridge in the caller's network namespace and 2 to 16 further
 * namespaces, each joined to it by a veth pair. The constructor runs the ip tool through the shell
 * and keeps each namespace as an open descriptor, which enter and run_inside pick by index.
 * Interface names carry the process id, so labs of different processes do not clash.
 */
#include "bridge_lab.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace {

void run(const std::string& command) {
    const std::string quiet = command + " 2>&1";
    if (std::system(quiet.c_str()) != 0)
        throw std::runtime_error("network lab: '" + command + "' failed");
}

// Removal of what may already be gone.
void run_quietly(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
    }
}

}  // namespace

BridgeLab::BridgeLab(int count) {
    if (count < 2 || count > 16) throw std::runtime_error("network lab: 2 to 16 namespaces");
    const std::string tag = std::to_string(getpid());
    bridge_ = "qbr" + tag;
    try {
        run("ip link add " + bridge_ + " type bridge");
        run("ip link set " + bridge_ + " up");
        for (int i = 0; i < count; ++i) {
            int fd = -1;
            std::string error;
            // unshare moves only the calling thread, so a short-lived thread makes the namespace
            // and the caller stays in its own. The open descriptor keeps the namespace alive once
            // the thread is gone.
            std::thread([&] {
                if (unshare(CLONE_NEWNET) != 0) {
                    error = "unshare failed";
                    return;
                }
                fd = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
            }).join();
            if (fd < 0) throw std::runtime_error("network lab: cannot make a namespace: " + error);
            namespaces_.push_back(fd);
            const std::string host_end = "qv" + tag + "n" + std::to_string(i);
            run("ip link add " + host_end + " type veth peer name eth0 netns /proc/" + tag +
                "/fd/" + std::to_string(fd));
            host_ends_.push_back(host_end);
            run("ip link set " + host_end + " master " + bridge_ + " up");
            run_inside(i, "ip link set lo up && ip link set eth0 up && ip addr add " + address(i) +
                              "/24 dev eth0 && ip route add 255.255.255.255/32 dev eth0");
        }
    } catch (...) {
        // The destructor does not run when the constructor throws, so what was already built is
        // removed here.
        teardown();
        throw;
    }
}

BridgeLab::~BridgeLab() {
    teardown();
}

void BridgeLab::teardown() {
    // Deleting one end of a veth pair removes the other as well.
    for (const std::string& end : host_ends_) run_quietly("ip link del " + end);
    host_ends_.clear();
    if (!bridge_.empty()) run_quietly("ip link del " + bridge_);
    bridge_.clear();
    for (int fd : namespaces_) close(fd);
    namespaces_.clear();
}

std::string BridgeLab::address(int i) const {
    return "198.18.0." + std::to_string(i + 2);
}

void BridgeLab::enter(int i) const {
    if (setns(namespaces_.at(static_cast<std::size_t>(i)), CLONE_NEWNET) != 0)
        throw std::runtime_error("network lab: setns failed");
}

void BridgeLab::run_inside(int i, const std::string& command) const {
    std::string error;
    // setns changes only the calling thread, hence a thread of its own. An exception leaving it
    // would end the process, so the text is carried out and thrown again after the join.
    std::thread([&] {
        try {
            enter(i);
            run("sh -c '" + command + "'");
        } catch (const std::exception& e) {
            error = e.what();
        }
    }).join();
    if (!error.empty()) throw std::runtime_error(error);
}
