#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "port.h"
#include "vrel/clock.h"
#include "vrel/vrel.h"
#include "zf_log.h"

namespace {

int socket_of(const vrel_udp_socket_t* udp) {
    return static_cast<int>(udp->socket);
}

int read_failed(int error) {
    ZF_LOGE("unable to read socket, error %i", error);
    return error == EAGAIN || error == EWOULDBLOCK ? VREL_TIMEOUT : VREL_ERROR;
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
    return 0;
}

int vrel_udp_port_close(vrel_udp_socket_t* udp) {
    close(socket_of(udp));
    return VREL_OK;
}

int vrel_udp_port_write(vrel_udp_socket_t* udp, const uint8_t* bytes, size_t* count) {
    struct sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = udp->port_be;
    to.sin_addr.s_addr = udp->address_be;
    if (sendto(socket_of(udp), bytes, *count, 0, reinterpret_cast<struct sockaddr*>(&to),
               sizeof to) < 0) {
        ZF_LOGE("unable to send data, error %i", errno);
        return VREL_ERROR;
    }
    return VREL_OK;
}

int vrel_read_udp_port_within(vrel_udp_socket_t* udp, uint8_t* bytes, size_t* count,
                              int64_t wait_ms) {
    const vrel_clock_ops* clock = vrel_clock();
    // One deadline for the whole wait, so foreign datagrams cannot stretch it.
    const int64_t deadline = clock->now_ms() + wait_ms;
    for (;;) {
        int64_t left = deadline - clock->now_ms();
        if (left <= 0) return read_failed(EAGAIN);
        struct pollfd entry = {socket_of(udp), POLLIN, 0};
        int ready = poll(&entry, 1, static_cast<int>(left));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return read_failed(errno);
        }
        if (ready == 0) continue;

        struct sockaddr_in from = {};
        socklen_t from_length = sizeof from;
        ssize_t length = recvfrom(socket_of(udp), bytes, *count, MSG_DONTWAIT | MSG_TRUNC,
                                  reinterpret_cast<struct sockaddr*>(&from), &from_length);
        if (length < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            return read_failed(errno);
        }
        if (from.sin_family != AF_INET || from.sin_addr.s_addr != udp->address_be) continue;
        if (static_cast<size_t>(length) > *count) {
            ZF_LOGE("too many data received from socket");
            return VREL_ERROR;
        }
        *count = static_cast<size_t>(length);
        return VREL_OK;
    }
}
