#include "server.h"

#include "keydb/fingerprint.h"
#include "korvex_client.h"
#include "observed_device.h"
#include "printable.h"
#include "user_changes.h"

#include <atomic>
#include <map>
#include <stdexcept>

namespace ovra {
namespace {

// The node's callbacks are plain functions; they reach the one running server here.
std::atomic<Server*> running{nullptr};

// The bridge library waits RECEIVE_TIMEOUT_MS for a reply; one sent later would be taken for the
// answer to the client's next request. The margin covers the way back.
constexpr auto kReplyDeadline = std::chrono::milliseconds(Korvex_client::RECEIVE_TIMEOUT_MS - 500);

std::unique_ptr<quorl::Quorl> open_node(const Settings& settings) {
    const std::string& key_file = settings.key_file;
    std::unique_ptr<quorl::Quorl> node;
    try {
        node = std::make_unique<quorl::Quorl>(key_file, true);
        node->set_largest_packet(Korvex_client::LARGEST_REQUEST);
        node->set_link_bounds(settings.links_per_user, settings.links);
        // A file that is not a key database opens all the same; reading it tells.
        if (node->list_users_local().empty() && !key_file.empty())
            log_line(LogLevel::warning, "warning: the key file " + tools::printable(key_file) +
                                            " holds no users, so no client can connect");
        if (key_file.empty())
            log_line(LogLevel::warning,
                     "warning: no key database given, so the built-in users are served: "
                     "their keys are known to every copy of this software and are for tests "
                     "and demos; give one with --keys or \"keys\" (quorl-keys create)");
    } catch (const std::exception& e) {
        throw std::runtime_error("cannot read the key file " + tools::printable(key_file) + " (" +
                                 e.what() +
                                 "); check its name and permissions, or make one with quorl-keys");
    }
    return node;
}

}  // namespace

Server::Server(const Settings& settings, bool verbose)
    : verbose_(verbose),
      versions_(settings.versions),
      stats_(settings.http.empty() ? nullptr
                                   : std::make_unique<ServerStats>(settings.devices.size())),
      devices_(settings.devices, settings.model),
      handler_(devices_, links_, settings.versions,
               [this](const std::string& line) { log(LogLevel::warning, line); }),
      queues_([this](quorl::conn_id_t link, const std::vector<uint8_t>& packet,
                     Clock::time_point arrival) { serve(link, packet, arrival); }),
      node_(open_node(settings)) {
    announce_users();
    for (size_t i = 0; i < devices_.size(); ++i) {
        DeviceEntry& entry = devices_.at(i);
        slow_.push_back(entry.device->worst_exchange() > kReplyDeadline);
        if (stats_)
            entry.device = std::make_unique<ObservedDevice>(std::move(entry.device), *stats_, i);
        std::string why;
        if (!entry.device->open(why))
            log(LogLevel::warning, "device " + device_id_text(entry.id) + " (" +
                                       tools::printable(entry.label) +
                                       ") cannot be reached now; its opens are refused until "
                                       "it can be: " +
                                       why);
        else if (verbose_)
            log(LogLevel::info,
                "device " + device_id_text(entry.id) + " is " + tools::printable(entry.label));
    }
    users_ = node_->list_users_local();
}

Server::~Server() {
    close_links();
    // The queues' threads send through the node, so they end first.
    queues_.end_all();
    node_.reset();
    // Cleared last, so callbacks during the node's teardown still find the server. The exchange
    // acts only if running names this server, so destroying one that never started leaves
    // another's entry alone.
    Server* self = this;
    running.compare_exchange_strong(self, nullptr);
}

void Server::start() {
    Server* none = nullptr;
    if (!running.compare_exchange_strong(none, this))
        throw std::logic_error("another server is running in this process");
    node_->set_timed_handler(on_data);
    node_->set_discnotify(on_disconnect);
    node_->connect();
}

size_t Server::close_links() {
    // Works on a copy of the list, which stays intact while links are being closed.
    const std::list<quorl::conn_id_t> ids = node_->list_connections();
    for (const quorl::conn_id_t id : ids) node_->disconnect(id);
    return ids.size();
}

void Server::announce_users() {
    if (!verbose_) return;
    // The fingerprint lets a client's side be compared with this one without the key.
    for (const quorl::user_t& user : node_->list_users_local())
        log(LogLevel::info, std::string(user.role == quorl::ROLE_MASTER ? "master " : "user ") +
                                tools::printable(user.name) + " key " +
                                quorl::key_fingerprint(user.key));
}

std::string Server::policy_forbids(quorl::conn_id_t link, const quorl::user_id_t& user) {
    try {
        const quorl::LinkPolicy policy = node_->link_policy_by_uid(user);
        if (quorl::link_allowed(policy, node_->link_version(link))) return "";
        return std::string("may use ") + quorl::link_policy_words(policy);
    } catch (const std::out_of_range&) {
        return "";  // ended meanwhile
    }
}

Server::UsersReloaded Server::reload_users() {
    std::lock_guard<std::mutex> lock(reload_mutex_);
    quorl::user_vector_t now = node_->list_users_local();
    const UserChanges changes = user_changes(users_, now);
    std::map<quorl::user_id_t, std::string> names;
    for (const quorl::user_t& user : users_) names[user.uid] = user.name;
    UsersReloaded reloaded;
    reloaded.users = now.size();
    reloaded.changed = changes.size();
    for (const quorl::conn_id_t link : node_->list_connections()) {
        const std::optional<quorl::user_id_t> user = node_->link_user(link);
        const auto change = user ? changes.find(*user) : changes.end();
        // A user whose link policy no longer allows this link's version loses it too.
        const std::string why = change != changes.end() ? change->second
                                : user                  ? policy_forbids(link, *user)
                                                        : std::string();
        if (why.empty()) {
            ++reloaded.links_kept;
            continue;
        }
        log(LogLevel::notice, "link " + std::to_string(link) + " of user " +
                                  tools::printable(names[*user]) + " ended: " + why);
        node_->disconnect(link);
        ++reloaded.links_ended;
    }
    users_ = std::move(now);
    return reloaded;
}

void Server::log(LogLevel level, const std::string& line) {
    log_line(level, line);
}

bool Server::answers_on_link_thread(quorl::conn_id_t link) {
    return !queues_.holds(link) && !links_.has_open_among(link, slow_);
}

void Server::on_data(quorl::conn_id_t link, std::vector<uint8_t> packet,
                     Clock::time_point received) {
    Server* server = running.load();
    if (server == nullptr) return;
    if (server->answers_on_link_thread(link))
        server->serve(link, packet, received);
    else
        server->queues_.post(link, std::move(packet), received);
}

void Server::on_disconnect(quorl::conn_id_t link) {
    if (Server* server = running.load()) {
        server->queues_.end(link);
        server->links_.forget(link);
        if (server->stats_) server->stats_->link_closed(link);
        if (server->verbose_)
            server->log(LogLevel::debug, "link " + std::to_string(link) + " closed");
    }
}

std::string Server::link_version_of(quorl::conn_id_t link) {
    try {
        return quorl::link_version_name(node_->link_version(link));
    } catch (const std::out_of_range&) {
        return "gone";  // ended while its request ran
    }
}

void Server::serve(quorl::conn_id_t link, const std::vector<uint8_t>& packet,
                   Clock::time_point arrival) {
    const Handled handled = handler_.handle(link, packet);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - arrival);
    const bool late = !handled.reply.empty() && took > kReplyDeadline;
    if (stats_)
        stats_->request(link, handled.version, handled.type, handled.outcome,
                        Clock::now() - arrival);
    if (verbose_)
        log(LogLevel::debug, "link " + std::to_string(link) + " (" + link_version_of(link) +
                                 ") version " + std::to_string(handled.version) + " type " +
                                 std::to_string(handled.type) +
                                 (handled.device.empty() ? "" : " device " + handled.device) + " " +
                                 handled.outcome +
                                 (late ? ", reply dropped: " + std::to_string(took.count()) +
                                             " ms after the request the client no longer waits"
                                       : ""));
    if (handled.reply.empty() || late) return;
    try {
        node_->send_data(link, handled.reply);
    } catch (const std::exception& e) {
        // The link ended while the request ran; its thread cleans up.
        if (verbose_)
            log(LogLevel::debug, "link " + std::to_string(link) + ": reply not sent: " + e.what());
    }
}

}  // namespace ovra
