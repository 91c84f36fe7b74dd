/*
 * Turns the JSON text of a model into a Model, starting from the default so that a member left out
 * keeps its default value. load_model_file reads the text and parse_model checks and parses it;
 * read_model then builds a table from member name to reader function, and read_members runs the
 * reader of each member present. Readers write straight into the model through references. The
 * first mistake throws ModelError with the path of the member, and the half-filled model is
 * dropped.
 */
#include "model_file.h"

#include "json_reader.h"
#include "printable.h"
#include "text_file.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <map>

namespace sim {
namespace {

[[noreturn]] void fail(const std::string& where, const std::string& what) {
    throw ModelError(where + " " + what);
}

// "identity" and "Text1" give "identity.Text1"; at the top level the parent is empty and the key
// stands alone.
std::string member_path(const std::string& parent, const std::string& key) {
    return parent.empty() ? key : parent + "." + key;
}

// Walks the members of an object, refusing names that have no reader.
using MemberReaders = std::map<std::string, std::function<void(const picojson::value&)>>;

// Driven by the members present, not by the readers: an empty object is valid and changes nothing,
// while a misspelt name is an error instead of a setting silently left at its default.
void read_members(const picojson::value& value, const std::string& where,
                  const MemberReaders& readers) {
    if (!value.is<picojson::object>()) fail(where, "must be a JSON object");
    for (const auto& [key, member] : value.get<picojson::object>()) {
        const auto reader = readers.find(key);
        if (reader == readers.end()) {
            std::string known;
            for (const auto& entry : readers) known += (known.empty() ? "" : ", ") + entry.first;
            // The key is text from the file, so it is escaped before it goes into the message.
            fail(member_path(where, tools::printable(key)),
                 "is not a member of the model here (known: " + known + ")");
        }
        reader->second(member);
    }
}

template <typename T>
T integer(const picojson::value& value, const std::string& where) {
    // T has to be an unsigned type of at most 32 bits: the maximum of uint64_t does not fit
    // int64_t. The range is tested before the cast below, so 256 for a uint8_t is refused and does
    // not wrap to 0.
    constexpr int64_t kMax = static_cast<int64_t>(std::numeric_limits<T>::max());
    if (!value.is<int64_t>() || value.get<int64_t>() < 0 || value.get<int64_t>() > kMax)
        fail(where, "must be a whole number from 0 to " + std::to_string(kMax));
    return static_cast<T>(value.get<int64_t>());
}

// Needs exactly N elements and room for N at out. A bad element throws after the earlier ones were
// written, which does no harm because parse_model then returns no model.
template <typename T, size_t N>
void integers(const picojson::value& value, const std::string& where, T* out) {
    if (!value.is<picojson::array>() || value.get<picojson::array>().size() != N)
        fail(where, "must be an array of " + std::to_string(N) + " numbers");
    const picojson::array& array = value.get<picojson::array>();
    for (size_t i = 0; i < N; ++i)
        out[i] = integer<T>(array[i], where + "[" + std::to_string(i) + "]");
}

std::string device_text(const picojson::value& value, const std::string& where) {
    if (!value.is<std::string>()) fail(where, "must be a string");
    const std::string& text = value.get<std::string>();
    // Counts bytes, not characters, as the device's field does; a letter outside ASCII takes more
    // than one. Writer::text would cut a longer text without a word, so it is refused here.
    if (text.size() > 16)
        fail(where, "is " + std::to_string(text.size()) + " bytes long; the device has 16");
    return text;
}

// [[Selector2 values of Selector1 0], [... of Selector1 1], ...]
std::vector<std::vector<uint32_t>> selector_table(const picojson::value& value,
                                                  const std::string& where) {
    constexpr size_t kMaxSelectors = 256;  // a selector is one byte
    if (!value.is<picojson::array>() || value.get<picojson::array>().size() > kMaxSelectors)
        fail(where, "must be an array of at most 256 arrays of numbers");
    std::vector<std::vector<uint32_t>> table;
    // The sizes reached so far serve as the indexes in messages: table.size() is the row being
    // read and values.size() the element, so a bad third value in the second row of adc_offset is
    // reported as adc_offset[1][2]. Rows may have different lengths, and an empty row or table is
    // accepted; the instrument then rejects those selectors.
    for (const picojson::value& row : value.get<picojson::array>()) {
        const std::string row_where = where + "[" + std::to_string(table.size()) + "]";
        if (!row.is<picojson::array>() || row.get<picojson::array>().size() > kMaxSelectors)
            fail(row_where, "must be an array of at most 256 numbers");
        std::vector<uint32_t> values;
        for (const picojson::value& v : row.get<picojson::array>())
            values.push_back(
                integer<uint32_t>(v, row_where + "[" + std::to_string(values.size()) + "]"));
        table.push_back(std::move(values));
    }
    return table;
}

// The readers keep a reference to m, which must outlive them, but hold their own copies of i and
// the path, since both are gone by the time a reader runs.
MemberReaders identity_readers(Model& m, const std::string& where) {
    MemberReaders readers;
    for (size_t i = 0; i < 3; ++i) {
        // Names in the file count from 1, the model's arrays from 0: "Text1" fills texts[0].
        const std::string n = std::to_string(i + 1);
        readers["Text" + n] = [&m, i, p = member_path(where, "Text" + n)](const auto& v) {
            m.texts[i] = device_text(v, p);
        };
        readers["Major" + n] = [&m, i, p = member_path(where, "Major" + n)](const auto& v) {
            m.versions[i].major = integer<uint8_t>(v, p);
        };
        readers["Minor" + n] = [&m, i, p = member_path(where, "Minor" + n)](const auto& v) {
            m.versions[i].minor = integer<uint8_t>(v, p);
        };
        readers["Release" + n] = [&m, i, p = member_path(where, "Release" + n)](const auto& v) {
            m.versions[i].release = integer<uint16_t>(v, p);
        };
    }
    readers["IdentityNumber"] = [&m, p = member_path(where, "IdentityNumber")](const auto& v) {
        m.identity_number = integer<uint32_t>(v, p);
    };
    readers["Reserved"] = [&m, p = member_path(where, "Reserved")](const auto& v) {
        integers<uint8_t, 8>(v, p, m.identity_reserved.data());
    };
    return readers;
}

// ValuesA and ValuesB of "gres" (2 + 4) and "glbf" (4 + 2), one array in the model.
template <size_t A, size_t B>
MemberReaders two_arrays(std::array<uint32_t, A + B>& out, const std::string& where) {
    // ValuesA fills the first A elements and ValuesB the B after them: for "resistances", with 2
    // and 4, ValuesB[0] lands in out[2]. Either may be given without the other.
    return {{"ValuesA", [&out, p = member_path(where, "ValuesA")](
                            const auto& v) { integers<uint32_t, A>(v, p, out.data()); }},
            {"ValuesB", [&out, p = member_path(where, "ValuesB")](const auto& v) {
                 integers<uint32_t, B>(v, p, out.data() + A);
             }}};
}

void read_model(const picojson::value& document, Model& m) {
    // Makes the table entry for a nested object. The inner readers are built when the section is
    // met, with its name as the path prefix, and last until read_members returns.
    const auto section = [](const std::string& name, auto readers_of) {
        return std::make_pair(name, [name, readers_of](const picojson::value& v) {
            read_members(v, name, readers_of(name));
        });
    };
    MemberReaders top;
    // Accepted and checked for its type, but not stored: the model has no place for it.
    top["description"] = [](const picojson::value& v) {
        if (!v.is<std::string>()) fail("description", "must be a string");
    };
    top.insert(section("identity", [&m](const std::string& w) { return identity_readers(m, w); }));
    top.insert(section("resistances",
                       [&m](const std::string& w) { return two_arrays<2, 4>(m.resistances, w); }));
    top.insert(section("last_buffer",
                       [&m](const std::string& w) { return two_arrays<4, 2>(m.last_buffer, w); }));
    // Replaces the whole table, so rows of the default do not survive beside those given.
    top["adc_offset"] = [&m](const auto& v) { m.adc_offset = selector_table(v, "adc_offset"); };
    top["adc_fullscale"] = [&m](const auto& v) {
        m.adc_fullscale = selector_table(v, "adc_fullscale");
    };
    top.insert(section("calibration_settings", [&m](const std::string& w) {
        return MemberReaders{{"Reserved", [&m, p = member_path(w, "Reserved")](const auto& v) {
                                  integers<uint8_t, 4>(v, p, m.calibration.data());
                              }}};
    }));
    top.insert(section("adc_gain", [&m](const std::string& w) {
        return MemberReaders{{"GainValues", [&m, p = member_path(w, "GainValues")](const auto& v) {
                                  integers<uint8_t, 2>(v, p, m.gain.data());
                              }}};
    }));
    top.insert(section("debug_block", [&m](const std::string& w) {
        // One block of 136 bytes in the model, two members in the file: Data is bytes 0 to 127 and
        // Reserved bytes 128 to 135.
        return MemberReaders{
            {"Data", [&m, p = member_path(w, "Data")](
                         const auto& v) { integers<uint8_t, 128>(v, p, m.debug_block.data()); }},
            {"Reserved", [&m, p = member_path(w, "Reserved")](const auto& v) {
                 integers<uint8_t, 8>(v, p, m.debug_block.data() + 128);
             }}};
    }));
    // Tested here because read_members begins its message with a path, and the top level has an
    // empty one.
    if (!document.is<picojson::object>()) throw ModelError("the model must be a JSON object");
    read_members(document, "", top);
}

}  // namespace

Model parse_model(const std::string& text) {
    // load_model_file already limits what it reads; this covers text handed in directly.
    if (text.size() > kLongestModelFile)
        throw ModelError("longer than " + std::to_string(kLongestModelFile) + " bytes");
    // The JSON reader gets a C string without its length, so a zero byte inside could pass for the
    // end of the text.
    if (text.find('\0') != std::string::npos) throw ModelError("holds a NUL byte; not a text");
    picojson::value document;
    std::string error;
    size_t length = 0;
    // Keeps the first line of the reader's error; without a line break, find gives npos and substr
    // takes it all.
    if (!tessik::read_json(text.c_str(), &document, &error, &length))
        throw ModelError("not JSON: " + tools::printable(error.substr(0, error.find('\n'))));
    // The reader stops after the first value; anything after it is a mistake.
    if (text.find_first_not_of(" \t\r\n", length) != std::string::npos)
        throw ModelError("text after the model's JSON object, at byte " + std::to_string(length));
    // A copy, so the shared default stays unchanged.
    Model model = default_model();
    read_model(document, model);
    return model;
}

Model load_model_file(const std::string& path) {
    std::string text;
    std::string reason;
    const std::string name = path == "-" ? "standard input" : path;
    if (!tools::read_text_file(path, kLongestModelFile, text, reason))
        throw ModelError(name + ": " + reason);
    try {
        return parse_model(text);
    } catch (const ModelError& e) {
        // Puts the source in front of the path, as in "m.json: adc_gain.GainValues[1] must be a
        // whole number from 0 to 255".
        throw ModelError(name + ": " + e.what());
    }
}

}  // namespace sim
