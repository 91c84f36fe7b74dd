/*
 * Parses a metrics page line by line into a flat list of samples plus a map of family types. A
 * HELP or TYPE line opens a family's block; current holds the open family and closed the ones
 * already left, and each sample must resolve to current. Histogram and summary samples resolve
 * through the types recorded so far, so their TYPE line has to come before them. The first broken
 * rule throws, so a caller never gets a partial result; lookups then go through Metrics::value.
 */
#include "prometheus_text.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <set>
#include <sstream>
#include <stdexcept>

namespace ovra_test {
namespace {

[[noreturn]] void fail(size_t number, const std::string& line, const std::string& why) {
    throw std::runtime_error("metrics line " + std::to_string(number) + " \"" + line +
                             "\": " + why);
}

// Digits are refused only in first place. The casts matter because the ctype functions are
// undefined for negative char values, which bytes above 127 can be.
bool name_char(char c, bool first) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == ':' ||
           (!first && std::isdigit(static_cast<unsigned char>(c)));
}

// Moves at past the name and returns it. When no valid name starts there, at stays put and the
// result is empty, which the callers treat as an error.
std::string read_name(const std::string& line, size_t& at) {
    const size_t start = at;
    while (at < line.size() && name_char(line[at], at == start)) ++at;
    return line.substr(start, at - start);
}

// The family a sample belongs to: histogram samples carry suffixes.
std::string family_of(const std::string& name, const std::map<std::string, std::string>& types) {
    for (const char* suffix : {"_bucket", "_sum", "_count"}) {
        const std::string s = suffix;
        if (name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0) {
            // With "lat" typed as histogram, "lat_bucket" gives "lat". A gauge that happens to be
            // called "jobs_count" keeps its full name unless "jobs" is itself a histogram or
            // summary.
            const std::string base = name.substr(0, name.size() - s.size());
            const auto found = types.find(base);
            if (found != types.end() &&
                (found->second == "histogram" || found->second == "summary"))
                return base;
        }
    }
    return name;
}

}  // namespace

// Labels must match as a whole map: a sample with one label more than asked for is not found. No
// match gives nullopt, and a second match throws, so a duplicated series cannot hide behind the
// first.
std::optional<double> Metrics::value(const std::string& name,
                                     const std::map<std::string, std::string>& labels) const {
    std::optional<double> found;
    for (const Sample& sample : samples)
        if (sample.name == name && sample.labels == labels) {
            if (found) throw std::runtime_error("two samples " + name);
            found = sample.value;
        }
    return found;
}

Metrics parse_prometheus_text(const std::string& text) {
    Metrics metrics;
    std::set<std::string> closed;  // families whose block has ended
    std::string current;
    std::istringstream in(text);
    std::string line;
    size_t number = 0;
    // Checked up front because getline returns an unterminated last line just like a complete one.
    if (!text.empty() && text.back() != '\n') throw std::runtime_error("metrics: no final newline");
    while (std::getline(in, line)) {
        ++number;
        if (line.empty()) continue;
        if (line[0] == '#') {
            std::istringstream words(line);
            std::string hash, kind, name, rest;
            words >> hash >> kind >> name;
            if (kind != "HELP" && kind != "TYPE") continue;  // a plain comment
            if (name.empty()) fail(number, line, "no metric name");
            // HELP and TYPE of one family share a block, so only a change of name closes the
            // previous family. Returning to a name in closed means its samples were split up.
            if (name != current) {
                if (closed.count(name)) fail(number, line, "family " + name + " comes twice");
                if (!current.empty()) closed.insert(current);
                current = name;
            }
            if (kind == "TYPE") {
                words >> rest;
                static const std::set<std::string> known{"counter", "gauge", "histogram", "summary",
                                                         "untyped"};
                if (!known.count(rest)) fail(number, line, "unknown type " + rest);
                if (metrics.types.count(name)) fail(number, line, "second TYPE");
                metrics.types[name] = rest;
            }
            continue;
        }
        Sample sample;
        size_t at = 0;
        sample.name = read_name(line, at);
        if (sample.name.empty()) fail(number, line, "no metric name");
        if (at < line.size() && line[at] == '{') {
            ++at;
            while (at < line.size() && line[at] != '}') {
                const std::string label = read_name(line, at);
                // The length test comes before line[at] and line[at + 1] are read, so a line cut
                // off after the label name fails here rather than being read past its end.
                if (label.empty() || at + 1 >= line.size() || line[at] != '=' ||
                    line[at + 1] != '"')
                    fail(number, line, "a label is not name=\"value\"");
                at += 2;
                std::string value;
                for (;; ++at) {
                    if (at >= line.size()) fail(number, line, "label value not closed");
                    if (line[at] == '"') break;
                    // A backslash consumes the next character too, so an escaped quote does not
                    // end the value: a\"b is read as a"b.
                    if (line[at] == '\\') {
                        if (++at >= line.size()) fail(number, line, "escape at the end");
                        const char e = line[at];
                        if (e == 'n')
                            value += '\n';
                        else if (e == '\\' || e == '"')
                            value += e;
                        else
                            fail(number, line, "unknown escape");
                    } else {
                        value += line[at];
                    }
                }
                // Steps over the closing quote. A comma may follow even before the closing brace.
                ++at;
                if (!sample.labels.emplace(label, value).second)
                    fail(number, line, "label " + label + " twice");
                if (at < line.size() && line[at] == ',') ++at;
            }
            if (at >= line.size()) fail(number, line, "labels not closed");
            ++at;
        }
        if (at >= line.size() || line[at] != ' ') fail(number, line, "no blank before the value");
        // Everything after the blank counts as the value, so "5 1700000000" fails below: strtod
        // stops at the second blank and *end is not the terminator.
        const std::string value = line.substr(at + 1);
        char* end = nullptr;
        if (value == "+Inf")
            sample.value = HUGE_VAL;
        else if (value == "-Inf")
            sample.value = -HUGE_VAL;
        else
            sample.value = std::strtod(value.c_str(), &end);
        if (value != "+Inf" && value != "-Inf" && value != "NaN" &&
            (value.empty() || end == nullptr || *end != '\0'))
            fail(number, line, "the value is not a number (a time stamp is not expected here)");
        const std::string family = family_of(sample.name, metrics.types);
        // current is empty until the first HELP or TYPE line, so a sample ahead of all of them
        // fails here as well.
        if (family != current) fail(number, line, "sample outside its family's block");
        metrics.samples.push_back(sample);
    }
    return metrics;
}

}  // namespace ovra_test
