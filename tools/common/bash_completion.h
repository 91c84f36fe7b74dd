// A bash completion script made from a tool's own command definitions, so that it can
// never offer a command or option the tool does not have.
#ifndef TOOLS_COMMON_BASH_COMPLETION_H
#define TOOLS_COMMON_BASH_COMPLETION_H

#include <CLI/CLI.hpp>

#include <string>

namespace tools {

// The script for app's tool: commands and their aliases, the options after each command
// (its own and its parents'), and no completion of the word after an option that takes a
// value; anything else falls back to file names. Hidden commands and options stay out.
std::string bash_completion(const CLI::App& app);

}  // namespace tools

#endif
