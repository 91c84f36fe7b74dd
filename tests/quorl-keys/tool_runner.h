// Runs the quorl-keys tool in a private folder and collects what it printed.
#ifndef TESTS_QUORL_KEYS_TOOL_RUNNER_H
#define TESTS_QUORL_KEYS_TOOL_RUNNER_H

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tool_test {

struct Result {
    int code = -1;
    std::string out;
    std::string err;
};

inline std::string quoted(const std::string& text) {
    std::string q = "'";
    for (const char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the tool with args in folder, with input on its standard input; as_user (for
// example "setpriv --reuid=nobody ...") goes before the tool; its standard output goes to
// out (a path inside folder, or for example /dev/full); in, when given, replaces input as
// its standard input (for example /dev/zero).
inline Result run_tool(const std::string& folder, const std::vector<std::string>& args,
                       const std::string& input = "", const std::string& as_user = "",
                       const std::string& out = ".stdout", const std::string& in = ".stdin") {
    { std::ofstream(folder + "/.stdin", std::ios::binary) << input; }
    std::string command = "cd " + quoted(folder) + " && " + as_user + " " + quoted(QUORL_KEYS_TOOL);
    for (const std::string& arg : args) command += " " + quoted(arg);
    command += " <" + quoted(in) + " >" + quoted(out) + " 2>.stderr";
    const int status = std::system(command.c_str());
    Result result;
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = read_all(folder + "/.stdout");
    result.err = read_all(folder + "/.stderr");
    return result;
}

}  // namespace tool_test

#endif
