// Failures the simulator injects, chosen per command code on its command line.
#ifndef TESSIK_SIM_FAULTS_H
#define TESSIK_SIM_FAULTS_H

#include <map>
#include <optional>
#include <string>

namespace sim {

enum class Fault {
    none,
    errv,     // answer "errv"
    errd,     // answer "errd"
    silent,   // no answer; sync zeros are still answered
    lost,     // no answer, and no answer to sync zeros until the next command
    zeros,    // leading zero bytes before the answer
    split,    // the answer cut into one-byte pieces
    join,     // the whole answer in one piece
    foreign,  // the answer carries another command's code
    badcrc,   // the answer's CRC is wrong
};

const char* fault_name(Fault fault);

class Faults {
public:
    // Parses "CODE=MODE" (CODE a 4-letter command code or "*" for every command).
    // Returns an error text, or nothing when the switch was taken.
    std::optional<std::string> add(const std::string& assignment);

    Fault for_code(const std::string& code) const;

private:
    std::map<std::string, Fault> by_code_;
    Fault all_ = Fault::none;
};

}  // namespace sim

#endif
