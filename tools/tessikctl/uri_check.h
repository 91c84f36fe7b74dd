// A first look at a device URI, so that a typing error gets a usage message here
// instead of a bare failure from the library.
#ifndef TESSIKCTL_URI_CHECK_H
#define TESSIKCTL_URI_CHECK_H

#include <optional>
#include <string>

namespace ctl {

// Nothing when the URI has a shape the library can open; otherwise what is wrong.
std::optional<std::string> uri_problem(const std::string& uri);

// The scheme in lower case ("com", "udp", "ovra"); empty when the URI has none.
std::string uri_scheme(const std::string& uri);

// For a com: URI, the name the library opens: what its URI parser takes as the path.
std::string serial_port_name(const std::string& uri);

}  // namespace ctl

#endif
