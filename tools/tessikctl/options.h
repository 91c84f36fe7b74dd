// tessikctl's command line: every subcommand with its arguments and the checks they pass,
// bound to one record that main dispatches on.
#ifndef TESSIKCTL_OPTIONS_H
#define TESSIKCTL_OPTIONS_H

#include "command_line.h"
#include "commands.h"

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace ctl {

// What one device command's subcommand gathered.
struct CommandChoice {
    CLI::App* subcommand = nullptr;
    Arguments args;
    std::string hex;        // debug-write's block as given; the option checked the digits
    double watch_s = 0;     // 0: one reading
    double interval_s = 1;  // with a watch
};

struct ProfileChoice {
    CLI::App* get = nullptr;
    CLI::App* set = nullptr;
    std::string source;  // a file, or - for standard input
    bool lenient = false;
};

// The commands that ask a network device server or this machine, not a device.
struct ServerChoice {
    CLI::App* scan = nullptr;
    CLI::App* server_version = nullptr;
    CLI::App* ports = nullptr;
    std::string host;
    unsigned int window_ms = 1000;  // scan without a host: how long servers may answer
};

struct Options {
    std::string uri;
    bool json = false;
    bool csv = false;
    bool verbose = false;
    std::vector<CommandChoice> commands;  // one for each of commands(), in its order
    CLI::App* profile = nullptr;
    ProfileChoice profile_choice;
    ServerChoice server;

    bool asks_server() const { return server.scan->parsed() || server.server_version->parsed(); }
};

// Puts every option and subcommand on app, bound to options, which must stay in place
// while app parses.
void define_command_line(CLI::App& app, Options& options);

// What tessikctl tells better than the shared messages of a wrong line.
tools::CommandLineHints command_line_hints(const Options& options);

}  // namespace ctl

#endif
