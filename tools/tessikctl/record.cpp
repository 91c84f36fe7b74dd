/*
 * Collects one answer as name and value pairs in the order they were added, then renders them as
 * text, JSON or a flat list for CSV and summaries. Values are converted when added, so the output
 * methods only format. Nothing merges fields of the same name.
 */
#include "record.h"

#include "printable.h"

#include <sstream>

namespace ctl {

// Kept as int64_t, the type Summary::add tests for; a value stored as a double would drop out of
// the summary.
void Record::number(const std::string& name, uint64_t value) {
    fields_.emplace_back(name, picojson::value(static_cast<int64_t>(value)));
}

void Record::text(const std::string& name, const char* bytes, size_t max) {
    size_t length = 0;
    while (length < max && bytes[length] != '\0') ++length;
    // Escaped on entry, so text, JSON and CSV all show the same form.
    fields_.emplace_back(name, picojson::value(tools::printable(std::string(bytes, length))));
}

std::string Record::to_text() const {
    // The replacement line wins even when there are no fields.
    if (!text_form_.empty()) return text_form_ + '\n';
    if (fields_.empty()) return "OK\n";
    std::ostringstream out;
    for (const auto& [name, value] : fields_) {
        out << name << ':';
        if (value.is<picojson::array>()) {
            for (const picojson::value& element : value.get<picojson::array>())
                out << ' ' << element.to_str();
        } else {
            out << ' ' << value.to_str();
        }
        out << '\n';
    }
    return out.str();
}

std::string Record::to_json(const std::vector<std::pair<std::string, std::string>>& extra) const {
    // Written by hand around picojson's values so the fields keep the record's order.
    std::string out = "{";
    bool first = true;
    const auto add = [&](const std::string& name, const std::string& json) {
        if (!first) out += ", ";
        first = false;
        // The name is escaped here but the value is inserted as it stands, so an extra must
        // already be valid JSON.
        out += picojson::value(name).serialize() + ": " + json;
    };
    for (const auto& [name, json] : extra) add(name, json);
    for (const auto& [name, value] : fields_) add(name, value.serialize());
    return out + "}\n";
}

// An array V of two elements becomes V[0] and V[1]; an empty array yields no entry.
std::vector<std::pair<std::string, picojson::value>> Record::flat() const {
    std::vector<std::pair<std::string, picojson::value>> out;
    for (const auto& [name, value] : fields_) {
        if (!value.is<picojson::array>()) {
            out.emplace_back(name, value);
            continue;
        }
        const picojson::array& elements = value.get<picojson::array>();
        for (size_t i = 0; i < elements.size(); ++i)
            out.emplace_back(name + "[" + std::to_string(i) + "]", elements[i]);
    }
    return out;
}

}  // namespace ctl
