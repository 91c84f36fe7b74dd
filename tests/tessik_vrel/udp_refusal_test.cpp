// ICMP errors about the datagrams of a UDP device. A port where nothing listens answers
// with a port unreachable, which must end an exchange at once; the same error from any
// other address, or another ICMP error, must change nothing. The kernel delivers them
// through the socket's error queue. Each test runs alone in a network namespace of its
// own: the forged errors (raw sockets) and the closed ports stay inside it.
#include <gtest/gtest.h>

#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "fake_udp_device.h"
#include "log_lines.h"
#include "tessik.h"
#include "vrel/udp/port.h"
#include "vrel/udp/udp.h"
#include "vrel/vrel.h"

using tessik_test::bound_socket;
using tessik_test::loopback;
using tessik_test::port_of;

namespace {

const uint8_t* bytes(const char* text) {
    return reinterpret_cast<const uint8_t*>(text);
}

uint16_t internet_checksum(const uint8_t* data, size_t length) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < length; i += 2)
        sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
    if (length % 2) sum += static_cast<uint32_t>(data[length - 1] << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return htons(static_cast<uint16_t>(~sum));
}

// The local port and address of the device's socket, as the device sees them.
sockaddr_in local_address(const vrel_udp_socket_t& udp) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(static_cast<int>(udp.socket), reinterpret_cast<sockaddr*>(&address), &length);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

struct Icmp {
    const char* sender;  // the address the ICMP comes from
    uint8_t type, code;
    uint16_t refused_port;                      // the destination port of the datagram it is about
    const char* refused_address = "127.0.0.1";  // and its destination address
};

// Sends to the client an ICMP error about a datagram from client to
// refused_address:refused_port.
// False when raw sockets are not permitted.
bool send_icmp(const Icmp& icmp, const sockaddr_in& client) {
    int raw = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    if (raw < 0) return false;
    sockaddr_in from = loopback(icmp.sender, 0);
    if (bind(raw, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
        close(raw);
        return false;
    }
    struct Packet {
        icmphdr header;
        iphdr refused;
        udphdr refused_udp;
    } packet{};
    packet.header.type = icmp.type;
    packet.header.code = icmp.code;
    packet.refused.version = 4;
    packet.refused.ihl = 5;
    packet.refused.ttl = 64;
    packet.refused.protocol = IPPROTO_UDP;
    packet.refused.tot_len = htons(sizeof(iphdr) + sizeof(udphdr) + 4);
    packet.refused.saddr = client.sin_addr.s_addr;
    packet.refused.daddr = loopback(icmp.refused_address, 0).sin_addr.s_addr;
    packet.refused.check =
        internet_checksum(reinterpret_cast<const uint8_t*>(&packet.refused), sizeof(iphdr));
    packet.refused_udp.source = client.sin_port;
    packet.refused_udp.dest = htons(icmp.refused_port);
    packet.refused_udp.len = htons(sizeof(udphdr) + 4);
    packet.header.checksum =
        internet_checksum(reinterpret_cast<const uint8_t*>(&packet), sizeof packet);
    sockaddr_in to = client;
    to.sin_port = 0;
    bool sent = sendto(raw, &packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&to),
                       sizeof to) == static_cast<ssize_t>(sizeof packet);
    close(raw);
    return sent;
}

