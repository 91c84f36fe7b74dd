// A tessik-sim process for one test: started with its switches, stopped at the end.
#ifndef TESTS_TOOLS_SIM_PROCESS_H
#define TESTS_TOOLS_SIM_PROCESS_H

#include "child_process.h"

#include <memory>
#include <string>
#include <vector>

namespace testing_tools {

class SimProcess {
public:
    // Starts tessik-sim with args and waits (bounded) for one ready line per endpoint.
    explicit SimProcess(const std::vector<std::string>& args);

    // The URIs the simulator announced, in the order of its ready lines.
    const std::vector<std::string>& uris() const { return uris_; }
    const std::string& uri() const { return uris_.at(0); }
    tools::ChildProcess& process() { return *process_; }

private:
    std::unique_ptr<tools::ChildProcess> process_;
    std::vector<std::string> uris_;
};

// The port of a udp://127.0.0.1:PORT URI.
int udp_port(const std::string& uri);

// A link name in a fresh directory of the test's own, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};

}  // namespace testing_tools

#endif
