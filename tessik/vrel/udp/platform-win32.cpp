#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <mstcpip.h>

#include "port.h"
#include "vrel/clock.h"
#include "vrel/vrel.h"
#include "zf_log.h"

namespace {

SOCKET socket_of(const vrel_udp_socket_t* udp) {
    return static_cast<SOCKET>(udp->socket);
}

int fail_open(SOCKET s) {
    if (s != INVALID_SOCKET) closesocket(s);
    WSACleanup();
    return -1;
}

#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

int read_failed(int error) {
    ZF_LOGE("unable to read socket, error %i", error);
    return error == WSAETIMEDOUT ? VREL_TIMEOUT : VREL_ERROR;
}

}  // namespace

int vrel_udp_port_open(const char* host, int32_t port, vrel_udp_socket_t* udp) {
    // Winsock is started once for each device and cleaned up when it closes.
    WSADATA data;
    int started = WSAStartup(MAKEWORD(2, 2), &data);
    if (started != 0) {
        ZF_LOGE("Winsock initialization failed, error %i", started);
        return -1;
    }
    SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) {
        ZF_LOGE("socket creation failed, error %i", WSAGetLastError());
        return fail_open(s);
    }
    DWORD timeout = VREL_UDP_RECEIVE_TIMEOUT_MS;
    const char* option = reinterpret_cast<const char*>(&timeout);
    if (setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, option, sizeof timeout) != 0 ||
        setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, option, sizeof timeout) != 0) {
        ZF_LOGE("unable to set socket option, error %i", WSAGetLastError());
        return fail_open(s);
    }
    // An ICMP port unreachable for a sent datagram fails the next receive with
    // WSAECONNRESET, so an exchange with nothing listening ends at once. Winsock does this
    // by default; asked for here so that it does not depend on that.
    BOOL report_refusals = TRUE;
    DWORD returned = 0;
    if (WSAIoctl(s, SIO_UDP_CONNRESET, &report_refusals, sizeof report_refusals, nullptr, 0,
                 &returned, nullptr, nullptr) == SOCKET_ERROR) {
        ZF_LOGE("unable to set socket option, error %i", WSAGetLastError());
        return fail_open(s);
    }
    IN_ADDR address;
    if (inet_pton(AF_INET, host, &address) != 1) {
        ZF_LOGE("not a dotted IPv4 address: '%s'", host);
        return fail_open(s);
    }
    udp->socket = static_cast<intptr_t>(s);
    udp->address_be = address.s_addr;
    udp->port_be = htons(static_cast<u_short>(port & 0xFFFF));
    return 0;
}

int vrel_udp_port_close(vrel_udp_socket_t* udp) {
    closesocket(socket_of(udp));
    WSACleanup();
    return VREL_OK;
}

int vrel_udp_port_write(vrel_udp_socket_t* udp, const uint8_t* bytes, size_t* count) {
    sockaddr_in to;
    ZeroMemory(&to, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = udp->port_be;
    to.sin_addr.s_addr = udp->address_be;
    if (sendto(socket_of(udp), reinterpret_cast<const char*>(bytes), static_cast<int>(*count), 0,
               reinterpret_cast<const sockaddr*>(&to), sizeof to) == SOCKET_ERROR) {
        ZF_LOGE("unable to send data, error %i", WSAGetLastError());
        return VREL_ERROR;
    }
    return VREL_OK;
}

// Winsock has no call that sends several datagrams at once.
int vrel_udp_port_write_blocks(vrel_udp_socket_t* udp, const vrel_block_t* blocks, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        size_t length = blocks[i].count;
        int result = vrel_udp_port_write(udp, blocks[i].bytes, &length);
        if (result != VREL_OK) return result;
    }
    return VREL_OK;
}

namespace {

// One datagram from the device within wait_ms; *count: room on entry, length after.
int read_datagram_within(vrel_udp_socket_t* udp, uint8_t* bytes, size_t* count, int64_t wait_ms) {
    // One deadline for the whole wait, so foreign datagrams cannot stretch it.
    const vrel_clock_ops* clock = vrel_clock();
    const int64_t deadline = clock->now_ms() + (wait_ms > 0 ? wait_ms : 0);
    for (;;) {
        int64_t left = deadline - clock->now_ms();
        if (left <= 0) return read_failed(WSAETIMEDOUT);
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(socket_of(udp), &readable);
        timeval wait = {static_cast<long>(left / 1000), static_cast<long>((left % 1000) * 1000)};
        int ready = select(0, &readable, nullptr, nullptr, &wait);
        if (ready == SOCKET_ERROR) return read_failed(WSAGetLastError());
        if (ready == 0) continue;

        sockaddr_in from;
        ZeroMemory(&from, sizeof from);
        int from_length = sizeof from;
        int length =
            recvfrom(socket_of(udp), reinterpret_cast<char*>(bytes), static_cast<int>(*count), 0,
                     reinterpret_cast<sockaddr*>(&from), &from_length);
        bool foreign = from.sin_family != AF_INET || from.sin_addr.s_addr != udp->address_be;
        if (length == SOCKET_ERROR) {
            int error = WSAGetLastError();
            if (foreign && error == WSAEMSGSIZE) continue;
            // Winsock reports only port unreachables this way, and names no sender; the
            // socket sends to the device alone. A refusal that names another address is
            // not about the device and is passed over.
            if (error == WSAECONNRESET) {
                if (from.sin_family == AF_INET && from.sin_addr.s_addr != udp->address_be) {
                    continue;
                }
                ZF_LOGE("device port unreachable");
                return VREL_NO_DEVICE;
            }
            return read_failed(error);
        }
        if (foreign) continue;
        if (length == 0 && *count > 0) {
            ZF_LOGE("no data received from socket");
            return VREL_ERROR;
        }
        *count = static_cast<size_t>(length);
        return VREL_OK;
    }
}

}  // namespace

// One datagram per call: Winsock has no call that takes several.
int vrel_read_udp_port_batch_within(vrel_udp_socket_t* udp, vrel_udp_datagram_t* datagrams,
                                    size_t count, size_t* taken, int64_t wait_ms) {
    if (count == 0) return VREL_ERROR;
    size_t length = datagrams[0].room;
    const int result = read_datagram_within(udp, datagrams[0].bytes, &length, wait_ms);
    if (result != VREL_OK) return result;
    datagrams[0].length = length;
    *taken = 1;
    return VREL_OK;
}
