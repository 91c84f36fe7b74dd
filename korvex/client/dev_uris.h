// The enumeration list: one NUL-terminated device URI per device, and one more NUL.
#ifndef KORVEX_CLIENT_DEV_URIS_H
#define KORVEX_CLIENT_DEV_URIS_H

#include <vector>

#include "mbuf.h"

// Bytes of one identity in the list of identities that a parse hands over.
constexpr size_t DEV_URI_ID_SIZE = 12;
// Bytes one URI needs beyond its host text: "ovra://", "/", 24 digits, NUL, with room left.
constexpr size_t DEV_URI_ROOM = 40;

// Writes count URIs for the big-endian identities in ids, each "ovra://" host "/" and 24
// digits; true when neither buffer broke.
bool ovra_dev_uris(MBuf& out, const char* host, const std::vector<unsigned char>& ids, int count);

#endif
