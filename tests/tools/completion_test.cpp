// The bash completion scripts the tools write at build time: each loads in bash and
// completes commands, aliases and options as the tool defines them.
#include "child_process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Case {
    const char* tool;
    std::vector<std::string> words;  // after the tool's name; the last is being completed
    std::string expected;            // the completions, one a line
};

std::string quoted(const std::string& text) {
    std::string q = "'";
    for (const char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Loads the tool's script in a bash of its own and completes the last word, as bash does
// on a Tab.
tools::RunResult complete(const std::string& tool, const std::vector<std::string>& words) {
    std::string script = "source " + quoted(std::string(TK_COMPLETIONS_DIR) + "/" + tool) +
                         " || exit 3\ncomplete -p " + quoted(tool) + " >/dev/null || exit 4\n" +
                         "COMP_WORDS=(" + quoted(tool);
    for (const std::string& word : words) script += " " + quoted(word);
    script += ")\nCOMP_CWORD=" + std::to_string(words.size()) + "\nfunc=$(complete -p " +
              quoted(tool) +
              " | sed -n 's/.* -F \\([^ ]*\\) .*/\\1/p')\n"
              "\"$func\" || exit 5\n"
              "((${#COMPREPLY[@]} == 0)) || printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    return tools::run_process({"/bin/bash", "--norc", "--noprofile", "-c", script});
}

TEST(BashCompletion, CompletesWhatEachToolDefines) {
    const Case cases[] = {
        {"tessikctl", {"udp://127.0.0.1:5000", "sta"}, "status\n"},
        // bash splits a URI at its colons; the pieces are no commands.
        {"tessikctl", {"udp", ":", "//127.0.0.1", ":", "5000", "sta"}, "status\n"},
        {"tessikctl", {"udp://127.0.0.1:5000", "profile", ""}, "get\nset\n"},
        {"tessikctl", {"gsts", "--w"}, "--watch\n"},   // an alias leads to its command
        {"tessikctl", {"status", "--watch", ""}, ""},  // a value: nothing to offer
        {"tessikctl", {"--watch", "st"}, "status\n"},
        {"tessikctl", {"--co"}, ""},  // the hidden --completion stays hidden
        {"tessikctl", {"--c"}, "--csv\n"},
        {"tessikctl", {"debug-"}, "debug-read\ndebug-write\n"},
        {"tessik-sim", {"--f"}, "--fault\n"},
        {"tessik-sim", {"--fault", "--u"}, ""},  // the value of --fault, whatever it looks like
        {"ovra-server", {"--ver"}, "--versions\n--verbose\n--version\n"},
        {"quorl-keys",
         {"remote", "192.0.2.1", ""},
         "list\nadd\nchange-key\nset-master\nset-link\ndelete\n"},
        {"quorl-keys", {"remote", "--timeout", "5", "192.0.2.1", "set"}, "set-master\nset-link\n"},
        {"quorl-keys", {"add", "keys.db", "bob", "--a"}, "--allow-duplicate-name\n"},
        {"quorl-keys", {"import"}, "import\nimport-old\n"},
        // A flag takes no value: the word after it is completed as a command or option.
        {"tessikctl", {"--json", "sta"}, "status\n"},
        {"tessikctl", {"-v", "--csv", "udp://127.0.0.1:5000", "sta"}, "status\n"},
        {"tessikctl", {"status", "--json", "--w"}, "--watch\n"},
        {"tessikctl",
         {"udp://127.0.0.1:5000", "status", "--csv", "--watch", "2", "--i"},
         "--interval\n"},
        {"tessikctl", {"status", "--interval", ""}, ""},  // a value after a flag
        {"tessik-sim", {"--verbose", "--f"}, "--fault\n"},
        {"tessik-sim", {"--verbose", "--udp", "--v"}, ""},  // --udp takes the next word
        {"ovra-server", {"--verbose", "--sim"}, "--simulate\n"},
        {"quorl-keys", {"list", "--show-keys", "keys.db", "--s"}, "--show-keys\n"},
        {"quorl-keys", {"add", "keys.db", "bob", "--master", "--a"}, "--allow-duplicate-name\n"},
        {"quorl-keys",
         {"remote", "--keyfile", "a.key", "192.0.2.1", "set"},
         "set-master\nset-link\n"},
    };
    for (const Case& c : cases) {
        std::string shown = c.tool;
        for (const std::string& word : c.words) shown += " " + word;
        SCOPED_TRACE(shown);
        const tools::RunResult r = complete(c.tool, c.words);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, c.expected);
    }
}

}  // namespace
