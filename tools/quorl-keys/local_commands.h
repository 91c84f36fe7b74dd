// The commands that work on a key database file on this machine.
#ifndef TOOLS_QUORL_KEYS_LOCAL_COMMANDS_H
#define TOOLS_QUORL_KEYS_LOCAL_COMMANDS_H

#include <string>

#include "keys.h"
#include "link/link_policy.h"

namespace quorl_keys {

void create_database(const std::string& db, bool builtin_users);
// Refuses a name another user has unless allow_duplicate_name.
void add_user(const std::string& db, const std::string& name, KeyChoice key, bool master,
              quorl::LinkPolicy links, bool allow_duplicate_name, bool show_keys);
void list_users(const std::string& db, bool show_keys);
void delete_user(const std::string& db, const std::string& user);
void change_key(const std::string& db, const std::string& user, KeyChoice key, bool show_keys);
void set_master(const std::string& db, const std::string& user);
void set_links(const std::string& db, const std::string& user, quorl::LinkPolicy links);
void export_user(const std::string& db, const std::string& user, const std::string& keyfile);
void import_keyfile(const std::string& db, const std::string& keyfile);
void import_old_config(const std::string& config, const std::string& db);

// Throws "PATH: no such file", "PATH: permission denied" or the system's reason unless
// path allows mode (R_OK, W_OK).
void require_access(const std::string& path, int mode);

// The message a person should read for an error of the key database.
std::string explain(const std::exception& error);

}  // namespace quorl_keys

#endif
