// A strict reader of the Prometheus text exposition format (0.0.4), for the tests of
// /metrics: every line a comment (HELP, TYPE), a sample or empty; each family's samples
// follow its TYPE line and no family comes twice; label values unescaped. Throws
// std::runtime_error naming the line that breaks a rule.
#ifndef TESTS_OVRA_SERVER_PROMETHEUS_TEXT_H
#define TESTS_OVRA_SERVER_PROMETHEUS_TEXT_H

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ovra_test {

struct Sample {
    std::string name;
    std::map<std::string, std::string> labels;
    double value = 0;
};

struct Metrics {
    std::map<std::string, std::string> types;  // family -> counter, gauge, histogram, ...
    std::vector<Sample> samples;

    // The value of the one sample with name and exactly these labels.
    std::optional<double> value(const std::string& name,
                                const std::map<std::string, std::string>& labels = {}) const;
};

Metrics parse_prometheus_text(const std::string& text);

}  // namespace ovra_test

#endif
