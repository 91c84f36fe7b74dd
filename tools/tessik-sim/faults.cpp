/*
 * Keeps a map from command codes to faults plus one fallback for the other codes: add() fills them
 * from command-line texts, and for_code() is the lookup the framer makes for a request that passed
 * its checks. A single name table serves both parsing and printing.
 */
#include "faults.h"

#include "instrument.h"

#include <array>
#include <utility>

namespace sim {
namespace {

const std::array<std::pair<Fault, const char*>, 10> kNames = {{
    {Fault::none, "none"},
    {Fault::errv, "errv"},
    {Fault::errd, "errd"},
    {Fault::silent, "silent"},
    {Fault::lost, "lost"},
    {Fault::zeros, "zeros"},
    {Fault::split, "split"},
    {Fault::join, "join"},
    {Fault::foreign, "foreign"},
    {Fault::badcrc, "badcrc"},
}};

}  // namespace

const char* fault_name(Fault fault) {
    for (const auto& [f, name] : kNames)
        if (f == fault) return name;
    return "?";
}

std::optional<std::string> Faults::add(const std::string& assignment) {
    const size_t eq = assignment.find('=');
    if (eq == std::string::npos) return "expected CODE=MODE, got '" + assignment + "'";
    const std::string code = assignment.substr(0, eq);
    const std::string mode = assignment.substr(eq + 1);
    // The length test comes first because find_command() gets a bare pointer without a length.
    if (code != "*" &&
        (code.size() != 4 || !find_command(reinterpret_cast<const uint8_t*>(code.data()))))
        return "unknown command code '" + code + "'";
    for (const auto& [fault, name] : kNames) {
        if (mode == name) {
            if (code == "*")
                all_ = fault;
            else
                by_code_[code] = fault;
            return std::nullopt;
        }
    }
    return "unknown fault '" + mode +
           "' (none, errv, errd, silent, lost, zeros, split, join, foreign, badcrc)";
}

Fault Faults::for_code(const std::string& code) const {
    const auto it = by_code_.find(code);
    // A code's own entry wins whatever the order of the switches: with "*=silent" and "gsts=none",
    // gsts is answered normally and the other codes stay silent.
    return it != by_code_.end() ? it->second : all_;
}

}  // namespace sim
