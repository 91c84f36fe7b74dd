/*
 * Gives the tools a common command line: shared options and an exit status footer, parsing, and
 * one-line explanations of bad input. Setup works on the command tree as it stands at the call, so
 * the commands must be defined before it, and parsing comes after. When CLI11 refuses a line, the
 * code finds the deepest command reached, looks at the leftover words and picks the most specific
 * message it can. Spelling suggestions rest on an edit distance between the typed word and the
 * known names.
 */
#include "command_line.h"

#include "bash_completion.h"
#include "printable.h"
#include "version.h"

#include <algorithm>
#include <cctype>
#include <iostream>

namespace tools {
namespace {

// A word longer than this is near no name; comparing only its start bounds the work.
constexpr std::size_t kLongestCompared = 64;

// The filter that accepts everything matters: without one, CLI11 returns only the subcommands that
// were parsed.
std::vector<CLI::App*> children(CLI::App* app) {
    return app->get_subcommands([](CLI::App*) { return true; });
}

bool hidden(const CLI::App* app) {
    return app->get_group().empty();
}

// The tool and the commands down to app: "quorl-keys remote".
std::string path_of(const CLI::App* app) {
    std::string path = app->get_name();
    for (const CLI::App* up = app->get_parent(); up != nullptr; up = up->get_parent())
        path = up->get_name() + " " + path;
    return path;
}

// The last command the line reached.
CLI::App* reached(CLI::App* app) {
    // Goes down one parsed subcommand per level and stops where none was parsed, so a line without
    // a command yields the root.
    for (;;) {
        const std::vector<CLI::App*> subs = children(app);
        const auto next =
            std::find_if(subs.begin(), subs.end(), [](CLI::App* sub) { return sub->parsed(); });
        if (next == subs.end()) return app;
        app = *next;
    }
}

std::vector<std::string> command_names(CLI::App* app, bool with_aliases) {
    std::vector<std::string> names;
    for (CLI::App* sub : children(app)) {
        if (hidden(sub)) continue;
        names.push_back(sub->get_name());
        if (with_aliases)
            for (const std::string& alias : sub->get_aliases()) names.push_back(alias);
    }
    return names;
}

std::vector<std::string> option_names(const CLI::Option* option) {
    std::vector<std::string> names;
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    for (const std::string& name : option->get_snames()) names.push_back("-" + name);
    return names;
}

// What may follow app: its own options and, as they fall through, its parents'.
std::vector<std::string> options_at(const CLI::App* app) {
    // Own options come first, then those of each parent up to the root. Positionals and hidden
    // options are left out, since the result feeds the suggestions.
    std::vector<std::string> names;
    for (; app != nullptr; app = app->get_parent())
        for (const CLI::Option* option : app->get_options()) {
            if (option->get_positional() || option->get_group().empty()) continue;
            const std::vector<std::string> more = option_names(option);
            names.insert(names.end(), more.begin(), more.end());
        }
    return names;
}

// The commands elsewhere in the tree that have the option name.
void owners_of(const std::string& name, CLI::App* app, const CLI::App* at,
               std::vector<std::string>& owners) {
    for (CLI::App* sub : children(app)) {
        bool on_path = false;
        // Commands from at up to the root are not reported, because their options are already
        // valid there through fallthrough. The recursion still enters them, as their other
        // subcommands may own the option.
        for (const CLI::App* up = at; up != nullptr; up = up->get_parent()) on_path |= up == sub;
        if (!on_path && !hidden(sub) && sub->get_option_no_throw(name) != nullptr)
            owners.push_back(sub->get_name());
        owners_of(name, sub, at, owners);
    }
}

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    // One word stands alone, two give 'a and b', three give 'a, b and c'.
    for (std::size_t i = 0; i < words.size(); ++i)
        text += (i == 0 ? "" : i + 1 == words.size() ? " and " : ", ") + words[i];
    return text;
}

char lower(char c) {
    // The cast is needed because std::tolower is undefined for negative values other than EOF,
    // which a plain char may hold.
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Optimal string alignment distance, ignoring case.
std::size_t distance(const std::string& a, const std::string& b) {
    // d[i][j] is the distance between the first i characters of a and the first j of b. Row and
    // column 0 stand for deleting or inserting everything.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t change = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            // Two swapped neighbours count as one edit. For 'stauts' and 'status' the swap is seen
            // at i = j = 5, giving d[3][3] + 1 = 1 instead of 2 for two replacements.
            if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) &&
                lower(a[i - 2]) == lower(b[j - 1]))
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

std::string shown(const std::string& word) {
    return "'" +
           printable(word.size() > kLongestCompared ? word.substr(0, kLongestCompared) + "..."
                                                    : word) +
           "'";
}

// "; did you mean 'status'?" for a near miss, "; the nearest command is 'sync'" otherwise.
std::string suggestion(const std::string& word, const std::vector<std::string>& candidates,
                       const std::string& kind) {
    const std::string near = nearest(word, candidates);
    if (near.empty()) return "";
    // The limit grows with the name: 'status' has 6 letters and allows max(2, 6 / 3) = 2 edits,
    // while a name of 12 letters allows 4. The word is cut just as nearest() cuts it, so both
    // measure the same text.
    if (distance(word.substr(0, kLongestCompared), near) <=
        std::max<std::size_t>(2, near.size() / 3))
        return "; did you mean '" + near + "'?";
    return "; the nearest " + kind + " is '" + near + "'";
}

// One message, naming what is wrong, for a line CLI11 refused.
std::string wrong_line(CLI::App& root, const CLI::ParseError& error,
                       const CommandLineHints& hints) {
    // The checks run from the most specific cause to the least: a leftover option, then a missing
    // or unknown command, then a leftover word, and last CLI11's own text. An option is looked at
    // first because it would otherwise be reported as an unknown command or argument.
    CLI::App* at = reached(&root);
    const std::string tool = root.get_name() + ": ";
    const std::string usage = "\nRun '" + path_of(at) + " --help' for the usage.";
    // The argument true also collects the words left over in subcommands.
    const std::vector<std::string> left = root.remaining(true);
    const auto option = std::find_if(left.begin(), left.end(), [](const std::string& word) {
        // A lone '-' does not count as an option.
        return word.size() > 1 && word[0] == '-';
    });
    if (option != left.end()) {
        // '--port=5' is looked up as '--port'. Without '=', find() returns npos and substr() keeps
        // the whole word.
        const std::string name = option->substr(0, option->find('='));
        std::vector<std::string> owners;
        owners_of(name, &root, at, owners);
        if (!owners.empty())
            return tool + shown(name) + " is an option of " + joined(owners) + ", not of " +
                   (at == &root ? root.get_name() + " itself" : at->get_name()) + usage;
        return tool + "unknown option " + shown(name) + suggestion(name, options_at(at), "option") +
               usage;
    }
    // Only a command that requires a subcommand gets here; for others a leftover word is an
    // unexpected argument, handled below.
    if (at->get_require_subcommand_min() > 0) {
        const std::string after = at == &root ? "" : " after '" + at->get_name() + "'";
        // The caller's hook is asked only at the root, and an empty answer falls back to the first
        // leftover word.
        std::string word = at == &root && hints.command_word ? hints.command_word() : "";
        if (word.empty() && !left.empty()) word = left.front();
        // A command name in a required positional's place: the positional comes first.
        const std::vector<std::string> commands = command_names(at, true);
        for (const CLI::Option* option : at->get_options()) {
            if (!option->get_positional() || option->results().empty()) continue;
            const std::string& taken = option->results().front();
            if (std::find(commands.begin(), commands.end(), taken) != commands.end())
                return tool + shown(taken) + " was taken as " + option->get_name() + "; give " +
                       option->get_name() + " first: " + path_of(at) + " " + option->get_name() +
                       " " + taken + usage;
        }
        if (word.empty()) {
            const std::vector<std::string> names = command_names(at, false);
            // The names are listed only up to ten, which keeps the message short in larger tools.
            return tool + "no command given" + after +
                   (names.size() <= 10 ? "; give one of " + joined(names) : "") + usage;
        }
        return tool + "unknown command " + shown(word) + after +
               suggestion(word, commands, "command") + usage;
    }
    if (!left.empty()) {
        const std::string& word = left.front();
        const std::string hint = hints.explain_word ? hints.explain_word(word) : "";
        return tool + "unexpected argument " + shown(word) + (hint.empty() ? "" : "; " + hint) +
               usage;
    }
    return tool + error.what() + usage;
}

}  // namespace

