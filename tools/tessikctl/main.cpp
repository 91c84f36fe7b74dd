// tessikctl: one device command (or a profile transfer) from the command line.
#include "bridge.h"
#include "cause.h"
#include "discovery.h"
#include "command_line.h"
#include "commands.h"
#include "help_order.h"
#include "hex.h"
#include "open_device.h"
#include "ports.h"
#include "printable.h"
#include "profile.h"
#include "results.h"

#include <tessik.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <numeric>
#include <clocale>
#include <cstdio>
#include <iostream>
#include <thread>

namespace {

// A device URI's scheme, or "://": what no argument of a command holds.
bool looks_like_uri(const std::string& text) {
    if (text.find("://") != std::string::npos) return true;
    std::string scheme = text.substr(0, text.find(':'));
    if (scheme.size() == text.size()) return false;
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme == "com" || scheme == "udp" || scheme == "ovra";
}

// What a device URI in the place of a command's argument tells the person, or nothing.
std::string misplaced_uri(const std::string& text) {
    if (!looks_like_uri(text)) return "";
    return "'" + tools::printable(text) +
           "' looks like a device URI; give it before the command or after all of the "
           "command's arguments";
}

// A byte argument in decimal or as 0x..; CLI11 alone would read 010 as octal 8.
std::string byte_text(std::string& text) {
    if (const std::string uri = misplaced_uri(text); !uri.empty()) return uri;
    const std::string error = "expected a number from 0 to 255, decimal or 0x..";
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    if (digits.empty() || digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") !=
                              std::string::npos)
        return error;
    const size_t significant = std::min(digits.find_first_not_of('0'), digits.size() - 1);
    if (digits.size() - significant > 3) return error;
    const unsigned long value = std::stoul(digits.substr(significant), nullptr, hex ? 16 : 10);
    text = std::to_string(value);
    return "";
}

// An answer that never reached standard output is a failure, not a success.
bool output_written() {
    std::cout.flush();
    if (std::cout) return true;
    std::cerr << "tessikctl: cannot write the answer to standard output; check where it goes "
                 "(a full disk, a closed pipe or file)\n";
    return false;
}

// Runs the command once, or once a second for watch_seconds; prints each reading.
int run_command(const ctl::Command& command, const ctl::Arguments& args, int handle,
                const std::string& uri, bool json, int watch_seconds, ctl::DeviceLog& log) {
    const auto start = std::chrono::steady_clock::now();
    for (int second = 0;; ++second) {
        ctl::Record record;
        log.begin();
        const int result = command.run(handle, args, record);
        if (result != TESSIK_OK) {
            std::cerr << ctl::failure_line(command.name, uri, result, log.cause()) << '\n';
            return ctl::exit_status(result);
        }
        if (watch_seconds > 0 && json)
            std::cout << record.to_json({{"Second", picojson::value(int64_t{second})}});
        else if (json)
            std::cout << record.to_json();
        else if (watch_seconds > 0)
            std::cout << "[" << second << " s]\n" << record.to_text();
        else
            std::cout << record.to_text();
        if (!output_written()) return tools::kExitFailed;
        if (second >= watch_seconds) return 0;
        std::this_thread::sleep_until(start + std::chrono::seconds(second + 1));
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    CLI::App app{
        "Sends one command to a tessik instrument and prints its answer.\n"
        "  tessikctl URI COMMAND [ARGS]   URI: com:///dev/ttyUSB0, udp://A.B.C.D:PORT\n"
        "                                 or ovra://HOST/DEVICE; before or after the\n"
        "                                 command, options anywhere\n"
        "  tessikctl scan [HOST]          a network device server's devices; without\n"
        "                                 HOST, every server's on the segment\n"
        "  tessikctl server-version HOST  its bridge protocol version\n"
        "  tessikctl ports                this machine's serial ports"};
    app.require_subcommand(1);
    std::string uri;
    bool json = false;
    bool verbose = false;
    app.add_option("URI", uri, "The device (not with scan and server-version)");
    app.add_flag("--json", json, "Print the answer as JSON");
    app.add_flag("-v,--verbose", verbose, "Show the library's log lines on standard error");

    const auto& list = ctl::commands();
    std::vector<ctl::Arguments> args(list.size());
    std::vector<std::string> hex(list.size());
    std::vector<int> watch(list.size(), 0);
    std::vector<CLI::App*> subcommands(list.size());
    std::vector<size_t> order(list.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&list](size_t a, size_t b) {
        return ctl::help_rank(list[a].name) < ctl::help_rank(list[b].name);
    });
    for (const size_t i : order) {
        const ctl::Command& command = list[i];
        CLI::App* sub = app.add_subcommand(command.name, command.help);
        sub->group(ctl::help_group(command.name));
        if (std::string(command.code) != command.name) sub->alias(command.code);
        args[i].bytes.resize(command.byte_args.size());
        for (size_t b = 0; b < command.byte_args.size(); ++b)
            sub->add_option(command.byte_args[b], args[i].bytes[b], "0 to 255 (decimal or 0x..)")
                ->required()
                ->transform(CLI::Validator(byte_text, "BYTE"))
                ->check(CLI::Range(0, 255));
        if (command.takes_block) {
            const size_t digits = 2 * ctl::debug_block_size();
            sub->add_option("DATA", hex[i], "Hex digits, two per byte")
                ->required()
                ->check(CLI::Validator(
                    [digits](std::string& text) -> std::string {
                        if (const std::string uri = misplaced_uri(text); !uri.empty()) return uri;
                        const bool ok =
                            text.size() % 2 == 0 && text.size() <= digits &&
                            text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
                        return ok ? ""
                                  : "expected an even number of hex digits, at most " +
                                        std::to_string(digits);
                    },
                    "HEX"));
        }
        if (command.watchable)
            sub->add_option("--watch", watch[i], "Repeat once a second for SECONDS seconds")
                ->type_name("SECONDS")
                ->check(CLI::Range(1, 86400));
        subcommands[i] = sub;
    }
    CLI::App* profile = app.add_subcommand("profile", "Read or apply the device profile (JSON)");
    profile->group(ctl::help_group("profile"));
    profile->require_subcommand(1);
    CLI::App* profile_get = profile->add_subcommand("get", "Print the profile");
    CLI::App* profile_set = profile->add_subcommand("set", "Apply a profile");
    std::string profile_source;
    bool lenient = false;
    profile_set->add_option("FILE", profile_source, "The profile's file, - for standard input")
        ->required()
        ->check(CLI::Validator(misplaced_uri, "FILE"));
    profile_set->add_flag("--lenient", lenient,
                          "Apply what the library takes of a profile that does not pass the check");

    CLI::App* scan =
        app.add_subcommand("scan", "List the devices of a network device server as ovra: URIs");
    scan->group(ctl::help_group("scan"));
    std::string host;
    // A host with a colon is a device URI put where the server's address belongs.
    // A device URI where the server's address belongs.
    const CLI::Validator not_a_uri(
        [](std::string& text) -> std::string {
            if (!looks_like_uri(text)) return "";
            return "'" + tools::printable(text) +
                   "' is a device URI; this command takes a server's address, such as 127.0.0.1";
        },
        "HOST");
    scan->add_option("HOST", host,
                     "The server's address; none: every server that answers a broadcast")
        ->check(not_a_uri);
    unsigned int window_ms = Korvex_discovery::DEFAULT_WINDOW_MS;
    scan->add_option("--window", window_ms,
                     "Without HOST: how long servers may answer the broadcast, in ms")
        ->check(CLI::Range(1u, 60000u));
    CLI::App* server_version =
        app.add_subcommand("server-version", "Print the server's bridge protocol version");
    server_version->add_option("HOST", host, "The server's address")->required()->check(not_a_uri);
    server_version->group(ctl::help_group("server-version"));
    CLI::App* ports = app.add_subcommand(
        "ports", "List the serial ports: device, by-id name, USB identity, who holds it");
    ports->group(ctl::help_group("ports"));
    tools::finish_command_line(
        app, "tessikctl",
        {tools::kExitDone, tools::kExitFailed, tools::kExitUsage, tools::kExitRejected,
         tools::kExitUnreachable, tools::kExitTimeout});

    tools::CommandLineHints hints;
    // A command word that took the URI's place ("tessikctl stauts") is an unknown command.
    hints.command_word = [&uri] { return uri.find(':') == std::string::npos ? uri : ""; };
    hints.explain_word = [](const std::string& word) -> std::string {
        return word.find(':') == std::string::npos ? "" : "a command takes one device URI";
    };
    if (const auto status = tools::parse_command_line(app, argc, argv, hints)) return *status;
    const bool asks_server = scan->parsed() || server_version->parsed();
    if ((asks_server || ports->parsed()) != uri.empty()) {
        const CLI::App* chosen = app.get_subcommands().at(0);
        const std::string name = chosen->get_name();
        std::cerr << "tessikctl: "
                  << (asks_server       ? name + " takes a host, not a device URI"
                      : ports->parsed() ? name + " takes no device URI"
                                        : name +
                                              " needs the device's URI, before or after the "
                                              "command: tessikctl URI " +
                                              name)
                  << "\nRun 'tessikctl --help' for the usage.\n";
        return tools::kExitUsage;
    }
    if (ports->parsed()) {
        const int status = ctl::ports(json);
        return status == 0 && !output_written() ? tools::kExitFailed : status;
    }
    ctl::DeviceLog device_log(verbose);
    if (asks_server) {
        const int status =
            scan->parsed() ? ctl::scan(host, window_ms, json) : ctl::server_version(host, json);
        return status == 0 && !output_written() ? tools::kExitFailed : status;
    }
    int status = 0;
    int handle = ctl::open_device(uri, device_log, verbose, status);
    if (handle < 0) return status;

    if (profile->parsed()) {
        status = profile_get->parsed()
                     ? ctl::profile_get(handle, uri, device_log)
                     : ctl::profile_set(handle, uri, profile_source, json, lenient, device_log);
        if (status == 0 && !output_written()) status = tools::kExitFailed;
    } else {
        for (size_t i = 0; i < list.size(); ++i) {
            if (!subcommands[i]->parsed()) continue;
            args[i].block = *tools::from_hex(hex[i]);  // the option checked the digits
            status = run_command(list[i], args[i], handle, uri, json, watch[i], device_log);
        }
    }
    if (tessik_close_device(&handle) != TESSIK_OK && status == 0) {
        std::cerr << "tessikctl: closing " << uri
                  << " failed; the port may not have been "
                     "released cleanly\n";
        status = tools::kExitFailed;
    }
    return status;
}
