// The commands that administer the users of a node across the network.
#ifndef TOOLS_QUORL_KEYS_REMOTE_COMMANDS_H
#define TOOLS_QUORL_KEYS_REMOTE_COMMANDS_H

#include <string>

#include "local_commands.h"

namespace quorl_keys {

struct RemoteTarget {
    std::string host;     // IPv4 address or host name
    std::string keyfile;  // connect as its master; empty: as the built-in root-user
    int timeout_s = 10;   // for each answer
};

void remote_list(const RemoteTarget& target, bool show_keys);
// Refuses a name another user of the node has unless allow_duplicate_name.
void remote_add(const RemoteTarget& target, const std::string& name, KeyChoice key,
                bool allow_duplicate_name, bool show_keys);
void remote_delete(const RemoteTarget& target, const std::string& user);
void remote_change_key(const RemoteTarget& target, const std::string& user, KeyChoice key,
                       bool show_keys);
void remote_set_master(const RemoteTarget& target, const std::string& user);

}  // namespace quorl_keys

#endif
