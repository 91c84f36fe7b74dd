// What every tool's command line does alike: --version, options and positionals accepted
// after the command they belong to, the exit statuses under --help, a hidden
// --completion bash, and one clear message for a wrong line in place of CLI11's own.
#ifndef TOOLS_COMMON_COMMAND_LINE_H
#define TOOLS_COMMON_COMMAND_LINE_H

#include "exit_codes.h"

#include <CLI/CLI.hpp>

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace tools {

// What a tool knows better than the shared messages.
struct CommandLineHints {
    // For a word left over on the line: what to do with it instead (for example that a
    // device is offered with --device ID=URI), or empty.
    std::function<std::string(const std::string& word)> explain_word;
    // The word meant as the command when one of the tool's own positionals took it
    // (tessikctl's URI slot holding a word without a scheme), or empty.
    std::function<std::string()> command_word;
};

// Names the tool, adds --version and --completion, lets every subcommand take what its
// parents take after its own name, and lists the exit statuses under --help. Call once
// every option and subcommand is in place.
void finish_command_line(CLI::App& app, const std::string& tool,
                         std::initializer_list<ExitCode> exit_codes);

// Parses the line. Nothing when the tool goes on; otherwise the exit status, after the
// help, version or completion script (kExitDone) or one message for a wrong line
// (kExitUsage) went out.
std::optional<int> parse_command_line(CLI::App& app, int argc, char** argv,
                                      const CommandLineHints& hints = {});

// The candidate closest to word (fewest insertions, deletions, changes and swaps of
// neighbours; the first of equals). Empty when there are no candidates.
std::string nearest(const std::string& word, const std::vector<std::string>& candidates);

}  // namespace tools

#endif
