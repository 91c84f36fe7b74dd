#include "bash_completion.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <sstream>
#include <vector>

namespace tools {
namespace {

// One position in the command tree. The tool itself has the empty path, and a nested command has a
// path such as 'remote list'.
struct Level {
    std::string path;                // the commands down to here, separated by blanks
    std::vector<std::string> words;  // its commands, without aliases
    std::vector<std::string> options;
    std::vector<std::string> valued;  // options that take a value
    // (parent path, name or alias, path of the command it names)
    std::vector<std::string> steps;
};

// CLI11 leaves a command whose group is empty out of its help, and the script follows the same
// convention.
bool hidden(const CLI::App* app) {
    return app->get_group().empty();
}

// Names of the tools and their commands are plain words; quoting keeps the script sound
// whatever they are.
std::string single_quoted(const std::string& text) {
    std::string out = "'";
    // A single quote cannot be escaped inside single quotes, so each one closes the string, adds
    // an escaped quote and reopens it: it's becomes 'it'\''s'.
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string listed(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
    return single_quoted(text);
}

void walk(const CLI::App* app, const std::string& path, std::vector<std::string> options,
          std::vector<std::string> valued, std::vector<Level>& levels) {
    for (const CLI::Option* option : app->get_options()) {
        if (option->get_positional() || option->get_group().empty()) continue;
        std::vector<std::string> names;
        for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
        for (const std::string& name : option->get_snames()) names.push_back("-" + name);
        for (const std::string& name : names) {
            // A subcommand's own --help shadows its parent's.
            if (std::find(options.begin(), options.end(), name) != options.end()) continue;
            options.push_back(name);
            // A flag expects no value; an option expects at least one word after it.
            if (option->get_expected_max() > 0) valued.push_back(name);
        }
    }
    Level level{path, {}, options, valued, {}};
    std::vector<std::pair<const CLI::App*, std::string>> below;
    for (const CLI::App* sub : app->get_subcommands([](const CLI::App*) { return true; })) {
        if (hidden(sub)) continue;
        const std::string sub_path = path.empty() ? sub->get_name() : path + " " + sub->get_name();
        level.words.push_back(sub->get_name());
        std::vector<std::string> names{sub->get_name()};
        names.insert(names.end(), sub->get_aliases().begin(), sub->get_aliases().end());
        for (const std::string& name : names)
            level.steps.push_back(single_quoted(path + "|" + name) +
                                  ") REPLY=" + single_quoted(sub_path));
        below.emplace_back(sub, sub_path);
    }
    levels.push_back(level);
    for (const auto& [sub, sub_path] : below) walk(sub, sub_path, options, valued, levels);
}

// A function NAME PATH that sets REPLY to what field gives for the level at PATH.
void lookup(std::ostream& out, const std::string& name, const std::vector<Level>& levels,
            const std::function<std::string(const Level&)>& field) {
    out << name << "() {\n    case \"$1\" in\n";
    for (const Level& level : levels)
        out << "        " << single_quoted(level.path) << ") REPLY=" << field(level) << " ;;\n";
    // The default branch empties REPLY, which would otherwise keep the result of an earlier
    // lookup.
    out << "        *) REPLY='' ;;\n    esac\n}\n";
}

}  // namespace

std::string bash_completion(const CLI::App& app) {
    std::vector<Level> levels;
    walk(&app, "", {}, {}, levels);
    std::string id;
    // Characters other than letters and digits become underscores to form the shell function
    // names: quorl-keys gives _tk_quorl_keys.
    for (const char c : app.get_name()) id += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    const std::string f = "_tk_" + id;

    std::ostringstream out;
    out << "# bash completion for " << app.get_name() << ", made by '" << app.get_name()
        << " --completion bash' from its command definitions.\n";
    // The command a word names after PATH; fails for a word that names none.
    out << f << "_step() {\n    case \"$1|$2\" in\n";
    for (const Level& level : levels)
        for (const std::string& step : level.steps) out << "        " << step << " ;;\n";
    out << "        *) return 1 ;;\n    esac\n}\n";
    lookup(out, f + "_words", levels, [](const Level& l) { return listed(l.words); });
    lookup(out, f + "_options", levels, [](const Level& l) { return listed(l.options); });
    lookup(out, f + "_valued", levels, [](const Level& l) { return listed(l.valued); });
    // The loop covers the words before the cursor. An option that takes a value also skips the
    // next word, so a value spelled like a command does not change the path; a word that names no
    // command leaves the path as it is. The blanks around REPLY and the word make the match a
    // whole-word one, so --po does not count as --port. The last lookup of valued options uses the
    // final path, since the options differ from level to level.
    out << f << "() {\n"
        << "    local cur=${COMP_WORDS[COMP_CWORD]} path='' word REPLY i\n"
        << "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
        << "        word=${COMP_WORDS[i]}\n"
        << "        " << f << "_valued \"$path\"\n"
        << "        if [[ -n $word && \" $REPLY \" == *\" $word \"* ]]; then\n"
        << "            i=$((i + 1))\n"
        << "            continue\n"
        << "        fi\n"
        << "        if " << f << "_step \"$path\" \"$word\"; then path=$REPLY; fi\n"
        << "    done\n"
        << "    COMPREPLY=()\n"
        << "    " << f << "_valued \"$path\"\n"
        << "    local prev=${COMP_WORDS[COMP_CWORD - 1]}\n"
        << "    if ((COMP_CWORD > 1)) && [[ -n $prev && \" $REPLY \" == *\" $prev \"* ]]; then\n"
        << "        return 0\n"
        << "    fi\n"
        << "    if [[ $cur == -* ]]; then " << f << "_options \"$path\"; else " << f
        << "_words \"$path\"; fi\n"
        << "    COMPREPLY=($(compgen -W \"$REPLY\" -- \"$cur\"))\n"
        << "    return 0\n"
        << "}\n"
        << "complete -o default -F " << f << " " << app.get_name() << '\n';
    return out.str();
}

}  // namespace tools
