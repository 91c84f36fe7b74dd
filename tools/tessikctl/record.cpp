#include "record.h"

#include <cstdio>
#include <sstream>

namespace ctl {

void Record::number(const std::string& name, uint64_t value) {
    fields_.emplace_back(name, picojson::value(static_cast<int64_t>(value)));
}

void Record::text(const std::string& name, const char* bytes, size_t max) {
    std::string shown;
    for (size_t i = 0; i < max && bytes[i] != '\0'; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            shown += static_cast<char>(c);
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            shown += escaped;
        }
    }
    fields_.emplace_back(name, picojson::value(shown));
}

std::string Record::to_text() const {
    if (fields_.empty())
        return "OK\n";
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

std::string Record::to_json(
    const std::vector<std::pair<std::string, picojson::value>>& extra) const {
    // Written by hand around picojson's values so the fields keep the record's order.
    std::string out = "{";
    bool first = true;
    for (const auto* list : {&extra, &fields_}) {
        for (const auto& [name, value] : *list) {
            if (!first)
                out += ", ";
            first = false;
            out += picojson::value(name).serialize() + ": " + value.serialize();
        }
    }
    return out + "}\n";
}

} // namespace ctl
