// Reading a whole text that a person names on the command line, with a size limit, so
// that /dev/zero or a wrong file cannot fill the memory.
#ifndef TOOLS_COMMON_TEXT_FILE_H
#define TOOLS_COMMON_TEXT_FILE_H

#include <cstddef>
#include <string>

namespace tools {

// Reads path ("-": standard input) into text. False with the reason in reason when the
// file cannot be read or is longer than longest bytes.
bool read_text_file(const std::string& path, size_t longest, std::string& text,
                    std::string& reason);

}  // namespace tools

#endif
