#include <arpa/inet.h>
#include <errno.h>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "port.h"
#include "vrel/clock.h"
#include "vrel/vrel.h"
#include "zf_log.h"

namespace {

// Blocks per sendmmsg call; a request has at most three.
constexpr size_t kBlocksPerCall = 8;
// Entries taken from the error queue at one go. Any left over set the socket's error
// again, so the next send or receive comes back for them.
constexpr int kErrorsPerTake = 16;

int socket_of(const vrel_udp_socket_t* udp) {
    return static_cast<int>(udp->socket);
}

sockaddr_in device_address(const vrel_udp_socket_t* udp) {
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = udp->port_be;
    to.sin_addr.s_addr = udp->address_be;
    return to;
}

int read_failed(int error) {
    ZF_LOGE("unable to read socket, error %i", error);
    return error == EAGAIN || error == EWOULDBLOCK ? VREL_TIMEOUT : VREL_ERROR;
}

int device_unreachable() {
    ZF_LOGE("device port unreachable");
    return VREL_NO_DEVICE;
}

// An ICMP port unreachable that the device's own address sent about a datagram to the
// device's address and port: nothing listens there. The kernel fills the name with the
// refused datagram's destination and puts the ICMP's sender after the error record.
bool refused_by_device(const vrel_udp_socket_t* udp, msghdr& message,
                       const sockaddr_in& destination) {
    if (message.msg_namelen < sizeof destination || destination.sin_family != AF_INET ||
        destination.sin_addr.s_addr != udp->address_be || destination.sin_port != udp->port_be) {
        return false;
    }
    if (message.msg_flags & MSG_CTRUNC) return false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_RECVERR) continue;
        sock_extended_err error;
        sockaddr_in offender;
        if (c->cmsg_len < CMSG_LEN(sizeof error + sizeof offender)) continue;
        std::memcpy(&error, CMSG_DATA(c), sizeof error);
        std::memcpy(&offender, CMSG_DATA(c) + sizeof error, sizeof offender);
        if (error.ee_origin == SO_EE_ORIGIN_ICMP && error.ee_type == ICMP_DEST_UNREACH &&
            error.ee_code == ICMP_PORT_UNREACH && offender.sin_family == AF_INET &&
            offender.sin_addr.s_addr == udp->address_be) {
            return true;
        }
    }
    return false;
}

enum class Queued { nothing, others, device_refused };

// Takes the ICMP errors queued for earlier datagrams (IP_RECVERR). Only the device's own
// port unreachable counts; errors from routers or other hosts are taken and forgotten.
Queued take_queued_errors(const vrel_udp_socket_t* udp) {
    Queued seen = Queued::nothing;
    for (int i = 0; i < kErrorsPerTake; ++i) {
        uint8_t refused[16];  // the start of the refused datagram, not needed
        iovec data = {refused, sizeof refused};
        sockaddr_in destination = {};
        alignas(cmsghdr) unsigned char control[256];
        msghdr message = {};
        message.msg_name = &destination;
        message.msg_namelen = sizeof destination;
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        if (recvmsg(socket_of(udp), &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) {
            if (errno == EINTR) continue;
            break;  // the queue is empty
        }
        if (refused_by_device(udp, message, destination)) return Queued::device_refused;
        seen = Queued::others;
    }
    return seen;
}

// The socket's own time-out is the wait that is left, so that a receive waits in the
// kernel without a poll first; it is set again only when the wait differs.
bool set_timeout(vrel_udp_socket_t* udp, int64_t wait_ms) {
    if (udp->timeout_ms == wait_ms) return true;
    timeval timeout = {static_cast<time_t>(wait_ms / 1000),
                       static_cast<suseconds_t>((wait_ms % 1000) * 1000)};
    if (setsockopt(socket_of(udp), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) {
        return false;
    }
    udp->timeout_ms = wait_ms;
    return true;
}

}  // namespace

int vrel_udp_port_open(const char* host, int32_t port, vrel_udp_socket_t* udp) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        ZF_LOGE("socket creation failed");
        return -1;
    }
    struct timeval timeout = {VREL_UDP_RECEIVE_TIMEOUT_MS / 1000, 0};
    int set = setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // ICMP errors about sent datagrams are queued for the socket, although it is not
    // connected: a port unreachable ends an exchange at once instead of after its budget.
    const int on = 1;
    if (set == 0) set = setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
    if (set != 0) {
        ZF_LOGE("unable to set socket option %i", set);
        close(fd);
        return -1;
    }
    // Only a dotted IPv4 address: a device that could never be sent to is refused here.
    struct in_addr address;
    if (inet_pton(AF_INET, host, &address) != 1) {
        ZF_LOGE("not a dotted IPv4 address: '%s'", host);
        close(fd);
        return -1;
    }
    udp->socket = fd;
    udp->address_be = address.s_addr;
    udp->port_be = htons(static_cast<uint16_t>(port & 0xFFFF));
    udp->timeout_ms = VREL_UDP_RECEIVE_TIMEOUT_MS;
    return 0;
}

