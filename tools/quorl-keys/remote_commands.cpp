#include "remote_commands.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <iostream>
#include <memory>

#include <unistd.h>

#include "net_socket.h"

#include "failure.h"
#include "keydb/fingerprint.h"
#include "keydb/key_db.h"
#include "keys.h"
#include "quorl.h"
#include "text.h"

namespace quorl_keys {
namespace {

// The dotted IPv4 address of host, which may be a name.
std::string ipv4_of(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0 || found == nullptr)
        throw Failure(host + ": unknown host (" + gai_strerror(rc) + ")", tools::kExitUnreachable);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text,
              sizeof text);
    freeaddrinfo(found);
    return text;
}

// The key file, once it is known to have a master the node can open links as.
const std::string& checked(const std::string& keyfile) {
    if (keyfile.empty()) return keyfile;
    require_access(keyfile, R_OK | W_OK);
    try {
        quorl::KeyDb db(keyfile);
        if (db.get_master().uid == quorl::user_id_t{})
            throw Failure(keyfile + ": has no master to connect as");
    } catch (const Failure&) {
        throw;
    } catch (const std::exception& error) {
        throw Failure(keyfile + ": " + explain(error));
    }
    return keyfile;
}

struct Network {
    Network() { quorl::Quorl::initialize_network(); }
    ~Network() { quorl::Quorl::shutdown_network(); }
};

// Sends a request; what the call itself throws (a link gone, a name too long) is refused.
template <typename Start>
auto start_request(const std::string& host, Start start) {
    try {
        return start();
    } catch (const std::exception& error) {
        throw Failure(host + ": " + explain(error));
    }
}

// One link to the node at the target, opened as the key file's master.
class Session {
public:
    explicit Session(const RemoteTarget& target)
        : target_(target), node_(checked(target.keyfile), false) {
        const std::string address = ipv4_of(target.host);
        quorl::ConnectFailure failure = quorl::ConnectFailure::none;
        try {
            id_ = node_.connect(address, "", failure);
        } catch (const quorl::LinkPolicyRefusal& refusal) {
            // A node is there; the link this user may use is not.
            throw Failure(target.host + ": " + refusal.what());
        } catch (const std::exception& error) {
            throw Failure(
                target.host + ": cannot connect: " + error.what() +
                    "; check that a quorl node runs there and accepts links on port 49150",
                tools::kExitUnreachable);
        }
        if (id_ == quorl::conn_id_invalid && failure == quorl::ConnectFailure::key_refused) {
            const quorl::user_t user = node_.get_master();
            throw Failure(target.host + ": no link: the node did not accept user " +
                              printable(user.name) + "'s key (" + quorl::key_fingerprint(user.key) +
                              "): it does not know the user or holds another key for it",
                          tools::kExitUnreachable);
        }
        if (id_ == quorl::conn_id_invalid)
            throw Failure(
                target.host +
                    ": no link: the node does not know this user or key, or did not answer",
                tools::kExitUnreachable);
        // On standard error, so that what a command prints stays as it was.
        std::cerr << "quorl-keys: " << target.host << ": "
                  << quorl::link_version_name(node_.link_version(id_)) << " link\n";
    }
    ~Session() {
        if (id_ != quorl::conn_id_invalid) node_.disconnect(id_);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    quorl::Quorl& node() { return node_; }
    quorl::conn_id_t id() const { return id_; }

    // Waits for the answer of a request, turning every way it can fail into a message.
    template <typename Start>
    auto answer(Start start) {
        auto future = start_request(target_.host, start);
        if (future.wait_for(std::chrono::seconds(target_.timeout_s)) != std::future_status::ready)
            throw Failure(target_.host + ": no answer", tools::kExitTimeout);
        try {
            return future.get();
        } catch (const std::future_error&) {
            throw Failure(target_.host + ": the link ended before the node answered",
                          tools::kExitUnreachable);
        } catch (const std::exception& error) {
            throw Failure(target_.host + ": " + explain(error));
        }
    }

    quorl::user_vector_t users() {
        return answer([&] { return node_.list_users_remote(id_); });
    }
    quorl::user_t find(const std::string& user) { return find_user(users(), user, target_.host); }

private:
    Network network_;
    RemoteTarget target_;
    quorl::Quorl node_;
    quorl::conn_id_t id_ = quorl::conn_id_invalid;
};

}  // namespace

void remote_list(const RemoteTarget& target, bool show_keys) {
    Session session(target);
    print_users(std::cout, session.users(), show_keys);
}

void remote_add(const RemoteTarget& target, const std::string& name, KeyChoice key_choice,
                std::optional<quorl::LinkPolicy> links, bool allow_duplicate_name, bool show_keys) {
    // Refused before any link is opened, as the node itself would refuse it.
    if (name.size() > quorl::USERNAME_LENGTH)
        throw Failure(target.host + ": the name is longer than 128 bytes");
    const quorl::aes_key_t key = choose_key(key_choice);
    Session session(target);
    // Another administrator may add the name meanwhile; the node has no lock to offer.
    if (!allow_duplicate_name) refuse_duplicate_name(session.users(), name, target.host);
    const quorl::user_id_t uid =
        session.answer([&] { return session.node().add_user_remote(session.id(), name, key); });
    // The node skips a user whose key another user has, and answers with an id all the same.
    const quorl::user_vector_t users = session.users();
    const bool added = std::any_of(users.begin(), users.end(), [&](const quorl::user_t& user) {
        return user.uid == uid && user.key == key;
    });
    if (!added) throw Failure(target.host + ": another user already has this key");
    std::cout << "added user " << printable(name) << " with id " << to_hex(uid);
    if (show_keys) std::cout << " and key " << to_hex(key);
    std::cout << " on " << target.host << '\n';
    if (links) {
        // The user is there; a node that cannot narrow its links says so, and keeps it.
        session.answer(
            [&] { return session.node().set_link_policy_remote(session.id(), uid, *links); });
        std::cout << printable(name) << " may now use " << quorl::link_policy_words(*links)
                  << " on " << target.host << '\n';
    }
}

void remote_delete(const RemoteTarget& target, const std::string& user) {
    Session session(target);
    const quorl::user_t found = session.find(user);
    session.answer([&] { return session.node().del_user_remote(session.id(), found.uid); });
    std::cout << "deleted user " << printable(found.name) << " (" << to_hex(found.uid) << ") on "
              << target.host << '\n';
}

void remote_change_key(const RemoteTarget& target, const std::string& user, KeyChoice key_choice,
                       bool show_keys) {
    const quorl::aes_key_t key = choose_key(key_choice);
    Session session(target);
    const quorl::user_t found = session.find(user);
    session.answer([&] { return session.node().change_key_remote(session.id(), found.uid, key); });
    std::cout << "changed the key of " << printable(found.name);
    if (show_keys) std::cout << " to " << to_hex(key);
    std::cout << " on " << target.host << '\n';
}

void remote_set_master(const RemoteTarget& target, const std::string& user) {
    Session session(target);
    const quorl::user_t found = session.find(user);
    session.answer([&] { return session.node().set_master_remote(session.id(), found.uid); });
    std::cout << "master of " << target.host << " is now " << printable(found.name) << '\n';
}

void remote_set_links(const RemoteTarget& target, const std::string& user,
                      quorl::LinkPolicy links) {
    Session session(target);
    const quorl::user_t found = session.find(user);
    session.answer(
        [&] { return session.node().set_link_policy_remote(session.id(), found.uid, links); });
    std::cout << printable(found.name) << " may now use " << quorl::link_policy_words(links)
              << " on " << target.host << '\n';
}

}  // namespace quorl_keys
