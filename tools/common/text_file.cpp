/*
 * Reads in blocks until the end, an error or the first block past the limit, then reports which it
 * was.
 */
#include "text_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tools {

bool read_text_file(const std::string& path, size_t longest, std::string& text,
                    std::string& reason) {
    text.clear();
    std::FILE* file = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        reason = std::strerror(errno);
        return false;
    }
    char buffer[4096];
    size_t got = 0;
    // The size is tested before each read, so text grows to at most longest + 4096 bytes, even
    // from an endless input.
    while (text.size() <= longest && (got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, got);
    // fread gives 0 at the end and on an error alike; ferror tells them apart.
    bool failed = std::ferror(file) != 0;
    if (failed) {
        reason = std::strerror(errno);
    } else if (text.size() > longest) {
        failed = true;
        reason = longest >= (1u << 20) && longest % (1u << 20) == 0
                     ? "longer than " + std::to_string(longest >> 20) + " MiB"
                     : "longer than " + std::to_string(longest) + " bytes";
    }
    if (file != stdin) std::fclose(file);
    return !failed;
}

}  // namespace tools
