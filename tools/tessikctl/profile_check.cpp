/*
 * Checks a parsed profile against a fixed table and returns the first problem as text for the
 * user, or nothing when the profile passes. profile_problem finds each top-level member's row in
 * kSections, and section_problem then checks that section's field, array length and numbers. Names
 * missing from the table go to unknown, which uses distance to suggest a near match. A section
 * left out is not a problem, so an empty object passes.
 */
#include "profile_check.h"

#include "printable.h"

#include <algorithm>
#include <array>
#include <vector>

namespace ctl {
namespace {

// One row describes a section with exactly one field, an array of the given length. Another
// section of that form needs only a row and a larger array size; a second field in a section needs
// changes in section_problem.
struct Section {
    const char* name;
    const char* field;
    size_t values;
};

const std::array<Section, 2> kSections = {{
    {"adc_gain", "GainValues", 2},
    {"calibration_settings", "Reserved", 4},
}};

// Letters to change, add or remove to turn a into b.
size_t distance(const std::string& a, const std::string& b) {
    // One row of the edit distance table is enough: after pass i, row[j] is the distance from the
    // first i letters of a to the first j of b. Swapped neighbours cost two changes, so adc_gian
    // is 2 away from adc_gain.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // Save the previous pass's value before it is overwritten; the next column needs it as
            // its diagonal.
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// "unknown section "adc_gian"; did you mean "adc_gain"?" for a near miss.
std::string unknown(const std::string& what, const std::string& name,
                    const std::vector<std::string>& known) {
    std::string text = "unknown " + what + " \"" + tools::printable(name.substr(0, 80)) + "\"";
    const auto nearest = std::min_element(
        known.begin(), known.end(),
        [&](const auto& a, const auto& b) { return distance(name, a) < distance(name, b); });
    // The limit grows with the name: 8 letters allow 2 changes, 12 allow 4. Beyond it the known
    // names are listed instead of a far-fetched guess.
    if (nearest != known.end() && distance(name, *nearest) <= std::max<size_t>(2, name.size() / 3))
        return text + "; did you mean \"" + *nearest + "\"?";
    std::string list;
    for (const std::string& k : known) list += (list.empty() ? "\"" : ", \"") + k + "\"";
    return text + " (known: " + list + ")";
}

std::optional<std::string> section_problem(const Section& section, const picojson::value& value) {
    const std::string where = std::string("\"") + section.name + "\"";
    if (!value.is<picojson::object>()) return where + " must be an object";
    const picojson::object& members = value.get<picojson::object>();
    // Runs before the search for the required field, so a misspelled field is reported as unknown,
    // with a suggestion, and not as missing.
    for (const auto& member : members)
        if (member.first != section.field)
            return "in " + where + ": " + unknown("field", member.first, {section.field});
    const auto field = members.find(section.field);
    const std::string field_where = where + ".\"" + section.field + "\"";
    if (field == members.end()) return where + " has no \"" + section.field + "\"";
    if (!field->second.is<picojson::array>())
        return field_where + " must be an array of " + std::to_string(section.values) + " numbers";
    const picojson::array& array = field->second.get<picojson::array>();
    if (array.size() != section.values)
        return field_where + " has " + std::to_string(array.size()) + " values; it takes " +
               std::to_string(section.values);
    for (size_t i = 0; i < array.size(); ++i) {
        const picojson::value& element = array[i];
        const std::string at = field_where + "[" + std::to_string(i) + "]";
        // is<double> also holds for integers, so it can tell the two messages apart only after
        // is<int64_t> has failed: 1.5 is "not a whole number", "7" in quotes is "not a number".
        if (!element.is<int64_t>())
            return at + " is " + (element.is<double>() ? "not a whole number" : "not a number") +
                   "; it takes 0 to 255";
        if (element.get<int64_t>() < 0 || element.get<int64_t>() > 255)
            return at + " is " + std::to_string(element.get<int64_t>()) + ", outside 0 to 255";
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> profile_problem(const picojson::object& document) {
    std::vector<std::string> names;
    for (const Section& s : kSections) names.emplace_back(s.name);
    // The object is a map sorted by name, so with several faulty sections the first by name is
    // reported, not the first in the text.
    for (const auto& [name, value] : document) {
        const auto section = std::find_if(kSections.begin(), kSections.end(),
                                          [&](const Section& s) { return name == s.name; });
        if (section == kSections.end()) return unknown("section", name, names);
        if (auto problem = section_problem(*section, value)) return problem;
    }
    return std::nullopt;
}

}  // namespace ctl