// The strict comparison keeps the earlier candidate on a tie, so the order of the list decides. An
// empty list gives an empty string, which suggestion() turns into no hint at all.
std::string nearest(const std::string& word, const std::vector<std::string>& candidates) {
    const std::string compared = word.substr(0, kLongestCompared);
    std::string best;
    std::size_t best_distance = 0;
    for (const std::string& candidate : candidates) {
        const std::size_t d = distance(compared, candidate);
        if (best.empty() || d < best_distance) {
            best = candidate;
            best_distance = d;
        }
    }
    return best;
}

void finish_command_line(CLI::App& app, const std::string& tool,
                         std::initializer_list<ExitCode> exit_codes) {
    app.name(tool);
    app.set_version_flag("--version", tool + " " + project_version(), "Print the version and exit");
    // Throwing CLI::Success ends the parse at once, so a required command need not be present;
    // parse_command_line() then returns exit code 0. The empty group hides the option from the
    // help and from the script itself. The callback holds a reference to app, which must therefore
    // stay in place until parsing is done.
    app.add_option_function<std::string>(
           "--completion",
           [&app](const std::string&) {
               std::cout << bash_completion(app);
               throw CLI::Success();
           },
           "Print the bash completion script")
        ->check(CLI::IsMember({"bash"}))
        ->group("");
    // Visits every command below the root with an explicit stack. Fallthrough lets a parent's
    // option be given after a subcommand, which options_at() and the completion script both
    // assume.
    std::vector<CLI::App*> pending = children(&app);
    while (!pending.empty()) {
        CLI::App* sub = pending.back();
        pending.pop_back();
        sub->fallthrough();
        const std::vector<CLI::App*> more = children(sub);
        pending.insert(pending.end(), more.begin(), more.end());
    }
    std::string footer = "Exit status:";
    // The order of kExitMeanings sets the order in the footer, whatever order the caller lists the
    // codes in; a code without an entry there is not mentioned.
    for (const ExitMeaning& meaning : kExitMeanings)
        if (std::find(exit_codes.begin(), exit_codes.end(), meaning.code) != exit_codes.end())
            footer += std::string(footer.back() == ':' ? " " : ", ") +
                      std::to_string(meaning.code) + " " + meaning.text;
    // The footer still ends in ':' only before the first entry, which is how that entry gets a
    // blank and later ones a comma.
    app.footer(footer + ".");
}

std::optional<int> parse_command_line(CLI::App& app, int argc, char** argv,
                                      const CommandLineHints& hints) {
    try {
        app.parse(argc, argv);
        return std::nullopt;
    } catch (const CLI::ParseError& error) {
        // CLI11 reports help and version requests as exceptions with exit code 0, and app.exit()
        // prints their text. The caller should end with any value returned here and go on only
        // when there is none.
        if (error.get_exit_code() == 0) return app.exit(error);
        std::cerr << wrong_line(app, error, hints) << '\n';
        return kExitUsage;
    }
}

}  // namespace tools
