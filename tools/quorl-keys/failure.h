// How a command reports a failure: a message for the person and the exit code.
#ifndef TOOLS_QUORL_KEYS_FAILURE_H
#define TOOLS_QUORL_KEYS_FAILURE_H

#include "exit_codes.h"

#include <stdexcept>
#include <string>

namespace quorl_keys {

class Failure : public std::runtime_error {
public:
    Failure(const std::string& message, tools::ExitCode code = tools::kExitFailed)
        : std::runtime_error(message), code_(code) {}
    tools::ExitCode code() const { return code_; }

private:
    tools::ExitCode code_;
};

}  // namespace quorl_keys

#endif
