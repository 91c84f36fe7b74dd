// The configuration file: the same settings as the command line, as one JSON object.
//
//   {
//     "devices":  [ {"id": "1", "uri": "udp://192.0.2.7:5000"} ],
//     "simulate": [ "2" ],
//     "keys":     "/etc/ovra/keys.db",
//     "versions": [1, 2, 3]
//   }
//
// Every member is optional; no other member is allowed.
#ifndef OVRA_SERVER_CONFIG_FILE_H
#define OVRA_SERVER_CONFIG_FILE_H

#include "settings.h"

#include <string>

namespace ovra {

// A configuration file is a few kilobytes; a bigger one is refused unread.
constexpr size_t kLongestConfig = 1 << 20;

// Reads path into settings (devices appended, keys and versions replaced). Throws
// std::invalid_argument saying what is wrong and where.
void load_config_file(const std::string& path, Settings& settings);

// The same for a text already read; name is used in the messages.
void load_config_text(const std::string& text, const std::string& name, Settings& settings);

}  // namespace ovra

#endif