int vrel_udp_port_close(vrel_udp_socket_t* udp) {
    close(socket_of(udp));
    return VREL_OK;
}

int vrel_udp_port_write(vrel_udp_socket_t* udp, const uint8_t* bytes, size_t* count) {
    const vrel_block_t block = {bytes, *count};
    return vrel_udp_port_write_blocks(udp, &block, 1);
}

int vrel_udp_port_write_blocks(vrel_udp_socket_t* udp, const vrel_block_t* blocks, size_t count) {
    sockaddr_in to = device_address(udp);
    iovec parts[kBlocksPerCall];
    mmsghdr messages[kBlocksPerCall];
    bool retried = false;
    for (size_t sent = 0; sent < count;) {
        const size_t batch = std::min(count - sent, kBlocksPerCall);
        for (size_t i = 0; i < batch; ++i) {
            parts[i] = {const_cast<uint8_t*>(blocks[sent + i].bytes), blocks[sent + i].count};
            messages[i] = {};
            messages[i].msg_hdr.msg_name = &to;
            messages[i].msg_hdr.msg_namelen = sizeof to;
            messages[i].msg_hdr.msg_iov = &parts[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        // One datagram goes by the cheaper call; the result reads as sendmmsg's.
        const int done = batch == 1
                             ? (sendto(socket_of(udp), parts[0].iov_base, parts[0].iov_len, 0,
                                       reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0
                                    ? -1
                                    : 1)
                             : sendmmsg(socket_of(udp), messages, static_cast<unsigned>(batch), 0);
        if (done < 0 && errno == EINTR) continue;
        const int error = errno;
        if (done > 0) sent += static_cast<size_t>(done);
        if (done == static_cast<int>(batch)) continue;
        // A send fails with the error an ICMP left for an earlier datagram, and the
        // error is then spent: the queue holds what it was about.
        const Queued queued = take_queued_errors(udp);
        if (queued == Queued::device_refused) return device_unreachable();
        if (done > 0) continue;  // the rest goes again, the one that failed with it
        if (queued == Queued::others && !retried) {
            retried = true;
            continue;
        }
        ZF_LOGE("unable to send data, error %i", error);
        return VREL_ERROR;
    }
    return VREL_OK;
}

int vrel_read_udp_port_batch_within(vrel_udp_socket_t* udp, vrel_udp_datagram_t* datagrams,
                                    size_t count, size_t* taken, int64_t wait_ms) {
    const vrel_clock_ops* clock = vrel_clock();
    // One deadline for the whole wait, so foreign datagrams cannot stretch it.
    const int64_t deadline = clock->now_ms() + wait_ms;
    const size_t batch = std::min<size_t>(count, VREL_UDP_DATAGRAMS_PER_RECEIVE);
    if (batch == 0) return VREL_ERROR;
    sockaddr_in from[VREL_UDP_DATAGRAMS_PER_RECEIVE];
    iovec parts[VREL_UDP_DATAGRAMS_PER_RECEIVE];
    mmsghdr messages[VREL_UDP_DATAGRAMS_PER_RECEIVE];
    for (int64_t left = wait_ms;; left = deadline - clock->now_ms()) {
        if (left <= 0) return read_failed(EAGAIN);
        if (!set_timeout(udp, left)) return read_failed(errno);

        for (size_t i = 0; i < batch; ++i) {
            from[i] = {};
            parts[i] = {datagrams[i].bytes, datagrams[i].room};
            messages[i] = {};
            messages[i].msg_hdr.msg_name = &from[i];
            messages[i].msg_hdr.msg_namelen = sizeof from[i];
            messages[i].msg_hdr.msg_iov = &parts[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        // Waits for the first datagram only; the rest are those already queued. With
        // MSG_TRUNC each length is the datagram's own, even past its room.
        const int got = recvmmsg(socket_of(udp), messages, static_cast<unsigned>(batch),
                                 MSG_TRUNC | MSG_WAITFORONE, nullptr);
        if (got < 0) {
            const int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) continue;
            const Queued queued = take_queued_errors(udp);
            if (queued == Queued::device_refused) return device_unreachable();
            if (queued == Queued::others) continue;
            return read_failed(error);
        }
        size_t kept = 0;
        for (size_t i = 0; i < static_cast<size_t>(got); ++i) {
            if (messages[i].msg_hdr.msg_namelen < sizeof from[i] || from[i].sin_family != AF_INET ||
                from[i].sin_addr.s_addr != udp->address_be) {
                continue;
            }
            const size_t length = messages[i].msg_len;
            // The device's datagrams close up behind a foreign one, in their order.
            if (kept != i) {
                std::memcpy(datagrams[kept].bytes, datagrams[i].bytes,
                            std::min({length, datagrams[i].room, datagrams[kept].room}));
            }
            datagrams[kept++].length = length;
        }
        if (kept == 0) continue;
        *taken = kept;
        return VREL_OK;
    }
}
