// A profile's text checked before any traffic: the device library takes what it can of
// a profile and quietly ignores the rest, so a typing error would otherwise go unseen.
#ifndef TESSIKCTL_PROFILE_CHECK_H
#define TESSIKCTL_PROFILE_CHECK_H

#define PICOJSON_USE_INT64
#include <picojson.h>

#include <optional>
#include <string>

namespace ctl {

// Nothing when the JSON object document is a profile as profile get writes it (either
// section may be left out); otherwise what is wrong, naming the section, field or element.
std::optional<std::string> profile_problem(const picojson::object& document);

}  // namespace ctl

#endif
