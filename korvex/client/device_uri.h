// Device URIs: "ovra://HOST/DIGITS", the digits naming reserve, VID, PID and id.
#ifndef KORVEX_CLIENT_DEVICE_URI_H
#define KORVEX_CLIENT_DEVICE_URI_H

#include <string>

#include "korvex.h"

// 0 and out filled, or 1 (out cleared where it is not null). Leading blanks and tabs are
// skipped; the scheme is "ovra" exactly; the host has at most 63 characters; the device
// part has at most 24 hexadecimal digits and nothing else.
int korvex_parse_uri_dev12(const char* uri, korvex_parsed_uri* out);

// The 24 upper-case digits that name dev in a URI: reserve 8, VID 4, PID 4, id 8.
std::string korvex_dev12_digits(const korvex_device_t& dev);

#endif
