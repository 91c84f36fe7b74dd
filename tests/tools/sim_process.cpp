/*
 * Starts tessik-sim as a child process for a test and provides temporary directories. The
 * SimProcess constructor counts the --udp and --pty switches and returns once that many ready
 * lines have come, so a test can connect at once. It throws when a line fails to arrive within
 * five seconds.
 */
#include "sim_process.h"

#include <filesystem>
#include <stdexcept>
#include <stdlib.h>

namespace testing_tools {

SimProcess::SimProcess(const std::vector<std::string>& args) {
    std::vector<std::string> argv{TESSIK_SIM_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    process_ = std::make_unique<tools::ChildProcess>(argv);
    size_t endpoints = 0;
    for (const std::string& arg : args) endpoints += arg == "--udp" || arg == "--pty";
    const std::string marker = "ready on ";
    while (uris_.size() < endpoints) {
        const auto line = process_->read_line(std::chrono::seconds(5));
        if (!line) {
            process_->wait(std::chrono::seconds(1));
            throw std::runtime_error("tessik-sim did not become ready: " + process_->err());
        }
        const size_t at = line->find(marker);
        if (at != std::string::npos) uris_.push_back(line->substr(at + marker.size()));
    }
}

int udp_port(const std::string& uri) {
    return std::stoi(uri.substr(uri.rfind(':') + 1));
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tessik-tools-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the string's own writable buffer.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
}

TempDir::~TempDir() {
    // With an error_code, remove_all reports a failure there instead of throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

}  // namespace testing_tools
