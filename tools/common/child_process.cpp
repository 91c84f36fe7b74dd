/*
 * Runs a child program with three pipes in place of its standard streams and gathers what it
 * writes. Reading lines and waiting for the exit share one polling loop, which appends to the two
 * output buffers and closes a pipe once it ends. The exit status is stored when the process is
 * reaped, and from then on no signal is sent to that pid. A one-shot helper strings the steps
 * together: start, write the input, close it, wait, copy the output.
 */
#include "child_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tools {
namespace {

using Clock = std::chrono::steady_clock;

// Setting the descriptor to -1 makes a second close harmless, and poll() ignores negative
// descriptors, so a closed stream simply drops out of the loop.
void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// Clamped to 0 because poll() treats a negative timeout as waiting without limit.
int remaining_ms(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
    int in[2], out[2], err[2];
    // With O_CLOEXEC the child keeps only the duplicates made by dup2, which do not carry the
    // flag. Otherwise it would inherit the write end of its own standard input and never see end
    // of file there.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    // The child starts with default signal handling and nothing blocked, whatever the
    // parent's test framework has set.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // posix_spawn returns the error number instead of setting errno, hence strerror(failed) below.
    const int failed = posix_spawn(&pid_, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent drops the child's ends; while it held a write end itself, reading the output
    // would never reach end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    stderr_ = err[0];
    if (failed != 0) {
        close_fd(stdin_);
        close_fd(stdout_);
        close_fd(stderr_);
        throw std::runtime_error("cannot start " + argv[0] + ": " + strerror(failed));
    }
}

ChildProcess::~ChildProcess() {
    close_fd(stdin_);
    if (!status_) {
        // Sent after standard input is closed, so a child that ends at end of input may already be
        // on its way out. Each signal gets up to 5 seconds.
        send_signal(SIGTERM);
        if (!wait(std::chrono::seconds(5))) {
            send_signal(SIGKILL);
            wait(std::chrono::seconds(5));
        }
    }
    close_fd(stdout_);
    close_fd(stderr_);
}

// Reads both streams until the deadline, so that a child filling one pipe is not blocked while the
// other is read. With until_line, true means a whole line is buffered; without it, true means both
// pipes have ended.
bool ChildProcess::pump(Clock::time_point deadline, bool until_line) {
    for (;;) {
        if (until_line && out_.find('\n') != std::string::npos) return true;
        if (stdout_ < 0 && stderr_ < 0) return !until_line;
        pollfd fds[2] = {{stdout_, POLLIN, 0}, {stderr_, POLLIN, 0}};
        const int ready = poll(fds, 2, remaining_ms(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        for (int i = 0; i < 2; ++i) {
            // A hang-up sets revents too, even though only POLLIN was requested; the read then
            // returns 0 and the pipe is closed.
            if (fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            int& fd = i == 0 ? stdout_ : stderr_;
            if (got <= 0)
                close_fd(fd);
            else
                (i == 0 ? out_ : err_).append(buffer, static_cast<size_t>(got));
        }
    }
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout) {
    // Text without a final newline is not returned as a line; it stays in out_, where out() shows
    // it.
    if (!pump(Clock::now() + timeout, true)) return std::nullopt;
    const size_t end = out_.find('\n');
    std::string line = out_.substr(0, end);
    out_.erase(0, end + 1);
    return line;
}

void ChildProcess::write_stdin(const std::string& text) {
    // A child that ends without reading must not take the caller down with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    size_t done = 0;
    while (stdin_ >= 0 && done < text.size()) {
        // A pipe may accept only part of the text, so writing resumes at the first byte not yet
        // taken.
        const ssize_t n = write(stdin_, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
}

void ChildProcess::close_stdin() {
    close_fd(stdin_);
}

void ChildProcess::send_signal(int signal) {
    if (!status_ && pid_ > 0) kill(pid_, signal);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!status_) {
        if (stdout_ < 0 && stderr_ < 0)
            usleep(5000);  // both pipes closed: only the exit is left to wait for
        // Pumping in slices of at most 20 ms keeps the pipes drained and still checks for the exit
        // regularly, even if the pipes stay open after the process has ended.
        pump(std::min(deadline, Clock::now() + std::chrono::milliseconds(20)), false);
        int raw = 0;
        const pid_t done = waitpid(pid_, &raw, WNOHANG);
        // Exit code 3 is stored as 3, and death by SIGKILL, signal 9, as 128 + 9 = 137.
        if (done == pid_)
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        else if (Clock::now() >= deadline)
            return std::nullopt;
    }
    pump(deadline, false);  // what the process wrote just before it ended
    return status_;
}

RunResult run_process(const std::vector<std::string>& argv, const std::string& stdin_text,
                      std::chrono::milliseconds timeout) {
    ChildProcess child(argv);
    child.write_stdin(stdin_text);
    child.close_stdin();
    RunResult result;
    // On a time-out the status stays -1 and the output gathered so far is still returned; the
    // destructor of child then stops the process.
    if (const auto status = child.wait(timeout)) result.status = *status;
    result.out = child.out();
    result.err = child.err();
    return result;
}

}  // namespace tools
