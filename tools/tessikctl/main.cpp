// tessikctl: one device command (or a profile transfer) from the command line.
#include "bridge.h"
#include "cause.h"
#include "commands.h"
#include "hex.h"
#include "open_device.h"
#include "options.h"
#include "ports.h"
#include "profile.h"
#include "reading.h"
#include "stop_signals.h"

#include <tessik.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <clocale>
#include <iostream>
#include <optional>

namespace {

// A device URI where none belongs, or none where one does: the usage status, after a
// message that says which.
std::optional<int> misplaced_device(const CLI::App& app, const ctl::Options& options) {
    // The server commands and ports do without a device; every other command needs one.
    const bool asks_server = options.asks_server();
    const bool takes_no_uri = asks_server || options.server.ports->parsed();
    // Equal values mean a correct line's opposite never arises: no URI wanted and none given is
    // true and true, one wanted and one given is false and false. scan with a URI gives true and
    // false, so it goes on to the message.
    if (takes_no_uri == options.uri.empty()) return std::nullopt;
    // at(0) is valid because the parse has succeeded and the app requires exactly one subcommand.
    // For "profile get" the name is the outer word, profile.
    const std::string name = app.get_subcommands().at(0)->get_name();
    std::cerr << "tessikctl: "
              << (asks_server                      ? name + " takes a host, not a device URI"
                  : options.server.ports->parsed() ? name + " takes no device URI"
                                                   : name +
                                                         " needs the device's URI, before or "
                                                         "after the command: tessikctl URI " +
                                                         name)
              << "\nRun 'tessikctl --help' for the usage.\n";
    return tools::kExitUsage;
}

// An answer that never reached standard output turns a success into a failure.
int with_output_checked(int status) {
    // Output is checked only after a success, so a more specific failure status is passed on
    // unchanged.
    return status == 0 && !ctl::output_written() ? tools::kExitFailed : status;
}

// watch_s stays 0 unless --watch is given, and that option's range starts at 0.05, so a value
// above 0 means a watch was asked for.
bool watching(const ctl::Options& options) {
    return std::any_of(options.commands.begin(), options.commands.end(),
                       [](const ctl::CommandChoice& c) { return c.watch_s > 0; });
}

ctl::OutputForm output_form(const ctl::Options& options) {
    // The parser refuses --csv together with --json, so the order of these tests settles no
    // conflict.
    return options.json  ? ctl::OutputForm::json
           : options.csv ? ctl::OutputForm::csv
                         : ctl::OutputForm::text;
}

// Called only when scan or server-version was parsed, so anything that is not scan here is
// server-version.
int ask_server(const ctl::Options& options, ctl::BridgeLog& bridge_log) {
    bridge_log.begin();
    const ctl::ServerChoice& server = options.server;
    return with_output_checked(
        server.scan->parsed() ? ctl::scan(server.host, server.window_ms, options.json, bridge_log)
                              : ctl::server_version(server.host, options.json, bridge_log));
}

// The profile subcommand requires exactly one of get and set, so a missing get means set.
int transfer_profile(int handle, const ctl::Options& options, ctl::DeviceLog& device_log) {
    const ctl::ProfileChoice& profile = options.profile_choice;
    return with_output_checked(profile.get->parsed()
                                   ? ctl::profile_get(handle, options.uri, device_log)
                                   : ctl::profile_set(handle, options.uri, profile.source,
                                                      options.json, profile.lenient, device_log));
}

// Relies on options.commands having one entry for each of commands(), at the same index. The
// command line admits a single subcommand, so at most one entry passes the parsed() test and
// status is that command's result.
int run_device_command(int handle, const ctl::Options& options, const tools::stop_set& stop_signals,
                       ctl::DeviceLog& device_log) {
    const std::vector<ctl::Command>& list = ctl::commands();
    int status = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        const ctl::CommandChoice& choice = options.commands[i];
        if (!choice.subcommand->parsed()) continue;
        // The options are const, so the decoded block goes into a copy; the byte arguments were
        // already stored during parsing.
        ctl::Arguments args = choice.args;
        args.block = *tools::from_hex(choice.hex);  // the option checked the digits
        status = choice.watch_s > 0
                     ? ctl::run_watch(list[i], args, handle, options.uri, output_form(options),
                                      {choice.watch_s, choice.interval_s}, stop_signals, device_log)
                     : ctl::run_once(list[i], args, handle, options.uri, output_form(options),
                                     device_log);
    }
    return status;
}

// Opens the device, runs the profile transfer or the command, and closes it again.
int run_on_device(const ctl::Options& options, const tools::stop_set& stop_signals,
                  ctl::DeviceLog& device_log, ctl::BridgeLog& bridge_log) {
    int status = 0;
    int handle = ctl::open_device(options.uri, device_log, bridge_log, status);
    // open_device has printed the failure and set status, and there is no handle to close.
    if (handle < 0) return status;
    status = options.profile->parsed()
                 ? transfer_profile(handle, options, device_log)
                 : run_device_command(handle, options, stop_signals, device_log);
    // The close is the first operand, so it happens whatever the command's status was. Its failure
    // is reported only after a success and never replaces an earlier error.
    if (tessik_close_device(&handle) != TESSIK_OK && status == 0) {
        std::cerr << "tessikctl: closing " << options.uri
                  << " failed; the port may not have been "
                     "released cleanly\n";
        status = tools::kExitFailed;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // Takes the locale from the environment; without this call the program would run in the "C"
    // locale.
    std::setlocale(LC_ALL, "");
    CLI::App app;
    ctl::Options options;
    ctl::define_command_line(app, options);
    if (const auto status =
            tools::parse_command_line(app, argc, argv, ctl::command_line_hints(options)))
        return *status;
    // Comes after the parse because it asks which subcommand was parsed and whether a URI was
    // stored.
    if (const auto status = misplaced_device(app, options)) return *status;
    // Listing ports needs no device handle and neither log, so it ends before the signals and logs
    // are set up.
    if (options.server.ports->parsed()) return with_output_checked(ctl::ports(options.json));
    // Before the bridge library starts its threads, so that they inherit the blocked set.
    const tools::stop_set stop_signals =
        watching(options) ? tools::block_stop_signals() : tools::stop_set{};
    ctl::DeviceLog device_log(options.verbose);
    ctl::BridgeLog bridge_log(options.verbose);
    if (options.asks_server()) return ask_server(options, bridge_log);
    return run_on_device(options, stop_signals, device_log, bridge_log);
}
