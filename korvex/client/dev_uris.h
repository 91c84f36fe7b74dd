// The enumeration list: one NUL-terminated device URI per device, and one more NUL.
#ifndef KORVEX_CLIENT_DEV_URIS_H
#define KORVEX_CLIENT_DEV_URIS_H

#include <cstddef>
#include <string>
#include <vector>

// Bytes of one identity in the list of identities that a parse hands over.
constexpr size_t DEV_URI_ID_SIZE = 12;

// The list for the first count big-endian identities in ids (which holds at least that
// many), each "ovra://" host "/" and 24 digits; empty for none.
std::string ovra_dev_uris(const char* host, const std::vector<unsigned char>& ids, size_t count);

#endif
