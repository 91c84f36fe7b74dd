#include "profile.h"

#include "json_reader.h"
#include "printable.h"
#include "record.h"
#include "results.h"

#include <tessik.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>

namespace ctl {
namespace {

char* allocate(size_t size) {
    return static_cast<char*>(std::malloc(size));
}

// Reads the whole profile; on failure says why in reason.
bool read_source(const std::string& source, std::string& text, std::string& reason) {
    std::FILE* file = source == "-" ? stdin : std::fopen(source.c_str(), "rb");
    if (file == nullptr) {
        reason = std::strerror(errno);
        return false;
    }
    // A profile is a few hundred bytes; /dev/zero or a wrong file must not fill the memory.
    constexpr size_t kLongest = 1 << 20;
    char buffer[4096];
    size_t got = 0;
    while (text.size() <= kLongest && (got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, got);
    bool failed = std::ferror(file) != 0;
    if (failed)
        reason = std::strerror(errno);
    else if (text.size() > kLongest) {
        failed = true;
        reason = "longer than 1 MiB, which no profile is";
    }
    if (file != stdin) std::fclose(file);
    return !failed;
}

}  // namespace

int profile_get(int handle, const std::string& uri) {
    char* text = nullptr;
    const int result = tessik_get_profile(handle, &text, allocate);
    const std::unique_ptr<char, decltype(&std::free)> owned(text, std::free);
    if (result != TESSIK_OK) {
        // The text of a failed read holds values nobody read from the device.
        std::cerr << failure_line("profile get", uri, result) << '\n';
        return exit_status(result);
    }
    if (text == nullptr) {
        std::cerr << "tessikctl: profile get on " << uri << ": no memory for the text\n";
        return kExitError;
    }
    std::cout << text;
    return 0;
}

int profile_set(int handle, const std::string& uri, const std::string& source, bool json) {
    std::string text;
    std::string reason;
    const std::string name = source == "-" ? "standard input" : source;
    if (!read_source(source, text, reason)) {
        std::cerr << "tessikctl: cannot read the profile " << name << ": " << reason
                  << "; check the file's name and permissions\n";
        return kExitError;
    }
    // The library gives one code for every kind of bad text; say here which it is.
    picojson::value document;
    std::string error;
    if (!tessik::read_json(text.c_str(), &document, &error) || !document.is<picojson::object>()) {
        std::cerr << "tessikctl: the profile in " << name << " is not a JSON object"
                  << (error.empty() ? ""
                                    : ": " + tools::printable(error.substr(0, error.find('\n'))))
                  << '\n';
        return kExitError;
    }
    const int result = tessik_set_profile(handle, text.c_str());
    if (result != TESSIK_OK) {
        std::cerr << failure_line("profile set", uri, result)
                  << "; also check that the profile has \"calibration_settings\" with 4 "
                     "\"Reserved\" numbers and \"adc_gain\" with 2 \"GainValues\" numbers\n";
        return exit_status(result);
    }
    std::cout << (json ? "{}\n" : "OK\n");
    return 0;
}

}  // namespace ctl
