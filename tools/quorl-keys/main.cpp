// quorl-keys: creates and edits node key databases, moves users between them as key
// files, and administers the users of a remote node.
#include <functional>
#include <iostream>
#include <optional>

#include <CLI/CLI.hpp>

#include "command_line.h"
#include "failure.h"
#include "local_commands.h"
#include "remote_commands.h"

using namespace quorl_keys;

namespace {

struct Arguments {
    std::string db;
    std::string name;
    std::string user;
    std::string path;
    bool show_keys = false;
    bool key_stdin = false;
    bool master = false;
    bool builtin_users = false;
    bool allow_duplicate_name = false;
    quorl::LinkPolicy links = quorl::LinkPolicy::hardened;
    bool links_given = false;
    RemoteTarget remote;
};

// Adds a subcommand whose action is postponed: parsing only records it in chosen, and main calls
// it later. Errors of the action thus reach main's own handlers and not those around the parser.
CLI::App* command(CLI::App& app, const char* group, const char* name, const char* description,
                  std::function<void()>& chosen, std::function<void()> run) {
    CLI::App* sub = app.add_subcommand(name, description);
    sub->group(group);
    // The action is copied into the callback, but chosen is held by reference and must still exist
    // when the command line is parsed.
    sub->callback([&chosen, run] { chosen = run; });
    return sub;
}

// An empty name would reach the key database as no file at all.
const CLI::Validator file_name(
    [](std::string& name) {
        // CLI11 takes an empty result as acceptance and any other text as the error message.
        return name.empty() ? std::string("the file name is empty") : std::string();
    },
    "", "file name");

void add_db(CLI::App* sub, Arguments& args) {
    sub->add_option("database", args.db, "Key database file")->required()->check(file_name);
}

// Only stored here; find_user later tries the text as an id first and then as a name.
void add_user_arg(CLI::App* sub, Arguments& args) {
    sub->add_option("user", args.user, "The user: its 64-digit id, or its name")->required();
}

// The flag becomes the from_stdin member of a KeyChoice where an action passes {args.key_stdin};
// without it a random key is drawn.
void add_key_stdin(CLI::App* sub, Arguments& args) {
    sub->add_flag(
        "--key-stdin", args.key_stdin,
        "Read the key (32 hexadecimal digits) from standard input instead of drawing a random one");
}

void add_allow_duplicate_name(CLI::App* sub, Arguments& args) {
    sub->add_flag("--allow-duplicate-name", args.allow_duplicate_name,
                  "Add the user even if another has the name (it is then named by its id only)");
}

const CLI::Validator link_policy_word(
    [](std::string& word) {
        return quorl::parse_link_policy(word) ? std::string()
                                              : "must be hardened, described or both, not " + word;
    },
    "hardened|described|both", "link policy");

void add_links_arg(CLI::App* sub, Arguments& args) {
    sub->add_option_function<std::string>(
           "links",
           [&args](const std::string& word) { args.links = *quorl::parse_link_policy(word); },
           "hardened: our nodes' link only; described: the link every peer speaks, which an "
           "attacker on the path can rewrite; both")
        ->required()
        ->check(link_policy_word);
}

void add_links_option(CLI::App* sub, Arguments& args, const char* what) {
    sub->add_option_function<std::string>(
           "--link",
           [&args](const std::string& word) {
               args.links = *quorl::parse_link_policy(word);
               args.links_given = true;
           },
           what)
        ->check(link_policy_word);
}

void add_show_keys(CLI::App* sub, Arguments& args) {
    sub->add_flag("--show-keys", args.show_keys, "Print keys (hidden otherwise)");
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Creates and edits quorl key databases and key files."};
    app.require_subcommand(1);
    Arguments args;
    std::function<void()> chosen;
    const char* database = "A key database";
    const char* files = "Key files";

    CLI::App* create =
        command(app, database, "create", "Create a new key database, readable by its owner only",
                chosen, [&] { create_database(args.db, args.builtin_users); });
    add_db(create, args);
    create->add_flag("--builtin-users", args.builtin_users,
                     "Start with the four built-in users and this build's keys");

    CLI::App* list = command(app, database, "list", "List the users", chosen,
                             [&] { list_users(args.db, args.show_keys); });
    add_db(list, args);
    add_show_keys(list, args);

    CLI::App* add = command(app, database, "add", "Add a user with a new id", chosen, [&] {
        add_user(args.db, args.name, {args.key_stdin}, args.master, args.links,
                 args.allow_duplicate_name, args.show_keys);
    });
    add_db(add, args);
    add->add_option("name", args.name, "The user's name (at most 128 bytes)")->required();
    add_key_stdin(add, args);
    add_links_option(add, args,
                     "The links the user may use: hardened (the default), described or both");
    add->add_flag("--master", args.master, "Make the user the master (there may be only one)");
    add_allow_duplicate_name(add, args);
    add_show_keys(add, args);

    CLI::App* change = command(app, database, "change-key", "Give a user a new key", chosen, [&] {
        change_key(args.db, args.user, {args.key_stdin}, args.show_keys);
    });
    add_db(change, args);
    add_user_arg(change, args);
    add_key_stdin(change, args);
    add_show_keys(change, args);

    CLI::App* master = command(app, database, "set-master", "Make a user the only master", chosen,
                               [&] { set_master(args.db, args.user); });
    add_db(master, args);
    add_user_arg(master, args);

    CLI::App* link = command(app, database, "set-link", "Choose the links a user may use", chosen,
                             [&] { set_links(args.db, args.user, args.links); });
    add_db(link, args);
    add_user_arg(link, args);
    add_links_arg(link, args);

    CLI::App* del = command(app, database, "delete", "Delete a user", chosen,
                            [&] { delete_user(args.db, args.user); });
    add_db(del, args);
    add_user_arg(del, args);

    CLI::App* exp = command(app, files, "export", "Write a user to a new key file, as its master",
                            chosen, [&] { export_user(args.db, args.user, args.path); });
    add_db(exp, args);
    add_user_arg(exp, args);
    exp->add_option("keyfile", args.path, "The key file to create")->required()->check(file_name);

    CLI::App* imp =
        command(app, files, "import", "Add every user of a key file (as users, not masters)",
                chosen, [&] { import_keyfile(args.db, args.path); });
    add_db(imp, args);
    imp->add_option("keyfile", args.path, "The key file to read")->required()->check(file_name);

    CLI::App* old =
        command(app, files, "import-old", "Make a new key database from an old binary config file",
                chosen, [&] { import_old_config(args.path, args.db); });
    old->add_option("config", args.path, "The old binary config file")
        ->required()
        ->check(file_name);
    add_db(old, args);

    CLI::App* remote =
        app.add_subcommand("remote", "Administer the users of the node at HOST (port 49150)");
    remote->group("A running node");
    remote->require_subcommand(1);
    remote->add_option("host", args.remote.host, "The node's IPv4 address or host name")
        ->required();
    remote
        ->add_option("--keyfile", args.remote.keyfile,
                     "Connect as the master of this key file (default: the built-in root-user)")
        ->check(file_name);
    remote->add_option("--timeout", args.remote.timeout_s, "Seconds to wait for each answer")
        ->default_val(10)
        ->check(CLI::Range(1, 3600));
    const char* node = "Commands";

    CLI::App* r_list = command(*remote, node, "list", "List the node's users", chosen,
                               [&] { remote_list(args.remote, args.show_keys); });
    add_show_keys(r_list, args);

    CLI::App* r_add =
        command(*remote, node, "add", "Add a user with a new id to the node", chosen, [&] {
            remote_add(args.remote, args.name, {args.key_stdin},
                       args.links_given ? std::optional(args.links) : std::nullopt,
                       args.allow_duplicate_name, args.show_keys);
        });
    r_add->add_option("name", args.name, "The user's name (at most 128 bytes)")->required();
    add_key_stdin(r_add, args);
    add_links_option(r_add, args,
                     "Then set the links the user may use (a node of ours; without it the node "
                     "lets a user added this way use both)");
    add_allow_duplicate_name(r_add, args);
    add_show_keys(r_add, args);

    CLI::App* r_change = command(
        *remote, node, "change-key", "Give a user of the node a new key", chosen,
        [&] { remote_change_key(args.remote, args.user, {args.key_stdin}, args.show_keys); });
    add_user_arg(r_change, args);
    add_key_stdin(r_change, args);
    add_show_keys(r_change, args);

    CLI::App* r_master = command(*remote, node, "set-master", "Make a user the node's only master",
                                 chosen, [&] { remote_set_master(args.remote, args.user); });
    add_user_arg(r_master, args);

    CLI::App* r_link =
        command(*remote, node, "set-link", "Choose the links a user of the node may use", chosen,
                [&] { remote_set_links(args.remote, args.user, args.links); });
    add_user_arg(r_link, args);
    add_links_arg(r_link, args);

    CLI::App* r_del = command(*remote, node, "delete", "Delete a user of the node", chosen,
                              [&] { remote_delete(args.remote, args.user); });
    add_user_arg(r_del, args);

    tools::finish_command_line(app, "quorl-keys",
                               {tools::kExitDone, tools::kExitFailed, tools::kExitUsage,
                                tools::kExitUnreachable, tools::kExitTimeout});
    if (const auto status = tools::parse_command_line(app, argc, argv)) return *status;
    try {
        chosen();
        // A list or a new id that never reached its reader is no success.
        std::cout.flush();
        if (!std::cout) {
            std::cerr << "quorl-keys: cannot write to standard output; check where it goes (a full "
                         "disk, a closed pipe)\n";
            return tools::kExitFailed;
        }
        return tools::kExitDone;
    } catch (const Failure& failure) {
        std::cerr << "quorl-keys: " << failure.what() << '\n';
        return failure.code();
    } catch (const std::exception& error) {
        std::cerr << "quorl-keys: " << explain(error) << '\n';
        return tools::kExitFailed;
    }
}
