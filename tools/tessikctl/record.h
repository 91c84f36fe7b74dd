// One answer of the device as named fields, printed as text lines or as a JSON object.
#ifndef TESSIKCTL_RECORD_H
#define TESSIKCTL_RECORD_H

#define PICOJSON_USE_INT64
#include <picojson.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ctl {

class Record {
public:
    void number(const std::string& name, uint64_t value);
    template <typename T, size_t N>
    void numbers(const std::string& name, const T (&values)[N]) {
        picojson::array array;
        for (const T& v : values) array.emplace_back(static_cast<int64_t>(v));
        fields_.emplace_back(name, picojson::value(std::move(array)));
    }
    // A device text of up to max bytes: stops at the first NUL, never reads past max,
    // and shows bytes that are not printable ASCII as \xNN.
    void text(const std::string& name, const char* bytes, size_t max);

    // The one line the text form is instead of the fields (the JSON form keeps them).
    void text_form(const std::string& line) { text_form_ = line; }

    bool empty() const { return fields_.empty(); }
    // "Name: value" lines, arrays space-separated; "OK" for an empty record.
    std::string to_text() const;
    // One line of JSON; extra fields (each a name and its JSON text) come first.
    std::string to_json(const std::vector<std::pair<std::string, std::string>>& extra = {}) const;
    // The fields with each array element its own, named "Name[i]", in record order.
    std::vector<std::pair<std::string, picojson::value>> flat() const;

private:
    std::vector<std::pair<std::string, picojson::value>> fields_;
    std::string text_form_;
};

}  // namespace ctl

#endif
