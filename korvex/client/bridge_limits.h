// The limits both roles of the bridge hold to: how long a client waits for a reply, and
// the longest packets each side's node takes.
#ifndef KORVEX_CLIENT_BRIDGE_LIMITS_H
#define KORVEX_CLIENT_BRIDGE_LIMITS_H

#include <cstddef>

namespace bridge_limits {

constexpr unsigned int RECEIVE_TIMEOUT_MS = 3000;
// The most devices a server may offer: clients take enumeration replies up to that many.
constexpr size_t LARGEST_ENUMERATION = 65536;
// The longest bridge packets: requests carry at most a 255-byte payload and a 32-byte
// header; the longest reply is an enumeration of LARGEST_ENUMERATION devices (40 bytes,
// and 12 a device, in version 3). Each side's node refuses longer frames
// (Quorl::set_largest_packet): such a frame ends its link.
constexpr size_t LARGEST_REQUEST = 4096;
constexpr size_t LARGEST_REPLY = 40 + 12 * LARGEST_ENUMERATION;

}  // namespace bridge_limits

#endif
