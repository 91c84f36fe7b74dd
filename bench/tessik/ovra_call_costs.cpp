// What one "gsts" call over ovra: to ovra-server --simulate costs on each side: the
// threads that wake for it, their wake-ups (voluntary context switches), the system calls
// (perf's raw_syscalls tracepoint, when perf can attach) and the CPU time. Prints one
// table; run it as root, so that it gets a network namespace of its own.
//
// Usage: tessik_ovra_call_costs [CALLS]   (default 20000)
#include "child_process.h"
#include "loopback.h"

#include <tessik.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Voluntary context switches by thread id, and the CPU time of the whole process.
struct ProcessSample {
    std::map<int, long> switches;
    double cpu_s = 0;
};

long field_of(const std::string& path, const std::string& name) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, name.size(), name) == 0) return std::atol(line.c_str() + name.size());
    return 0;
}

ProcessSample sample(int pid) {
    ProcessSample s;
    const std::string base = "/proc/" + std::to_string(pid);
    if (DIR* dir = opendir((base + "/task").c_str())) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            s.switches[std::atoi(entry->d_name)] =
                field_of(base + "/task/" + entry->d_name + "/status", "voluntary_ctxt_switches:");
        }
        closedir(dir);
    }
    std::ifstream stat(base + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream after(text.substr(text.rfind(')') + 2));
    std::string word;
    long utime = 0, stime = 0;
    for (int field = 3; after >> word; ++field) {
        if (field == 14) utime = std::atol(word.c_str());
        if (field == 15) {
            stime = std::atol(word.c_str());
            break;
        }
    }
    s.cpu_s = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    return s;
}

// perf counting one process's system calls while it runs; nothing where perf is missing.
class SyscallCount {
public:
    explicit SyscallCount(int pid) {
        try {
            perf_ = std::make_unique<tools::ChildProcess>(
                std::vector<std::string>{"/usr/bin/perf", "stat", "-x", ",", "-e",
                                         "raw_syscalls:sys_enter", "-p", std::to_string(pid)});
        } catch (const std::exception&) {
        }
    }
    // Stops perf and returns its count.
    std::optional<double> finish() {
        if (!perf_) return std::nullopt;
        perf_->send_signal(SIGINT);
        perf_->wait(std::chrono::seconds(10));
        std::istringstream lines(perf_->err());
        std::string line;
        while (std::getline(lines, line))
            if (line.find("raw_syscalls:sys_enter") != std::string::npos)
                return std::atof(line.c_str());
        return std::nullopt;
    }

private:
    std::unique_ptr<tools::ChildProcess> perf_;
};

struct SideCosts {
    int threads = 0;  // threads with at least one wake-up for every two calls
    double wake_ups = 0, cpu_us = 0;
    std::optional<double> syscalls;
};

SideCosts costs(const ProcessSample& before, const ProcessSample& after,
                std::optional<double> syscalls, long calls) {
    SideCosts c;
    for (const auto& [tid, switches] : after.switches) {
        const auto was = before.switches.find(tid);
        const long woke = switches - (was == before.switches.end() ? 0 : was->second);
        c.wake_ups += static_cast<double>(woke) / static_cast<double>(calls);
        if (woke * 2 >= calls) ++c.threads;
    }
    c.cpu_us = (after.cpu_s - before.cpu_s) * 1e6 / static_cast<double>(calls);
    if (syscalls) c.syscalls = *syscalls / static_cast<double>(calls);
    return c;
}

void print(const char* side, const SideCosts& c) {
    std::printf("| %s | %d | %.2f | ", side, c.threads, c.wake_ups);
    if (c.syscalls)
        std::printf("%.2f", *c.syscalls);
    else
        std::printf("-");
    std::printf(" | %.1f |\n", c.cpu_us);
}

}  // namespace

int main(int argc, char** argv) {
    const long calls = argc > 1 ? std::atol(argv[1]) : 20000;
    if (calls <= 0) {
        std::fprintf(stderr, "usage: tessik_ovra_call_costs [CALLS]\n");
        return 2;
    }
    if (!bench::isolate_network())
        std::fprintf(stderr,
                     "note: running in the current network namespace; port 49150 must be free\n");
    tools::ChildProcess server({OVRA_SERVER_PATH, "--simulate", "1"});
    const auto ready = server.read_line(std::chrono::seconds(10));
    if (!ready || ready->find("ready on ") == std::string::npos) {
        std::fprintf(stderr, "ovra-server did not start: %s\n", server.err().c_str());
        return 1;
    }
    int handle = tessik_open_device("ovra://127.0.0.1/1");
    if (handle < 0) {
        std::fprintf(stderr, "cannot open ovra://127.0.0.1/1\n");
        return 1;
    }
    tessik_status_t status{};
    for (long i = 0; i < 1000; ++i) tessik_get_status(handle, &status);

    const int server_pid = server.pid();
    const int client_pid = static_cast<int>(getpid());
    SyscallCount server_calls(server_pid), client_calls(client_pid);
    sleep(1);  // perf attaches
    const ProcessSample client_before = sample(client_pid), server_before = sample(server_pid);
    const auto start = std::chrono::steady_clock::now();
    long failed = 0;
    for (long i = 0; i < calls; ++i)
        if (tessik_get_status(handle, &status) != TESSIK_OK) ++failed;
    const double elapsed_us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    const ProcessSample client_after = sample(client_pid), server_after = sample(server_pid);
    const std::optional<double> client_syscalls = client_calls.finish();
    const std::optional<double> server_syscalls = server_calls.finish();
    tessik_close_device(&handle);

    std::printf("%ld calls (%ld failed), %.1f us each (mean)\n\n", calls, failed,
                elapsed_us / static_cast<double>(calls));
    std::printf("| per call | threads | wake-ups | system calls | CPU us |\n");
    std::printf("| --- | --- | --- | --- | --- |\n");
    // perf's own reads of /proc are not in these figures: it counts only the calls between
    // its start and its stop, and its start came before the loop.
    print("client", costs(client_before, client_after, client_syscalls, calls));
    print("server", costs(server_before, server_after, server_syscalls, calls));
    return failed == 0 ? 0 : 1;
}
