// Starts a program with its standard streams on pipes, for the tests and benchmarks that
// drive the tools as real processes. Every wait is bounded; the destructor stops the
// process (SIGTERM, then SIGKILL) and reaps it.
#ifndef TOOLS_COMMON_CHILD_PROCESS_H
#define TOOLS_COMMON_CHILD_PROCESS_H

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tools {

class ChildProcess {
public:
    // argv[0] is the program's path. Throws std::runtime_error if it cannot start.
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next line of standard output, without its newline; nothing on time-out or EOF.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout);

    void write_stdin(const std::string& text);
    void close_stdin();
    void send_signal(int signal);

    // Waits for the exit while collecting output. Returns the exit status, 128 + signal
    // for a process killed by a signal, or nothing when the time ran out.
    std::optional<int> wait(std::chrono::milliseconds timeout);

    pid_t pid() const { return pid_; }
    const std::string& out() const { return out_; }  // standard output after the read lines
    const std::string& err() const { return err_; }

private:
    bool pump(std::chrono::steady_clock::time_point deadline, bool until_line);

    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    int stderr_ = -1;
    std::string out_;
    std::string err_;
    std::optional<int> status_;
};

struct RunResult {
    int status = -1;  // -1: did not finish in time (it was killed)
    std::string out;
    std::string err;
};

// Runs a program to its end with stdin_text on its standard input.
RunResult run_process(const std::vector<std::string>& argv, const std::string& stdin_text = "",
                      std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace tools

#endif
