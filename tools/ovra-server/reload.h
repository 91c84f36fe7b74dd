// What SIGHUP (systemctl reload) does to a running server: the configuration is read
// again and checked, and the key database reread (Server::reload_users). The devices, the
// key file's name and the versions are fixed while the server runs: a configuration that
// changes them is logged as taking effect at the next start, and one that cannot be read
// is refused, the running one kept.
#ifndef OVRA_SERVER_RELOAD_H
#define OVRA_SERVER_RELOAD_H

#include "server.h"
#include "settings.h"

#include <functional>
#include <string>
#include <vector>

namespace ovra {

// What read changes of running that only a restart applies ("devices", ...).
std::vector<std::string> changes_needing_restart(const Settings& running, const Settings& read);

// One reload; reread gathers the settings as at start and throws std::invalid_argument
// (or sim::ModelError) for a configuration that is wrong.
void reload(Server& server, const Settings& running, const std::function<Settings()>& reread);

}  // namespace ovra

#endif
