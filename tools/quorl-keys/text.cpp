#include "text.h"

#include <algorithm>

#include "failure.h"
#include "keydb/fingerprint.h"

namespace quorl_keys {

namespace {
// "described" and a blank.
constexpr std::size_t LINKS_WIDTH = 10;

std::string padded(const std::string& text, std::size_t width) {
    return text + std::string(width - text.size(), ' ');
}
}  // namespace

void print_users(std::ostream& out, const quorl::user_vector_t& users, bool show_keys,
                 const LinksOf& links) {
    if (links) out << padded("links", LINKS_WIDTH);
    out << "role    id" << std::string(2 * quorl::AUTH_DATA_LENGTH - 1, ' ');
    if (show_keys) out << "key" << std::string(2 * quorl::AES_KEY_LENGTH - 1, ' ');
    out << "fingerprint     name\n";
    for (const quorl::user_t& user : users) {
        const char* role = user.role == quorl::ROLE_MASTER ? "master"
                           : user.role == quorl::ROLE_USER ? "user"
                                                           : "?";
        if (links) out << padded(quorl::link_policy_name(links(user.uid)), LINKS_WIDTH);
        out << padded(role, 8) << to_hex(user.uid) << ' ';
        if (show_keys) out << to_hex(user.key) << ' ';
        out << quorl::key_fingerprint(user.key) << ' ' << printable(user.name) << '\n';
    }
}

quorl::user_t find_user(const quorl::user_vector_t& users, const std::string& text,
                        const std::string& where) {
    // A text that reads as an id but matches none is still tried as a name.
    if (const auto id = from_hex(text, quorl::AUTH_DATA_LENGTH)) {
        const auto found = std::find_if(users.begin(), users.end(), [&](const quorl::user_t& user) {
            return std::equal(user.uid.begin(), user.uid.end(), id->begin());
        });
        if (found != users.end()) return *found;
    }
    std::vector<const quorl::user_t*> named;
    for (const quorl::user_t& user : users)
        if (user.name == text) named.push_back(&user);
    if (named.size() > 1)
        throw Failure(where + ": several users are named " + printable(text) +
                      "; give the user's id instead");
    if (named.empty()) throw Failure(where + ": unknown user " + printable(text));
    // Returned as a copy, since callers pass a temporary list.
    return *named.front();
}

void refuse_duplicate_name(const quorl::user_vector_t& users, const std::string& name,
                           const std::string& where) {
    // Names are compared exactly, including case.
    const auto same = std::find_if(users.begin(), users.end(),
                                   [&](const quorl::user_t& user) { return user.name == name; });
    if (same != users.end())
        throw Failure(where + ": a user named " + printable(name) + " exists already (id " +
                      to_hex(same->uid) + "); --allow-duplicate-name adds another");
}

}  // namespace quorl_keys
