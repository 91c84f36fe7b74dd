#include "user_changes.h"

namespace ovra {

UserChanges user_changes(const quorl::user_vector_t& before, const quorl::user_vector_t& after) {
    std::map<quorl::user_id_t, const quorl::user_t*> now;
    for (const quorl::user_t& user : after) now[user.uid] = &user;
    UserChanges changes;
    for (const quorl::user_t& old : before) {
        const auto found = now.find(old.uid);
        if (found == now.end()) {
            changes[old.uid] = "deleted";
            continue;
        }
        const quorl::user_t& user = *found->second;
        std::string what;
        const auto add = [&what](const char* part) {
            what += (what.empty() ? "" : ", ") + std::string(part);
        };
        if (user.key != old.key) add("key changed");
        if (user.role != old.role) add("role changed");
        if (user.name != old.name) add("renamed");
        if (!what.empty()) changes[old.uid] = what;
    }
    return changes;
}

}  // namespace ovra
