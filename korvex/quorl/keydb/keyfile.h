// Opening key files with SQLite. Paths always reach SQLite as file: URIs with an explicit
// mode, so that no path text can turn into URI options and a file opened only to be read
// (an import) is never created.
//
// Every connection waits up to BUSY_TIMEOUT_MS for a lock that another connection (a tool
// writing the key file, another node) holds, instead of failing at once with "database is
// locked". A write transaction must therefore begin with BEGIN IMMEDIATE: one that reads
// first and then wants to write is refused at once, without waiting, while another
// connection holds the write lock.
#ifndef KORVEX_QUORL_KEYDB_KEYFILE_H
#define KORVEX_QUORL_KEYDB_KEYFILE_H

#include <string>

struct sqlite3;

namespace quorl {

constexpr int BUSY_TIMEOUT_MS = 5000;

// mode: "ro", "rw" or "rwc". Whatever its text, path names a file (relative paths are
// relative to the working directory); an empty path throws "empty key file path".
std::string keyfile_uri(const std::string& path, const char* mode);

// A serialized-mode connection to name (a file: URI or ":memory:"), with the busy timeout
// set, or nullptr. extra_flags are added to the open flags. The only place that opens one.
sqlite3* open_connection(const char* name, int extra_flags = 0);

// A serialized-mode connection to the key file at path, or nullptr (also for an empty path).
sqlite3* open_keyfile(const std::string& path, const char* mode);

}  // namespace quorl

#endif
