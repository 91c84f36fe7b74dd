// What the four tools' command lines share: the version, the nearest name for a wrong one,
// and the exit statuses under --help.
#include "child_process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs four built tools as child processes and compares their exit status and printed text with
// what the command line should give. One table holds each tool's name, its path and a misspelt
// word with its correction, and the version and wrong-name tests walk through it. The two help
// tests keep tables of their own, because exit statuses and command groups differ between tools.
// Each check starts a new process, so no test relies on another having run first.
struct Tool {
    const char* name;
    const char* path;
    const char* misspelt;  // an option or command one letter off
    const char* meant;
};

// The name must match the tool's output exactly, as it starts both the version line and the error
// message. The first three rows misspell an option and the last a command, so both wordings are
// covered.
const Tool kTools[] = {
    {"tessikctl", TESSIKCTL_PATH, "--jsno", "--json"},
    {"tessik-sim", TESSIK_SIM_PATH, "--udpp", "--udp"},
    {"ovra-server", OVRA_SERVER_PATH, "--simulte", "--simulate"},
    {"quorl-keys", QUORL_KEYS_PATH, "lisst", "list"},
};

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(ToolsCommandLine, VersionIsTheProjectsAnywhereOnTheLine) {
    for (const Tool& tool : kTools) {
        SCOPED_TRACE(tool.name);
        const tools::RunResult r = tools::run_process({tool.path, "--version"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, std::string(tool.name) + " " + TK_PROJECT_VERSION + "\n");
        EXPECT_EQ(r.err, "");
    }
    // After a command too, as every option of a parent is.
    EXPECT_EQ(
        tools::run_process({TESSIKCTL_PATH, "udp://127.0.0.1:5000", "status", "--version"}).out,
        std::string("tessikctl ") + TK_PROJECT_VERSION + "\n");
    EXPECT_EQ(tools::run_process({QUORL_KEYS_PATH, "remote", "--version"}).status, 0);
}

TEST(ToolsCommandLine, AWrongNameGetsTheNearestRightOne) {
    for (const Tool& tool : kTools) {
        SCOPED_TRACE(tool.name);
        const tools::RunResult r = tools::run_process({tool.path, tool.misspelt});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        // The leading dash decides the word expected in the message: --jsno must be called an
        // unknown option, lisst an unknown command.
        const bool option = tool.misspelt[0] == '-';
        EXPECT_TRUE(has(r.err, std::string(tool.name) + ": unknown " +
                                   (option ? "option" : "command") + " '" + tool.misspelt +
                                   "'; did you mean '" + tool.meant + "'?\n"))
            << r.err;
        EXPECT_TRUE(has(r.err, std::string("Run '") + tool.name + " --help' for the usage.\n"))
            << r.err;
        EXPECT_FALSE(has(r.err, "Run with --help")) << "CLI11's own line is replaced";
    }
}

TEST(ToolsCommandLine, HelpListsTheExitStatusesEachToolGives) {
    // Each sentence is searched for as one string, so help text that wraps it over two lines fails
    // the test.
    const std::pair<const char*, const char*> cases[] = {
        {TESSIKCTL_PATH,
         "Exit status: 0 done, 1 failed, 2 wrong command line, 3 values rejected, 4 not reached, "
         "5 no answer in time."},
        {TESSIK_SIM_PATH, "Exit status: 0 done, 1 failed, 2 wrong command line."},
        {OVRA_SERVER_PATH, "Exit status: 0 done, 1 failed, 2 wrong command line."},
        {QUORL_KEYS_PATH,
         "Exit status: 0 done, 1 failed, 2 wrong command line, 4 not reached, 5 no answer in "
         "time."},
    };
    for (const auto& [path, line] : cases) {
        SCOPED_TRACE(path);
        const tools::RunResult r = tools::run_process({path, "--help"});
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(has(r.out, line)) << r.out;
        EXPECT_FALSE(has(r.out, "--completion")) << "the completion option stays hidden";
    }
}

// The everyday commands first, in groups; not the order the code happens to define them.
TEST(ToolsCommandLine, HelpListsCommandsInGroups) {
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {TESSIKCTL_PATH,
         {"Readings:", "identity, ginf", "status, gsts", "Settings:", "calibration, gcal",
          "profile", "Calibration:", "Control:", "reset, rest", "Debug block:", "debug-read",
          "debug-write", "Network device servers:", "scan", "server-version"}},
        {QUORL_KEYS_PATH,
         {"A key database:", "create", "list", "add", "change-key", "set-master", "set-link",
          "delete", "Key files:", "export", "import", "import-old", "A running node:", "remote"}},
    };
    for (const auto& [path, order] : cases) {
        SCOPED_TRACE(path);
        const std::string help = tools::run_process({path, "--help"}).out;
        // Where the next search starts, so that an entry counts only when it follows the one
        // before it.
        size_t at = 0;
        for (const std::string& entry : order) {
            const size_t found = help.find("\n  " + entry, at);
            const size_t heading = help.find("\n" + entry, at);
            // A command is indented by two spaces and a heading is not, so both forms are tried.
            // npos is the largest size_t, so the minimum is the form that was found, and npos only
            // if neither was.
            const size_t next = std::min(found, heading);
            EXPECT_NE(next, std::string::npos) << entry << " after offset " << at << "\n" << help;
            // Stepping past the newline keeps the next search off the same line. This matters for
            // import, which also matches the start of import-old. After a miss the offset stays,
            // so later entries are still checked.
            if (next != std::string::npos) at = next + 1;
        }
    }
}

}  // namespace
