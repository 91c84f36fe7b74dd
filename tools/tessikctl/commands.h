// The device commands tessikctl offers: name, code, arguments, call and record.
#ifndef TESSIKCTL_COMMANDS_H
#define TESSIKCTL_COMMANDS_H

#include "record.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ctl {

// What the command line gathered for one command.
struct Arguments {
    std::vector<int> bytes;      // one value (0 to 255) per name in byte_args
    std::vector<uint8_t> block;  // the hex block of debug-write
};

struct Command {
    const char* name;
    const char* code;
    const char* help;
    std::vector<const char*> byte_args;
    bool takes_block;  // a hex block argument (debug-write)
    bool watchable;    // a reading, worth repeating with --watch
    // Sends the command; fills the record on TESSIK_OK. Returns the result code.
    std::function<int(int handle, const Arguments& args, Record& out)> run;
    // A reading's fields with zero values, for column names before any answer; empty for
    // commands without a record.
    std::function<void(Record& out)> describe = nullptr;
};

const std::vector<Command>& commands();

// The debug block size in bytes, so the command line can check a hex block.
size_t debug_block_size();

}  // namespace ctl

#endif
