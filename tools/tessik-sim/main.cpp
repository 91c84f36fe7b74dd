// tessik-sim: a simulated instrument on UDP and on a pseudo-terminal.
#include "command_line.h"
#include "exit_codes.h"
#include "faults.h"
#include "instrument.h"
#include "model_file.h"
#include "pty_endpoint.h"
#include "serve.h"
#include "udp_endpoint.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>
#include <vector>

int main(int argc, char** argv) {
    CLI::App app{
        "Simulated instrument: answers the device framing on UDP and on a "
        "pseudo-terminal until SIGINT or SIGTERM."};
    std::string udp_address;
    std::string pty_link;
    std::vector<std::string> fault_assignments;
    std::string model_file;
    bool verbose = false;
    app.add_option("--udp", udp_address, "Serve UDP on A.B.C.D:PORT (PORT 0: any free port)")
        ->type_name("A.B.C.D:PORT");
    app.add_option("--pty", pty_link,
                   "Serve a pseudo-terminal reached through the symbolic link LINK")
        ->type_name("LINK");
    app.add_option("--fault", fault_assignments,
                   "Inject a failure: CODE=MODE, CODE a command code or '*', MODE one of "
                   "none errv errd silent lost zeros split join foreign badcrc")
        ->type_name("CODE=MODE");
    app.add_option("--model", model_file,
                   "Report the identity, values and initial settings of the JSON model in FILE")
        ->type_name("FILE");
    app.add_flag("-v,--verbose", verbose, "Log each request to standard error");
    tools::finish_command_line(app, "tessik-sim",
                               {tools::kExitDone, tools::kExitFailed, tools::kExitUsage});
    tools::CommandLineHints hints;
    hints.explain_word = [](const std::string& word) -> std::string {
        if (word.rfind("udp:", 0) == 0) return "serve UDP with --udp A.B.C.D:PORT";
        if (word.rfind("com:", 0) == 0 || word.rfind("/", 0) == 0)
            return "serve a pseudo-terminal with --pty LINK";
        return "";
    };
    if (const auto status = tools::parse_command_line(app, argc, argv, hints)) return *status;

    if (udp_address.empty() && pty_link.empty()) {
        std::cerr << "tessik-sim: give --udp A.B.C.D:PORT, --pty LINK or both\n" << app.help();
        return tools::kExitUsage;
    }
    sim::Faults faults;
    for (const std::string& assignment : fault_assignments) {
        if (auto error = faults.add(assignment)) {
            std::cerr << "tessik-sim: --fault: " << *error << '\n';
            return tools::kExitUsage;
        }
    }

    sim::Model model = sim::default_model();
    try {
        if (!model_file.empty()) model = sim::load_model_file(model_file);
    } catch (const sim::ModelError& e) {
        std::cerr << "tessik-sim: --model " << e.what() << '\n';
        return tools::kExitUsage;
    }

    // Blocked before the endpoints exist, so the loop stops between two requests.
    sim::StopWatch stop_watch;
    if (!stop_watch.ready()) return tools::kExitFailed;

    sim::Framer::Logger logger;
    if (verbose)
        logger = [](const std::string& line) { std::cerr << "tessik-sim: " << line << '\n'; };

    sim::Instrument instrument(model);
    std::vector<std::unique_ptr<sim::Endpoint>> endpoints;
    try {
        if (!udp_address.empty())
            endpoints.push_back(
                std::make_unique<sim::UdpEndpoint>(udp_address, instrument, faults, logger));
        if (!pty_link.empty()) {
            auto pty = std::make_unique<sim::PtyEndpoint>(pty_link, instrument, faults, logger);
            if (verbose) std::cerr << "tessik-sim: pseudo-terminal " << pty->device() << '\n';
            endpoints.push_back(std::move(pty));
        }
    } catch (const sim::AddressError& e) {
        std::cerr << "tessik-sim: --udp: " << e.what() << '\n';
        return tools::kExitUsage;
    } catch (const std::exception& e) {
        std::cerr << "tessik-sim: " << e.what() << '\n';
        return tools::kExitFailed;
    }

    for (const auto& endpoint : endpoints)
        std::cout << "tessik-sim: ready on " << endpoint->uri() << '\n';
    std::cout.flush();

    const int status = sim::serve(endpoints, stop_watch);
    endpoints.clear();
    if (verbose) std::cerr << "tessik-sim: stopped\n";
    return status;
}
