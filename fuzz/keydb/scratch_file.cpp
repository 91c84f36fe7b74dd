/*
 * Hands fuzz input to file-reading code through one file that each call overwrites. The folder is
 * created on the first request for a path, shared by both functions, and removed with its contents
 * when the process exits normally.
 */
#include "scratch_file.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fuzz {

namespace {

class ScratchFolder {
public:
    ScratchFolder() {
        // Memory-backed where there is such a folder: rewriting a file on disk thousands of
        // times a second costs more than the code under test.
        std::error_code ignored;
        const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ignored)
                                               ? std::filesystem::path("/dev/shm")
                                               : std::filesystem::temp_directory_path();
        // mkdtemp replaces the six X characters in place, so it needs a writable string, and the
        // folder's name is known only once it returns.
        std::string pattern = (base / "tk-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        folder_ = pattern;
        file_ = folder_ + "/input";
    }
    static ScratchFolder& get() {
        static ScratchFolder folder;
        return folder;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    const std::string& folder() const { return folder_; }
    const std::string& file() const { return file_; }

private:
    std::string folder_, file_;
};

}  // namespace

const std::string& write_scratch_file(const uint8_t* data, size_t size) {
    const ScratchFolder& folder = ScratchFolder::get();
    std::ofstream out(folder.file(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    // Tested after close, because buffered bytes may fail only when they are flushed, and a
    // truncated file must not pass for the input.
    if (!out) std::abort();
    return folder.file();
}

std::string scratch_path(const std::string& name) {
    return ScratchFolder::get().folder() + "/" + name;
}

}  // namespace fuzz
