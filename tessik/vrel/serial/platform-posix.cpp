/*
 * Opens and drives a serial port through termios, in raw mode at 115200 baud. Opening takes an
 * exclusive lock before it changes the line settings, so a port in use by another holder of the
 * lock is not disturbed. Reads and writes make one system call each and report the bytes moved
 * through *count, which leaves loops and retries to the caller. System errors become
 * VREL_NO_DEVICE or VREL_ERROR.
 */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <system_error>

#include "port.h"
#include "vrel/vrel.h"
#include "zf_log.h"

namespace {

constexpr int kWriteWaitMs = 500;

// The system's text for an error, without strerror's shared buffer.
std::string error_text(int error) {
    return std::generic_category().message(error);
}

// A port that has gone away reports ENXIO or EIO.
int mapped_error(int error) {
    return error == ENXIO || error == EIO ? VREL_NO_DEVICE : VREL_ERROR;
}

// Returns -1 in every case, so that a failed step can close the descriptor and leave in one
// statement.
int fail_open(int fd) {
    if (close(fd) != 0) ZF_LOGE("error closing port: ");
    return -1;
}

// Sets 8 data bits, no parity, two stop bits and no flow control, and turns off echo, signals and
// character translation. Binary payloads need this: with IXON a 0x11 or 0x13 byte would be
// swallowed, and with ICRNL a 0x0D would arrive as 0x0A.
void make_raw(struct termios* attrs) {
    attrs->c_lflag &= ~static_cast<tcflag_t>(ISIG | ICANON | ECHO | ECHOE);
    attrs->c_cflag |= CLOCAL | CREAD;
    attrs->c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CRTSCTS);
    attrs->c_cflag |= CS8 | CSTOPB;
    attrs->c_iflag &=
        ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | IGNPAR | PARMRK | INPCK | ISTRIP | IGNBRK |
                               BRKINT | INLCR | IGNCR | ICRNL | IMAXBEL);
    attrs->c_oflag &= ~static_cast<tcflag_t>(OPOST);
    // Reads return what has come, or nothing after half a second.
    attrs->c_cc[VMIN] = 0;
    attrs->c_cc[VTIME] = 5;
}

// 1 when the port takes data, 0 when it did not within the wait, -1 when the wait failed.
int wait_for_write_available(int fd) {
    struct pollfd entry = {fd, POLLOUT, 0};
    int ready = poll(&entry, 1, kWriteWaitMs);
    if (ready < 0) return -1;
    return ready > 0 ? 1 : 0;
}

}  // namespace

int vrel_serial_port_open(const char* path, vrel_serial_handle_t* port) {
    // O_NONBLOCK keeps the open from waiting for a carrier signal, and O_NOCTTY keeps the port
    // from becoming the controlling terminal.
    int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        ZF_LOGE("unable to open port %s: ", path);
        return -1;
    }
    // The non-blocking attempt detects another holder at once instead of waiting for it to let go.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        ZF_LOGE("unable to open locked port %s: ", path);
        return fail_open(fd);
    }
    // If the first call took the lock, this one returns immediately. If it failed for a reason
    // other than a holder, the lock is requested again and a second failure ends the opening.
    if (flock(fd, LOCK_EX) != 0) {
        ZF_LOGE("unable to lock a port %s: ", path);
        return fail_open(fd);
    }
    // Clears O_NONBLOCK, since reads would otherwise return at once instead of waiting the half
    // second that make_raw sets.
    if (fcntl(fd, F_SETFL, 0) != 0) {
        ZF_LOGE("error setting port settings: ");
        return fail_open(fd);
    }
    struct termios attrs;
    if (tcgetattr(fd, &attrs) != 0) {
        ZF_LOGE("error getting port attrs: ");
        return fail_open(fd);
    }
    if (cfsetispeed(&attrs, B115200) != 0 || cfsetospeed(&attrs, B115200) != 0) {
        ZF_LOGE("error setting port speed: ");
        return fail_open(fd);
    }
    make_raw(&attrs);
    if (tcsetattr(fd, TCSAFLUSH, &attrs) != 0) {
        ZF_LOGE("error setting port attrs: ");
        return fail_open(fd);
    }
    // Empties both queues, so that leftovers from before the opening are not taken for an answer.
    tcflush(fd, TCIOFLUSH);
    *port = fd;
    return 0;
}

int vrel_serial_port_close(vrel_serial_handle_t port) {
    if (close(static_cast<int>(port)) != 0) {
        // Saved first, because the logging call may change errno.
        int error = errno;
        ZF_LOGE("error closing port: ");
        return mapped_error(error);
    }
    return VREL_OK;
}

int vrel_serial_port_flush(vrel_serial_handle_t port) {
    if (tcflush(static_cast<int>(port), TCIOFLUSH) != 0) {
        int error = errno;
        ZF_LOGE("serial port flush failed: %s", error_text(error).c_str());
        return mapped_error(error);
    }
    return VREL_OK;
}

int vrel_read_serial_port(vrel_serial_handle_t port, uint8_t* bytes, size_t* count) {
    // Silence for the whole read timeout gives 0 here, which is reported as VREL_OK with *count at
    // 0.
    ssize_t got = read(static_cast<int>(port), bytes, *count);
    if (got < 0) {
        int error = errno;
        ZF_LOGE("serial port read failed: %s", error_text(error).c_str());
        return mapped_error(error);
    }
    *count = static_cast<size_t>(got);
    return VREL_OK;
}

int vrel_serial_port_write(vrel_serial_handle_t port, const uint8_t* bytes, size_t* count) {
    int fd = static_cast<int>(port);
    // Only a timed-out wait ends here, and a port that stays busy for 500 ms counts as gone. When
    // poll itself fails, the write goes ahead and its own error decides the result.
    if (wait_for_write_available(fd) == 0) {
        ZF_LOGE("serial port write failed: resource busy");
        return VREL_NO_DEVICE;
    }
    // May take fewer bytes than asked; the caller sends the rest from the updated *count.
    ssize_t taken = write(fd, bytes, *count);
    if (taken < 0) {
        int error = errno;
        ZF_LOGE("serial port write failed: %s", error_text(error).c_str());
        return mapped_error(error);
    }
    *count = static_cast<size_t>(taken);
    return VREL_OK;
}
