// How a command reports a failure: a message for the person and the exit code.
#ifndef TOOLS_QUORL_KEYS_FAILURE_H
#define TOOLS_QUORL_KEYS_FAILURE_H

#include <stdexcept>
#include <string>

namespace quorl_keys {

enum class ExitCode {
    ok = 0,
    failed = 1,     // the operation was refused or could not be done
    usage = 2,      // the command line is wrong
    no_answer = 3,  // the remote node could not be reached or did not answer
};

class Failure : public std::runtime_error {
public:
    Failure(const std::string& message, ExitCode code = ExitCode::failed)
        : std::runtime_error(message), code_(code) {}
    ExitCode code() const { return code_; }

private:
    ExitCode code_;
};

}  // namespace quorl_keys

#endif
