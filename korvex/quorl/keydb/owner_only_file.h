// Creating a file that only its owner may read: the platform part of writing key files.
#ifndef KORVEX_QUORL_KEYDB_OWNER_ONLY_FILE_H
#define KORVEX_QUORL_KEYDB_OWNER_ONLY_FILE_H

#include <string>

namespace quorl {

enum class FileCreation { created, exists, failed };

// Creates an empty file at path, readable and writable by its owner only; never opens or
// changes a file that is already there. On failure, error receives the system's reason.
FileCreation create_owner_only_file(const std::string& path, std::string& error);

}  // namespace quorl

#endif
