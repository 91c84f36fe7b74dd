#include "pty_endpoint.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <pty.h>
#include <stdexcept>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace sim {
namespace {

std::string error_text(const std::string& what) {
    return what + ": " + strerror(errno);
}

}  // namespace

PtyEndpoint::PtyEndpoint(const std::string& link, Instrument& instrument, const Faults& faults,
                         Framer::Logger logger)
    : framer_(instrument, faults, [logger](const std::string& line) {
          if (logger) logger("pty: " + line);
      }) {
    if (link.empty()) throw std::runtime_error("the link name is empty");
    link_ = std::filesystem::absolute(link).lexically_normal().string();

    struct stat existing {};
    if (lstat(link_.c_str(), &existing) == 0 && !S_ISLNK(existing.st_mode))
        throw std::runtime_error(link_ + " exists and is not a symbolic link; not replacing it");

    termios raw{};
    cfmakeraw(&raw);
    char name[PATH_MAX] = {};
    if (openpty(&master_, &slave_, name, &raw, nullptr) != 0)
        throw std::runtime_error(error_text("cannot create a pseudo-terminal"));
    device_ = name;
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);

    const std::string temporary = link_ + ".tessik-sim-new";
    unlink(temporary.c_str());
    if (symlink(device_.c_str(), temporary.c_str()) != 0 ||
        rename(temporary.c_str(), link_.c_str()) != 0) {
        const std::string reason = error_text("cannot create the link " + link_);
        unlink(temporary.c_str());
        close(master_);
        close(slave_);
        throw std::runtime_error(reason);
    }
}

PtyEndpoint::~PtyEndpoint() {
    char target[PATH_MAX] = {};
    const ssize_t n = readlink(link_.c_str(), target, sizeof target - 1);
    if (n > 0 && device_ == std::string(target, static_cast<size_t>(n))) unlink(link_.c_str());
    close(master_);
    close(slave_);
}

void PtyEndpoint::on_readable() {
    uint8_t buffer[4096];
    const ssize_t got = read(master_, buffer, sizeof buffer);
    if (got <= 0) return;
    send_replies(framer_.feed(buffer, static_cast<size_t>(got)),
                 [this](const std::vector<uint8_t>& piece) {
                     // A client that stopped reading loses the answer; the simulator
                     // never blocks on it.
                     const ssize_t written = write(master_, piece.data(), piece.size());
                     (void)written;
                 });
}

}  // namespace sim
