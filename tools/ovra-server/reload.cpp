#include "reload.h"

#include <stdexcept>

namespace ovra {

std::vector<std::string> changes_needing_restart(const Settings& running, const Settings& read) {
    std::vector<std::string> changes;
    const auto same_devices = [&] {
        if (running.devices.size() != read.devices.size()) return false;
        for (size_t i = 0; i < running.devices.size(); ++i)
            if (!(running.devices[i].id == read.devices[i].id) ||
                running.devices[i].uri != read.devices[i].uri)
                return false;
        return true;
    };
    if (!same_devices()) changes.push_back("devices");
    if (running.key_file != read.key_file) changes.push_back("keys");
    if (running.versions != read.versions) changes.push_back("versions");
    return changes;
}

void reload(Server& server, const Settings& running, const std::function<Settings()>& reread) {
    try {
        const std::vector<std::string> changes = changes_needing_restart(running, reread());
        std::string list;
        for (const std::string& change : changes) list += (list.empty() ? "" : ", ") + change;
        if (!list.empty())
            server.log(LogLevel::warning, "reload: the configuration changes " + list +
                                              ", which take effect at the next start");
    } catch (const std::exception& e) {
        server.log(LogLevel::error,
                   "reload: configuration refused, the running one kept: " + std::string(e.what()));
    }
    const Server::UsersReloaded users = server.reload_users();
    server.log(LogLevel::notice, "reloaded: " + std::to_string(users.users) + " users, " +
                                     std::to_string(users.changed) + " deleted or changed, " +
                                     std::to_string(users.links_ended) + " links ended, " +
                                     std::to_string(users.links_kept) + " kept");
}

}  // namespace ovra
