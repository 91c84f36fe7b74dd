// Opening key files with SQLite. Paths always reach SQLite as file: URIs with an explicit
// mode, so that no path text can turn into URI options and a file opened only to be read
// (an import) is never created.
#pragma once

#include <string>

struct sqlite3;

namespace quorl {

// mode: "ro", "rw" or "rwc".
std::string keyfile_uri(const std::string& path, const char* mode);

// A serialized-mode connection to the key file at path, or nullptr.
sqlite3* open_keyfile(const std::string& path, const char* mode);

}  // namespace quorl
