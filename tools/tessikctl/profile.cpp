#include "profile.h"

#include "json_reader.h"
#include "printable.h"
#include "profile_check.h"
#include "results.h"
#include "text_file.h"

#include <tessik.h>

#include <cstdlib>
#include <iostream>
#include <memory>

namespace ctl {
namespace {

char* allocate(size_t size) {
    return static_cast<char*>(std::malloc(size));
}

// A profile is a few hundred bytes; /dev/zero or a wrong file must not fill the memory.
constexpr size_t kLongestProfile = 1 << 20;

}  // namespace

int profile_get(int handle, const std::string& uri, DeviceLog& log) {
    char* text = nullptr;
    log.begin();
    const int result = tessik_get_profile(handle, &text, allocate);
    const std::unique_ptr<char, decltype(&std::free)> owned(text, std::free);
    if (result != TESSIK_OK) {
        // The text of a failed read holds values nobody read from the device.
        std::cerr << failure_line("profile get", uri, result, log.cause()) << '\n';
        return exit_status(result);
    }
    if (text == nullptr) {
        std::cerr << "tessikctl: profile get on " << uri << ": no memory for the text\n";
        return kExitError;
    }
    std::cout << text;
    return 0;
}

int profile_set(int handle, const std::string& uri, const std::string& source, bool json,
                bool lenient, DeviceLog& log) {
    std::string text;
    std::string reason;
    const std::string name = source == "-" ? "standard input" : source;
    if (!tools::read_text_file(source, kLongestProfile, text, reason)) {
        std::cerr << "tessikctl: cannot read the profile " << name << ": " << reason
                  << "; check the file's name and permissions\n";
        return kExitError;
    }
    // The library gives one code for every kind of bad text; say here which it is.
    picojson::value document;
    std::string error;
    size_t length = 0;
    if (!tessik::read_json(text.c_str(), &document, &error, &length) ||
        !document.is<picojson::object>()) {
        std::cerr << "tessikctl: the profile in " << name << " is not a JSON object"
                  << (error.empty() ? ""
                                    : ": " + tools::printable(error.substr(0, error.find('\n'))))
                  << '\n';
        return kExitUsage;  // a malformed file, as one with a wrong value
    }
    if (!lenient) {
        std::optional<std::string> problem;
        if (text.find_first_not_of(" \t\r\n", length) != std::string::npos)
            problem = "text after the JSON object, at byte " + std::to_string(length);
        else
            problem = profile_problem(document.get<picojson::object>());
        if (problem) {
            std::cerr << "tessikctl: the profile in " << name << " was not applied: " << *problem
                      << " (--lenient applies what the library takes of it)\n";
            return kExitUsage;
        }
    }
    log.begin();
    int result = tessik_set_profile(handle, text.c_str());
    // The library reports every failed step as TESSIK_ERROR; its log tells a refused value.
    if (result == TESSIK_ERROR && log.logged("Response 'errv' received"))
        result = TESSIK_VALUE_ERROR;
    if (result != TESSIK_OK) {
        std::cerr << failure_line("profile set", uri, result, log.cause()) << '\n';
        return exit_status(result);
    }
    std::cout << (json ? "{}\n" : "OK\n");
    return 0;
}

}  // namespace ctl