// A device socket to a peer that the test plays.
struct Refusal : ::testing::Test {
    void SetUp() override {
        peer = bound_socket("127.0.0.1");
        timeval wait{1, 0};
        setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        ASSERT_EQ(vrel_udp_port_open("127.0.0.1", port_of(peer), &udp), 0);
        // A first datagram binds the device's socket to its port.
        size_t one = 1;
        ASSERT_EQ(vrel_udp_port_write(&udp, bytes("?"), &one), VREL_OK);
        ASSERT_EQ(take_at_peer(), "?");
        client = local_address(udp);
    }
    void TearDown() override {
        vrel_udp_port_close(&udp);
        close(peer);
    }
    void forge(const Icmp& icmp) {
        if (!send_icmp(icmp, client))
            GTEST_SKIP() << "raw sockets not permitted: " << strerror(errno);
    }
    std::string take_at_peer(int flags = 0) {
        char data[64];
        ssize_t got = recv(peer, data, sizeof data, flags);
        return got < 0 ? "(nothing)" : std::string(data, static_cast<size_t>(got));
    }
    void send_from_peer(const std::string& data) {
        sockaddr_in to = client;
        sendto(peer, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }

    int peer = -1;
    vrel_udp_socket_t udp{};
    sockaddr_in client{};
};

struct Case {
    const char* name;
    Icmp icmp;  // refused_port 0: the peer's, the device's own port
    bool ends;
};

const Case kCases[] = {
    {"the device's port unreachable", {"127.0.0.1", ICMP_DEST_UNREACH, ICMP_PORT_UNREACH, 0}, true},
    {"the same from another address",
     {"127.0.0.5", ICMP_DEST_UNREACH, ICMP_PORT_UNREACH, 0},
     false},
    {"host unreachable", {"127.0.0.1", ICMP_DEST_UNREACH, ICMP_HOST_UNREACH, 0}, false},
    {"about another port", {"127.0.0.1", ICMP_DEST_UNREACH, ICMP_PORT_UNREACH, 9}, false},
    {"about another address",
     {"127.0.0.1", ICMP_DEST_UNREACH, ICMP_PORT_UNREACH, 0, "127.0.0.9"},
     false},
    {"time exceeded", {"127.0.0.5", ICMP_TIME_EXCEEDED, ICMP_EXC_TTL, 0}, false},
};

Icmp about_peer(Icmp icmp, int peer) {
    if (icmp.refused_port == 0) icmp.refused_port = port_of(peer);
    return icmp;
}

// A receive that meets the error: only the device's own refusal ends it; with any other
// the device's answer that follows is read as usual.
TEST_F(Refusal, OnlyTheDevicesOwnPortUnreachableEndsAReceive) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Capture capture;
        forge(about_peer(c.icmp, peer));
        if (IsSkipped()) return;
        if (!c.ends) send_from_peer("gsts");
        uint8_t room[16];
        vrel_udp_datagram_t slot = {room, sizeof room, 0};
        size_t taken = 0;
        const int result = vrel_read_udp_port_batch_within(&udp, &slot, 1, &taken, 2000);
        if (c.ends) {
            EXPECT_EQ(result, VREL_NO_DEVICE);
            EXPECT_TRUE(tessik_test::logged(capture, "device port unreachable", ZF_LOG_ERROR));
        } else {
            ASSERT_EQ(result, VREL_OK);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(room), slot.length), "gsts");
            EXPECT_EQ(tessik_test::count_message(capture, "device port unreachable"), 0);
        }
    }
}

// An error that came back after the last receive fails the next send in the kernel. The
// device's own refusal then ends the exchange; any other error is taken and the request
// goes out whole.
TEST_F(Refusal, AnErrorLeftForTheNextSendIsJudgedTheSameWay) {
    const vrel_block_t request[] = {{bytes("gaof"), 4}, {bytes("\x00\x01"), 2}, {bytes("CR"), 2}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        forge(about_peer(c.icmp, peer));
        if (IsSkipped()) return;
        const int result = vrel_udp_port_write_blocks(&udp, request, 3);
        if (c.ends) {
            EXPECT_EQ(result, VREL_NO_DEVICE);
            EXPECT_EQ(take_at_peer(MSG_DONTWAIT), "(nothing)");
        } else {
            EXPECT_EQ(result, VREL_OK);
            EXPECT_EQ(take_at_peer(), "gaof");
            EXPECT_EQ(take_at_peer(), std::string("\x00\x01", 2));
            EXPECT_EQ(take_at_peer(), "CR");
        }
    }
}

// A request to a loopback port where nothing listens: the kernel's own port unreachable
// ends it before any receive times out, with no resynchronisation.
TEST(RefusedDevice, StatusFromAPortWhereNothingListensIsNoDeviceAtOnce) {
    int probe = bound_socket("127.0.0.1");
    const std::string uri = "udp://127.0.0.1:" + std::to_string(port_of(probe));
    close(probe);
    Capture capture;
    int handle = tessik_open_device(uri.c_str());
    ASSERT_GE(handle, 0);
    tessik_status_t status = {1, 2, 3, 4};
    EXPECT_EQ(tessik_get_status(handle, &status), TESSIK_NO_DEVICE);
    EXPECT_EQ(tessik_get_status(handle, &status),
              TESSIK_NO_DEVICE);  // and again, from a clean socket
    EXPECT_EQ(status.Status1, 1);
    EXPECT_EQ(tessik_close_device(&handle), TESSIK_OK);
    EXPECT_EQ(tessik_test::count_message(capture, "device port unreachable"), 2);
    EXPECT_EQ(tessik_test::count_message(
                  capture, "receive: receive timed out, requesting data from buffer one more time"),
              0);
    EXPECT_EQ(tessik_test::count_message(capture, "zerosync: started"), 0);
}

}  // namespace
