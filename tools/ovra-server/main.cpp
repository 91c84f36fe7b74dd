// ovra-server: the network device server. Offers com: and udp: devices and simulated
// instruments to bridge clients over the node network, in protocol versions 1 to 3.
#include "command_line.h"
#include "config_file.h"
#include "counted.h"
#include "exit_codes.h"
#ifdef OVRA_HTTP
#include "http_status.h"
#endif
#include "model_file.h"
#include "port_check.h"
#include "reload.h"
#include "server.h"
#include "stop_signals.h"
#include "settings.h"

#include <tessik.h>

#include <CLI/CLI.hpp>

#include <csignal>
#include <functional>
#include <iostream>
#include <pthread.h>

namespace {

#ifdef _WIN32
// Signal numbers are positive, so a signal received never equals this and serve's loop ends at the
// first one.
constexpr int kReloadSignal = -1;  // none: the console has no such event
#else
constexpr int kReloadSignal = SIGHUP;
#endif

// What the options were given, still as text where it needs parsing. It outlives the first gather,
// because each reload reads these values again.
struct CommandLine {
    std::string config;
    std::vector<std::string> devices;
    std::vector<std::string> simulated;
    std::string keys;
    std::string versions;
    std::string model;
    std::string http;
    std::string http_token;
    // Starting from the defaults of Settings lets gather copy both limits without asking whether
    // the options were given.
    size_t links_per_user = ovra::Settings{}.links_per_user;
    size_t links = ovra::Settings{}.links;
    bool verbose = false;
};

// The configuration file first, then the command line: its devices are added and its
// --keys and --versions win.
ovra::Settings gather(const CommandLine& line, const CLI::App& app) {
    // Built from nothing on each call, so a reread does not add the devices of the last one a
    // second time.
    ovra::Settings settings;
    if (!line.config.empty()) ovra::load_config_file(line.config, settings);
    for (const std::string& assignment : line.devices)
        ovra::add_device(settings, ovra::parse_device_assignment(assignment));
    for (const std::string& id : line.simulated)
        ovra::add_device(settings, ovra::OfferedDevice{ovra::parse_device_id(id), ""});
    // count tells an option that was given from one that was not, so an absent option leaves the
    // file's value in place. The versions text is parsed only when given.
    if (app.count("--keys") > 0) settings.key_file = line.keys;
    if (app.count("--versions") > 0) settings.versions = ovra::parse_versions(line.versions);
    if (!line.model.empty()) settings.model = sim::load_model_file(line.model);
    if (app.count("--http") > 0) settings.http = line.http;
    if (app.count("--http-token") > 0) settings.http_token_file = line.http_token;
    // Checked after both sources are merged, so the token may come from the file and the address
    // from the command line, or the other way round.
    if (!settings.http_token_file.empty() && settings.http.empty())
        throw std::invalid_argument("--http-token needs --http (or \"http\" in the configuration)");
#ifdef OVRA_HTTP
    // The results are dropped: these calls only make a bad address or an unreadable token file
    // throw here, where main answers with the usage status. serve parses both again when it needs
    // them.
    if (!settings.http.empty()) ovra::parse_http_address(settings.http);
    if (!settings.http_token_file.empty()) ovra::read_http_token(settings.http_token_file);
#else
    if (!settings.http.empty())
        throw std::invalid_argument("this build of ovra-server has no status page (--http)");
#endif
    settings.links_per_user = line.links_per_user;
    settings.links = line.links;
    return settings;
}

std::string version_list(const std::set<unsigned int>& versions) {
    std::string text;
    // A comma goes in front of each number but the first, as text is empty only then. The set is
    // sorted, so {3, 1} gives "1,3".
    for (const unsigned int v : versions) text += (text.empty() ? "" : ",") + std::to_string(v);
    return text;
}

// Runs the server until a stop signal, rereading its configuration and key database on
// SIGHUP; returns the exit status.
int serve(const ovra::Settings& settings, bool verbose, const tools::stop_set& stop_signals,
          const std::function<ovra::Settings()>& reread) {
    // The server is a local here, so every return below and every exception destroys it before
    // main shuts the network down.
    ovra::Server server(settings, verbose);
    // Asked before start, while a listener found on the port cannot yet be this server's own.
    if (auto taken = ovra::port_taken(server.port())) {
        ovra::log_line(ovra::LogLevel::error, "port " + std::to_string(server.port()) +
                                                  " is taken (" + *taken +
                                                  "); is another server running?");
        return tools::kExitFailed;
    }
    server.start();
    // start returning is not taken as proof that the port is open; clients are told "ready" only
    // after this wait has succeeded.
    if (!ovra::wait_until_listening(server.port(), std::chrono::seconds(5))) {
        ovra::log_line(ovra::LogLevel::error,
                       "the node did not start listening on port " + std::to_string(server.port()));
        return tools::kExitFailed;
    }
#ifdef OVRA_HTTP
    // Declared after server and so destroyed before it. That order matters, because the page's
    // threads call server.status_view() until HttpStatus has joined them.
    std::unique_ptr<ovra::HttpStatus> http;
    if (!settings.http.empty()) {
        const ovra::HttpAddress address = ovra::parse_http_address(settings.http);
        // Read here once: the token is copied into the HTTP handler, so a later change to the file
        // does not alter what this page accepts.
        const std::string token = settings.http_token_file.empty()
                                      ? std::string()
                                      : ovra::read_http_token(settings.http_token_file);
        http = std::make_unique<ovra::HttpStatus>(address, token,
                                                  [&server] { return server.status_view(); });
        ovra::log_line(ovra::LogLevel::info, "status page on http://" + address.host + ":" +
                                                 std::to_string(address.port) + "/" +
                                                 (token.empty() ? "" : " (with a bearer token)"));
    }
#endif
    // endl flushes, so a program that waits for this line through a pipe sees it at once.
    std::cout << "ovra-server: ready on port " << server.port() << " with "
              << tools::counted(server.device_count(), "device") << ", versions "
              << version_list(settings.versions) << std::endl;
    int signal = 0;
    // Reloads run on this thread between two waits. A signal that comes during one stays blocked
    // and pending until the next wait, and several SIGHUPs in that time may merge into a single
    // reload.
    while ((signal = tools::wait_for_stop_signal(stop_signals)) == kReloadSignal)
        ovra::reload(server, settings, reread);
    // Links are closed while the server still exists, which gives the count for the last message.
    const size_t links = server.close_links();
    std::cout << "ovra-server: stopped by signal " << signal << ", "
              << tools::counted(links, "link") << " closed" << std::endl;
    return tools::kExitDone;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Network device server: offers local instruments (com: and udp: devices, "
        "or simulated ones) to bridge clients on port 49150 until SIGINT or SIGTERM."};
    CommandLine line;
    app.add_option("--device", line.devices,
                   "Offer the device at URI (com: or udp:) under ID (up to 24 hex digits, as "
                   "in an ovra: URI)")
        ->type_name("ID=URI");
    app.add_option("--simulate", line.simulated, "Offer a simulated instrument under ID")
        ->type_name("ID");
    app.add_option("--config", line.config,
                   "Read devices, simulated instruments, keys and versions from a JSON file")
        ->type_name("FILE");
    app.add_option("--keys", line.keys,
                   "Key database made with quorl-keys (default: the built-in users)")
        ->type_name("FILE");
    app.add_option("--versions", line.versions,
                   "Protocol versions to answer, e.g. 1,3 (default 1,2,3); others get no reply")
        ->type_name("LIST");
    app.add_option("--model", line.model,
                   "Simulated instruments report the identity, values and initial settings of "
                   "the JSON model in FILE (as tessik-sim --model)")
        ->type_name("FILE");
    app.add_option("--http", line.http,
                   "Serve the status page, /api/status and /metrics on ADDRESS (PORT alone: "
                   "on 127.0.0.1)")
        ->type_name("ADDRESS:PORT");
    app.add_option("--http-token", line.http_token,
                   "The status data want this file's bearer token (the page: #token=...)")
        ->type_name("FILE");
    // The range check refuses 0, as well as anything above 1048576, while the line is parsed.
    app.add_option("--links-per-user", line.links_per_user,
                   "Links one user may have at once (default 64); more are refused")
        ->type_name("N")
        ->check(CLI::Range(size_t{1}, size_t{1} << 20));
    app.add_option("--links", line.links, "Links at once in all (default 512); more are refused")
        ->type_name("N")
        ->check(CLI::Range(size_t{1}, size_t{1} << 20));
    app.add_flag("-v,--verbose", line.verbose, "Log each request to standard error");
    tools::finish_command_line(app, "ovra-server",
                               {tools::kExitDone, tools::kExitFailed, tools::kExitUsage});
    tools::CommandLineHints hints;
    // A stray word with a colon, such as "com:1", looks like a device URI typed without its
    // option, so the hint shows the full form.
    hints.explain_word = [](const std::string& word) -> std::string {
        if (word.find(':') != std::string::npos) return "offer a device with --device ID=URI";
        return "";
    };
    // A value here means the program is to end with that status; nothing has been started yet, so
    // there is nothing to undo.
    if (const auto status = tools::parse_command_line(app, argc, argv, hints)) return *status;

    ovra::Settings settings;
    try {
        // Settings are complete before signals are blocked or the network starts, so a mistake in
        // them ends the program with the usage status and no cleanup.
        settings = gather(line, app);
    } catch (const std::invalid_argument& e) {
        ovra::log_line(ovra::LogLevel::error, e.what());
        return tools::kExitUsage;
    } catch (const sim::ModelError& e) {
        // gather loads a model only for --model, so the message can name that option.
        ovra::log_line(ovra::LogLevel::error, std::string("--model ") + e.what());
        return tools::kExitUsage;
    }

    // Blocked before any thread starts, so every thread inherits the mask and the signals
    // wait for serve's sigwait.
    tools::stop_set stop_signals = tools::block_stop_signals();
#ifndef _WIN32
    // SIGHUP joins the set that serve waits on, and must be blocked as well: left unblocked, its
    // default action would end the process instead of causing a reload.
    sigaddset(&stop_signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
#endif

    if (line.verbose) tessik_set_logging_callback(ovra::log_runtime_line, nullptr);
    quorl::Quorl::initialize_network();
    int status = tools::kExitDone;
    try {
        // The lambda refers to line and app, which live until main returns. Each call reads the
        // configuration, model and token files anew, with the command line still winning.
        status = serve(settings, line.verbose, stop_signals, [&] { return gather(line, app); });
    } catch (const std::exception& e) {
        // Caught here so that the network is shut down after a failure too. Even an
        // invalid_argument gives the failure status at this point, for instance when the token
        // file has vanished since gather read it.
        ovra::log_line(ovra::LogLevel::error, e.what());
        status = tools::kExitFailed;
    }
    // serve has returned by now, so the server and the status page are already destroyed.
    quorl::Quorl::shutdown_network();
    return status;
}
