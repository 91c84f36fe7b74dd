/*
 * Creates an empty file in a single open call: O_EXCL refuses any existing path, even a dangling
 * symlink, and mode 0600 applies from the start.
 */
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "owner_only_file.h"

namespace quorl {

FileCreation create_owner_only_file(const std::string& path, std::string& error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST) return FileCreation::exists;
        error = std::strerror(errno);
        return FileCreation::failed;
    }
    ::close(fd);
    return FileCreation::created;
}

}  // namespace quorl
