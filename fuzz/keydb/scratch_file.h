// The one file through which a target hands its input to code that reads files: it lives
// in a folder of this process's own and is rewritten for every input.
#ifndef FUZZ_KEYDB_SCRATCH_FILE_H
#define FUZZ_KEYDB_SCRATCH_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// Writes the bytes to the scratch file (replacing it) and returns its path.
const std::string& write_scratch_file(const uint8_t* data, size_t size);
// Another path in the same folder, for a target's own files.
std::string scratch_path(const std::string& name);

}  // namespace fuzz

#endif
