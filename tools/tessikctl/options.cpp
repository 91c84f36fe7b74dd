/*
 * Builds the command line on a CLI11 app and binds its options to one Options record, so that
 * parsing fills the record. define_command_line adds the global options, the device commands taken
 * from commands(), the profile pair and the server commands, and then passes the app to the shared
 * finishing step. The text checks run during parsing: an empty string accepts the argument,
 * anything else is the message that refuses it. Several look first for a device URI, so that the
 * message names that mistake rather than a bad number or digit. Because the app keeps references
 * into the record, its vectors get their final size before anything is bound to them.
 */
#include "options.h"

#include "help_order.h"
#include "printable.h"

#include <algorithm>
#include <cctype>
#include <numeric>

namespace ctl {
namespace {

const char* const kDescription =
    "Sends one command to a tessik instrument and prints its answer.\n"
    "  tessikctl URI COMMAND [ARGS]   URI: com:///dev/ttyUSB0, udp://A.B.C.D:PORT\n"
    "                                 or ovra://HOST/DEVICE; before or after the\n"
    "                                 command, options anywhere\n"
    "  tessikctl scan [HOST]          a network device server's devices; without\n"
    "                                 HOST, every server's on the segment\n"
    "  tessikctl server-version HOST  its bridge protocol version and link version\n"
    "  tessikctl ports                this machine's serial ports";

// A device URI's scheme, or "://": what no argument of a command holds.
bool looks_like_uri(const std::string& text) {
    if (text.find("://") != std::string::npos) return true;
    std::string scheme = text.substr(0, text.find(':'));
    // Without a colon, find gives npos and substr returns the whole text, so equal sizes mean
    // there is no scheme. A bare "com" is therefore not a URI.
    if (scheme.size() == text.size()) return false;
    // The cast to unsigned char keeps tolower defined for bytes above 127 where char is signed.
    // Lowering the case lets "COM:" count as a scheme too.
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
    // The URI test comes first, since a URI would otherwise get only the general message about
    // numbers.
    if (const std::string uri = misplaced_uri(text); !uri.empty()) return uri;
    const std::string error = "expected a number from 0 to 255, decimal or 0x..";
    // The size test leaves a bare "0x" to the decimal branch, where the x is refused.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    if (digits.empty() || digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") !=
                              std::string::npos)
        return error;
    // Index of the first digit that is not a leading zero. For "000" the search gives npos and min
    // picks the last digit, so one zero remains. The empty case was refused above, so size() - 1
    // cannot wrap.
    const size_t significant = std::min(digits.find_first_not_of('0'), digits.size() - 1);
    // Counting digits before the conversion keeps stoul from throwing on a huge number. Three
    // digits still allow 999 or 0xFFF; the range check added with the option refuses what is above
    // 255.
    if (digits.size() - significant > 3) return error;
    const unsigned long value = std::stoul(digits.substr(significant), nullptr, hex ? 16 : 10);
    // The argument is rewritten as plain decimal for CLI11 to convert: "010" becomes "10" and
    // "0x1F" becomes "31".
    text = std::to_string(value);
    return "";
}

// debug-write's block: an even number of hex digits, two per byte of the debug block.
CLI::Validator hex_block() {
    // Copied into the lambda, which outlives this call.
    const size_t digits = 2 * debug_block_size();
    return CLI::Validator(
        [digits](std::string& text) -> std::string {
            if (const std::string uri = misplaced_uri(text); !uri.empty()) return uri;
            // The size is an upper limit, so a shorter block passes. With a block of 4 bytes the
            // limit is 8 digits: "0aff" is accepted, "0af" is refused for its odd length.
            const bool ok = text.size() % 2 == 0 && text.size() <= digits &&
                            text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
            return ok ? ""
                      : "expected an even number of hex digits, at most " + std::to_string(digits);
        },
        "HEX");
}

void add_global_options(CLI::App& app, Options& options) {
    // Exactly one subcommand. main relies on this when it asks for the first one's name and when
    // it dispatches.
    app.require_subcommand(1);
    // Not marked as required, because some commands take no URI; main compares the two once the
    // command is known.
    app.add_option("URI", options.uri, "The device (not with scan and server-version)");
    CLI::Option* json_flag = app.add_flag("--json", options.json, "Print the answer as JSON");
    app.add_flag("--csv", options.csv,
                 "Print a reading as CSV: a header line, then one line a sample")
        ->excludes(json_flag);
    app.add_flag("-v,--verbose", options.verbose, "Show the library's log lines on standard error");
}

// The lower limit of 0.05 keeps 0 free to mean a single reading. --interval is refused without
// --watch, but nothing here compares their lengths.
void add_watch_options(CLI::App& sub, CommandChoice& choice) {
    CLI::Option* watching =
        sub.add_option("--watch", choice.watch_s,
                       "Take samples for SECONDS seconds (Ctrl-C ends it sooner), then "
                       "print a summary")
            ->type_name("SECONDS")
            ->check(CLI::Range(0.05, 86400.0));
    sub.add_option("--interval", choice.interval_s,
                   "Seconds from one sample to the next with --watch (default 1)")
        ->type_name("SECONDS")
        ->check(CLI::Range(0.05, 3600.0))
        ->needs(watching);
}

CLI::App* add_device_command(CLI::App& app, const Command& command, CommandChoice& choice) {
    CLI::App* sub = app.add_subcommand(command.name, command.help);
    sub->group(help_group(command.name));
    // The code works as a second word for the command; when it equals the name there is nothing to
    // add.
    if (std::string(command.code) != command.name) sub->alias(command.code);
    // Must come before the loop: each option keeps a reference to its element, and a later resize
    // could move them.
    choice.args.bytes.resize(command.byte_args.size());
    for (size_t b = 0; b < command.byte_args.size(); ++b)
        sub->add_option(command.byte_args[b], choice.args.bytes[b], "0 to 255 (decimal or 0x..)")
            ->required()
            ->transform(CLI::Validator(byte_text, "BYTE"))
            ->check(CLI::Range(0, 255));
    if (command.takes_block)
        sub->add_option("DATA", choice.hex, "Hex digits, two per byte")
            ->required()
            ->check(hex_block());
    if (command.watchable) add_watch_options(*sub, choice);
    return sub;
}

// In the order of --help, each bound to its command's place in commands().
void add_device_commands(CLI::App& app, Options& options) {
    const std::vector<Command>& list = commands();
    // Sized once, before any binding, because add_device_command stores references into the
    // elements. Growing the vector inside the loop could leave earlier options pointing at freed
    // memory.
    options.commands.resize(list.size());
    std::vector<size_t> order(list.size());
    std::iota(order.begin(), order.end(), 0);
    // Only the indices are sorted, so the choices stay in step with commands(). With ranks 2, 0, 2
    // the order becomes 1, 0, 2, and choice 0 still belongs to command 0. The stable sort keeps
    // commands of equal rank in their order in commands().
    std::stable_sort(order.begin(), order.end(), [&list](size_t a, size_t b) {
        return help_rank(list[a].name) < help_rank(list[b].name);
    });
    for (const size_t i : order)
        options.commands[i].subcommand = add_device_command(app, list[i], options.commands[i]);
}

// One of get and set must follow. FILE is tested only for looking like a device URI, so whether it
// can be read shows when the profile is applied.
void add_profile_commands(CLI::App& app, Options& options) {
    options.profile = app.add_subcommand("profile", "Read or apply the device profile (JSON)");
    options.profile->group(help_group("profile"));
    options.profile->require_subcommand(1);
    ProfileChoice& choice = options.profile_choice;
    choice.get = options.profile->add_subcommand("get", "Print the profile");
    choice.set = options.profile->add_subcommand("set", "Apply a profile");
    choice.set->add_option("FILE", choice.source, "The profile's file, - for standard input")
        ->required()
        ->check(CLI::Validator(misplaced_uri, "FILE"));
    choice.set->add_flag("--lenient", choice.lenient,
                         "Apply what the library takes of a profile that does not pass the check");
}

void add_server_commands(CLI::App& app, ServerChoice& server) {
    server.scan =
        app.add_subcommand("scan", "List the devices of a network device server as ovra: URIs");
    server.scan->group(help_group("scan"));
    // A device URI where the server's address belongs.
    const CLI::Validator not_a_uri(
        [](std::string& text) -> std::string {
            if (!looks_like_uri(text)) return "";
            return "'" + tools::printable(text) +
                   "' is a device URI; this command takes a server's address, such as 127.0.0.1";
        },
        "HOST");
    // scan and server-version store into the same host field, which works because only one of them
    // can be given. For scan it may stay empty, which stands for the broadcast.
    server.scan
        ->add_option("HOST", server.host,
                     "The server's address; none: every server that answers a broadcast")
        ->check(not_a_uri);
    // The limits are unsigned to match window_ms; the longest wait is 60000 ms, one minute.
    server.scan
        ->add_option("--window", server.window_ms,
                     "Without HOST: how long servers may answer the broadcast, in ms")
        ->check(CLI::Range(1u, 60000u));
    server.server_version =
        app.add_subcommand("server-version", "Print the server's bridge protocol version");
    server.server_version->add_option("HOST", server.host, "The server's address")
        ->required()
        ->check(not_a_uri);
    server.server_version->group(help_group("server-version"));
    server.ports = app.add_subcommand(
        "ports", "List the serial ports: device, by-id name, USB identity, who holds it");
    server.ports->group(help_group("ports"));
}

}  // namespace

void define_command_line(CLI::App& app, Options& options) {
    app.description(kDescription);
    add_global_options(app, options);
    add_device_commands(app, options);
    add_profile_commands(app, options);
    add_server_commands(app, options.server);
    tools::finish_command_line(
        app, "tessikctl",
        {tools::kExitDone, tools::kExitFailed, tools::kExitUsage, tools::kExitRejected,
         tools::kExitUnreachable, tools::kExitTimeout});
}

// main calls this before parsing, while the URI is still empty. command_word therefore captures it
// by reference and reads it when called, so options must outlive the hints.
tools::CommandLineHints command_line_hints(const Options& options) {
    tools::CommandLineHints hints;
    // A command word that took the URI's place ("tessikctl stauts") is an unknown command.
    hints.command_word = [&uri = options.uri] {
        return uri.find(':') == std::string::npos ? uri : "";
    };
    hints.explain_word = [](const std::string& word) -> std::string {
        // A word with a colon is taken for a further URI and gets this explanation; other words
        // get none.
        return word.find(':') == std::string::npos ? "" : "a command takes one device URI";
    };
    return hints;
}

}  // namespace ctl
