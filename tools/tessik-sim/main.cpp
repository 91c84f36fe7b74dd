// tessik-sim: a simulated instrument on UDP and on a pseudo-terminal.
#include "faults.h"
#include "instrument.h"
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
    app.add_flag("-v,--verbose", verbose, "Log each request to standard error");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 2;
    }

    if (udp_address.empty() && pty_link.empty()) {
        std::cerr << "tessik-sim: give --udp A.B.C.D:PORT, --pty LINK or both\n" << app.help();
        return 2;
    }
    sim::Faults faults;
    for (const std::string& assignment : fault_assignments) {
        if (auto error = faults.add(assignment)) {
            std::cerr << "tessik-sim: --fault: " << *error << '\n';
            return 2;
        }
    }

    // Blocked before the endpoints exist, so the loop stops between two requests.
    sim::StopWatch stop_watch;
    if (!stop_watch.ready()) return 1;

    sim::Framer::Logger logger;
    if (verbose)
        logger = [](const std::string& line) { std::cerr << "tessik-sim: " << line << '\n'; };

    sim::Instrument instrument;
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
    } catch (const std::exception& e) {
        std::cerr << "tessik-sim: " << e.what() << '\n';
        return 1;
    }

    for (const auto& endpoint : endpoints)
        std::cout << "tessik-sim: ready on " << endpoint->uri() << '\n';
    std::cout.flush();

    const int status = sim::serve(endpoints, stop_watch);
    endpoints.clear();
    if (verbose) std::cerr << "tessik-sim: stopped\n";
    return status;
}
