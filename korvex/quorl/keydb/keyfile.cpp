#include "keyfile.h"

#include <cstdio>
#include <stdexcept>

#include <sqlite3.h>

#include "key_db.h"
#include "link_policies.h"
#include "owner_only_file.h"

namespace quorl {
namespace {

// A key file is always a file; SQLite would read an empty name as a private temporary one.
void require_keyfile_path(const std::string& path) {
    if (path.empty()) throw std::runtime_error("empty key file path");
}

}  // namespace

std::string keyfile_uri(const std::string& given, const char* mode) {
    require_keyfile_path(given);
#ifdef _WIN32
    // URIs separate with '/', and a drive path ("C:\keys.db") is absolute: behind "./" it
    // would name a folder "C:" in the current one.
    std::string path = given;
    for (char& c : path)
        if (c == '\\') c = '/';
    const bool drive = path.size() >= 2 && path[1] == ':' &&
                       ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    if (drive) path.insert(0, "/");
#else
    const std::string& path = given;
#endif
    // "file://" keeps an absolute path's leading slashes out of the URI's authority (a
    // Windows share, "//server/share", keeps both of its own); "./" keeps a relative name
    // from being one that SQLite reads as no file at all (":memory:" and the other names
    // that begin with ':').
    std::string uri = path[0] == '/' ? "file://" : "file:./";
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '%' || c == '?' || c == '#' || byte < 0x21 || byte >= 0x7F) {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
            uri += escaped;
        } else {
            uri += c;
        }
    }
    return uri + "?mode=" + mode;
}

sqlite3* open_connection(const char* name, int extra_flags) {
    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX |
                      SQLITE_OPEN_URI | extra_flags;
    if (sqlite3_open_v2(name, &db, flags, nullptr) != SQLITE_OK ||
        sqlite3_busy_timeout(db, BUSY_TIMEOUT_MS) != SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

sqlite3* open_keyfile(const std::string& path, const char* mode) {
    return path.empty() ? nullptr : open_connection(keyfile_uri(path, mode).c_str());
}

void create_keyfile(const std::string& path, const user_vector_t& users) {
    require_keyfile_path(path);
    std::string error;
    switch (create_owner_only_file(path, error)) {
        case FileCreation::exists:
            throw std::runtime_error("file exists");
        case FileCreation::failed:
            throw std::runtime_error(error);
        case FileCreation::created:
            break;
    }
    sqlite3* db = open_keyfile(path, "rw");
    try {
        if (db == nullptr) throw std::runtime_error("cannot open sqlite");
        init_db(db, users);
        create_link_policies(db);
    } catch (...) {
        sqlite3_close(db);
        std::remove(path.c_str());  // ours, and holding nothing yet
        throw;
    }
    sqlite3_close(db);
}

}  // namespace quorl
