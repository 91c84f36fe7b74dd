// The commands that administer the users of a node across the network.
#ifndef TOOLS_QUORL_KEYS_REMOTE_COMMANDS_H
#define TOOLS_QUORL_KEYS_REMOTE_COMMANDS_H

#include <optional>
#include <string>

#include "local_commands.h"

namespace quorl_keys {

struct RemoteTarget {
    std::string host;     // IPv4 address or host name
    std::string keyfile;  // connect as its master; empty: as the built-in root-user
    int timeout_s = 10;   // for each answer
};

void remote_list(const RemoteTarget& target, bool show_keys);
// Refuses a name another user of the node has unless allow_duplicate_name. With links, asks
// the node to set the new user's links too (a node without link policies keeps its own).
void remote_add(const RemoteTarget& target, const std::string& name, KeyChoice key,
                std::optional<quorl::LinkPolicy> links, bool allow_duplicate_name, bool show_keys);
void remote_delete(const RemoteTarget& target, const std::string& user);
void remote_change_key(const RemoteTarget& target, const std::string& user, KeyChoice key,
                       bool show_keys);
void remote_set_master(const RemoteTarget& target, const std::string& user);
// Fails, naming the cause, on a node that keeps no link policies.
void remote_set_links(const RemoteTarget& target, const std::string& user, quorl::LinkPolicy links);

}  // namespace quorl_keys

#endif
