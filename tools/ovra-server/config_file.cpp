/*
 * Reads a JSON configuration into Settings and refuses whatever it does not know. load_config_file
 * fetches the text within a size limit and passes it to load_config_text, which parses it and
 * hands the members to their readers. Faults found on the way leave as std::invalid_argument
 * naming the configuration, and within a list the entry as well. Settings is filled in place, so
 * after a throw it may already hold some of the members.
 */
#include "config_file.h"

#include "json_reader.h"
#include "printable.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace ovra {
namespace {

// Being noreturn, it lets callers check a type and then use the value without an else. name is
// made printable here; what is taken as it is.
[[noreturn]] void fail(const std::string& name, const std::string& what) {
    throw std::invalid_argument("configuration " + tools::printable(name) + ": " + what);
}

// The reference points into the parsed document and is valid only as long as that is.
const std::string& text_member(const picojson::value& value, const std::string& name,
                               const std::string& where) {
    if (!value.is<std::string>()) fail(name, where + " must be a text");
    return value.get<std::string>();
}

void read_devices(const picojson::value& value, const std::string& name, Settings& settings) {
    if (!value.is<picojson::array>()) fail(name, "\"devices\" must be an array");
    size_t index = 0;
    for (const picojson::value& item : value.get<picojson::array>()) {
        // Entries are counted from 0, so a fault in the second device is reported at "devices"[1].
        const std::string where = "\"devices\"[" + std::to_string(index++) + "]";
        if (!item.is<picojson::object>()) fail(name, where + " must be an object");
        const picojson::object& entry = item.get<picojson::object>();
        // Unknown members are looked for before missing ones, so a misspelt "url" is named itself
        // instead of being reported as a missing "uri".
        for (const auto& member : entry)
            if (member.first != "id" && member.first != "uri")
                fail(name,
                     where + " has an unknown member \"" + tools::printable(member.first) + "\"");
        if (!entry.count("id") || !entry.count("uri"))
            fail(name, where + " needs both \"id\" and \"uri\"");
        const std::string& id = text_member(entry.at("id"), name, where + ".id");
        const std::string& uri = text_member(entry.at("uri"), name, where + ".uri");
        // The helpers' exceptions know nothing of the file, so they are caught and thrown again
        // with the entry's place in front.
        try {
            check_device_uri(uri);
            add_device(settings, OfferedDevice{parse_device_id(id), uri});
        } catch (const std::invalid_argument& e) {
            fail(name, where + ": " + e.what());
        }
    }
}

void read_simulated(const picojson::value& value, const std::string& name, Settings& settings) {
    if (!value.is<picojson::array>()) fail(name, "\"simulate\" must be an array");
    size_t index = 0;
    for (const picojson::value& item : value.get<picojson::array>()) {
        const std::string where = "\"simulate\"[" + std::to_string(index++) + "]";
        const std::string& id = text_member(item, name, where);
        try {
            // An entry here is only an id, so the device is added with an empty uri.
            add_device(settings, OfferedDevice{parse_device_id(id), ""});
        } catch (const std::invalid_argument& e) {
            fail(name, where + ": " + e.what());
        }
    }
}

void read_versions(const picojson::value& value, const std::string& name, Settings& settings) {
    if (!value.is<picojson::array>() || value.get<picojson::array>().empty())
        fail(name, "\"versions\" must be a non-empty array of 1, 2 and 3");
    std::string list;
    for (const picojson::value& item : value.get<picojson::array>()) {
        // The type is tested first, because get may be used only for the type the value holds.
        if (!item.is<int64_t>() || item.get<int64_t>() < 1 || item.get<int64_t>() > 3)
            fail(name, "\"versions\" may hold only the numbers 1, 2 and 3");
        // Builds the comma-separated form that parse_versions takes: [3, 1] becomes "3,1".
        list += (list.empty() ? "" : ",") + std::to_string(item.get<int64_t>());
    }
    try {
        settings.versions = parse_versions(list);
    } catch (const std::invalid_argument& e) {
        fail(name, std::string("\"versions\": ") + e.what());
    }
}

}  // namespace

void load_config_text(const std::string& text, const std::string& name, Settings& settings) {
    // read_json gets a C string, which ends at the first zero byte; anything after it would be
    // dropped without a word.
    if (text.find('\0') != std::string::npos)
        fail(name, "holds a zero byte, so it is not JSON text");
    picojson::value document;
    std::string error;
    if (!tessik::read_json(text.c_str(), &document, &error, nullptr, true))
        fail(name, "is not valid JSON: " + tools::printable(error));
    if (!document.is<picojson::object>()) fail(name, "must be one JSON object");
    const picojson::object& members = document.get<picojson::object>();
    // picojson keeps an object's members in a std::map, so they are handled in the order of their
    // names, not of the file: "devices" comes before "simulate" wherever they stand.
    for (const auto& member : members) {
        const std::string& key = member.first;
        if (key == "devices")
            read_devices(member.second, name, settings);
        else if (key == "simulate")
            read_simulated(member.second, name, settings);
        else if (key == "keys")
            settings.key_file = text_member(member.second, name, "\"keys\"");
        else if (key == "versions")
            read_versions(member.second, name, settings);
        else if (key == "http")
            settings.http = text_member(member.second, name, "\"http\"");
        else if (key == "http_token")
            settings.http_token_file = text_member(member.second, name, "\"http_token\"");
        else
            fail(name, "unknown member \"" + tools::printable(key) +
                           "\" (known: devices, simulate, keys, versions, http, http_token)");
    }
}

void load_config_file(const std::string& path, Settings& settings) {
    // A FIFO or a device would block the start (or never end); a configuration is a file.
    struct stat status {};
    // When stat itself fails, nothing is said here; opening the file below then reports the
    // reason.
    if (stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
        fail(path, "is not a regular file");
    std::ifstream file(path, std::ios::binary);
    if (!file) fail(path, std::string("cannot be read: ") + std::strerror(errno));
    std::string text;
    char buffer[4096];
    // The last, shorter block sets the stream's fail state but still has a count above 0, so it is
    // appended. The loop may pass the limit by up to one buffer, which is how the length check
    // below notices a file that is too long.
    while (text.size() <= kLongestConfig && file.read(buffer, sizeof buffer).gcount() > 0)
        text.append(buffer, static_cast<size_t>(file.gcount()));
    // bad() and not fail(), because reaching the end of the file sets the fail state too.
    if (file.bad()) fail(path, std::string("cannot be read: ") + std::strerror(errno));
    if (text.size() > kLongestConfig) fail(path, "is longer than 1 MiB, which no configuration is");
    load_config_text(text, path, settings);
}

}  // namespace ovra
