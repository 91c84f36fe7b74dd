#include "quorl_helper.h"

#include <cstdlib>
#include <exception>
#include <fstream>
#include <memory>
#include <new>
#include <stdexcept>

#include "bridge_limits.h"
#include "keydb/fingerprint.h"
#include "korvex.h"
#include "server_versions.h"
#include "zf_log.h"

namespace {

constexpr const char* SOURCE = "client/quorl_helper";

#define KVX_LOG_ERROR(function, ...) \
    ZF_LOG_WRITE_AT((function), SOURCE, __LINE__, ZF_LOG_ERROR, __VA_ARGS__)

constexpr const char* KEY_FILE_VARIABLE = "KORVEX_KEY_FILE";

// The server was reached and closed the link in the handshake: the one cause a person can
// act on by comparing keys, so it names the user and its key's fingerprint, never the key.
void log_key_refused(quorl::Quorl& node, const char* host) {
    const quorl::user_t user = node.get_master();
    const std::string fingerprint = quorl::key_fingerprint(user.key);
    KVX_LOG_ERROR("connect",
                  "the server at %s did not accept user %s's key (%s): unknown user or another "
                  "key; the built-in users' keys differ between builds unless set",
                  *host != '\0' ? host : "the broadcast's answer", user.name.c_str(),
                  fingerprint.c_str());
}

// The node of KORVEX_KEY_FILE, or the built-in users' node when it is not set.
quorl::Quorl* make_node() {
    const char* key_file = std::getenv(KEY_FILE_VARIABLE);
    if (key_file == nullptr || *key_file == '\0') {
        auto node = std::make_unique<quorl::Quorl>("", false);
        node->set_largest_packet(bridge_limits::LARGEST_REPLY);
        return node.release();
    }
    try {
        // SQLite takes an empty file for an empty database, and the node would write the
        // built-in users and their keys into it.
        std::ifstream file(key_file, std::ios::binary | std::ios::ate);
        if (file && file.tellg() == 0) throw std::runtime_error("empty file, not a key database");
        file.close();
        auto node = std::make_unique<quorl::Quorl>(key_file, false);
        // The master is the user every link authenticates as: without one, no link opens.
        if (node->get_master().name.empty()) throw std::runtime_error("no master user");
        node->set_largest_packet(bridge_limits::LARGEST_REPLY);
        return node.release();
    } catch (const std::exception& e) {
        KVX_LOG_ERROR("make_node", "Cannot use key file %s (%s): %s", key_file, KEY_FILE_VARIABLE,
                      e.what());
        throw;
    }
}

// Its members outlive its destructor's body and so the link threads that body waits for.
Quorl_helper registry;

}  // namespace

Quorl_helper::~Quorl_helper() {
    if (!process_exiting_) shut_down_node();
}

void Quorl_helper::abandon_at_process_exit() {
    process_exiting_ = true;
}

Quorl_helper& Quorl_helper::instance() {
    return registry;
}

quorl::Quorl* Quorl_helper::node() {
    std::lock_guard<std::mutex> lock(node_mutex_);
    if (node_) return node_;
    try {
        quorl::Quorl::initialize_network();
    } catch (...) {
        return nullptr;
    }
    try {
        quorl::Quorl* made = make_node();
        made->enable_calls();
        made->set_discnotify(link_ended);
        node_ = made;
    } catch (...) {
        quorl::Quorl::shutdown_network();  // balanced: the next attempt starts it again
        node_ = nullptr;
    }
    return node_;
}

void Quorl_helper::shut_down_node() {
    std::lock_guard<std::mutex> lock(node_mutex_);
    if (!node_) return;
    delete node_;
    node_ = nullptr;
    quorl::Quorl::shutdown_network();
}

unsigned int Quorl_helper::connect(const char* host, const char* adapter, bool quiet,
                                   quorl::conn_id_t& link) {
    link = quorl::conn_id_invalid;
    quorl::Quorl* const made = node();
    if (!made) return KORVEX_ERR_NETWORK_INIT;
    try {
        quorl::ConnectFailure failure = quorl::ConnectFailure::none;
        const quorl::conn_id_t id = made->connect(host, adapter, failure);
        if (failure == quorl::ConnectFailure::key_refused) log_key_refused(*made, host);
        if (id == quorl::conn_id_invalid) return KORVEX_ERR_CONNECTION;
        try {
            std::lock_guard<std::mutex> lock(registry_mutex_);
            links_.insert(id);
        } catch (...) {
            made->disconnect(id);  // a link nobody can reach must not stay
            throw;
        }
        link = id;
        return KORVEX_OK;
    } catch (const std::bad_alloc&) {
        throw;  // not a matter of the connection's settings: the C API reports it
    } catch (const quorl::LinkPolicyRefusal& e) {
        // A server is there; the link this user may use is not. The line is the cause.
        KVX_LOG_ERROR("connect", "%s%s", LINK_REFUSED, e.what());
        return KORVEX_ERR_CONNECTION;
    } catch (const std::exception& e) {
        if (!quiet)
            KVX_LOG_ERROR("connect", "Catch exception at quorl connect, addr: %s, text: %s", host,
                          e.what());
    } catch (...) {
        if (!quiet) KVX_LOG_ERROR("connect", "Catch exception at quorl connect, addr: %s.", host);
    }
    return KORVEX_ERR_CONNECTION_SETTING;
}

void Quorl_helper::disconnect(quorl::conn_id_t link) {
    quorl::Quorl* const made = node();
    if (!made || link == quorl::conn_id_invalid) return;
    try {
        made->disconnect(link);
    } catch (const std::exception& e) {
        KVX_LOG_ERROR("disconnect", "Catch exception at quorl disconnect, conn_id: %u, text: %s",
                      link, e.what());
    } catch (...) {
        KVX_LOG_ERROR("disconnect", "Catch exception at quorl disconnect, conn_id: %u", link);
    }
    forget_link(link);
}

quorl::CallOutcome Quorl_helper::call(quorl::conn_id_t link, const std::vector<unsigned char>& data,
                                      std::chrono::steady_clock::time_point deadline) {
    if (!is_connected(link)) return quorl::CallOutcome{};
    // The registry is not consulted again: a registered id always has the node.
    quorl::Quorl* const made = node();
    if (!made) return quorl::CallOutcome{};
    const quorl::CallOutcome outcome = made->call(link, data, deadline);
    if (outcome.status == quorl::CallOutcome::Status::lost)
        KVX_LOG_ERROR("call", "The link was lost during an exchange, conn_id: %u", link);
    if (outcome.status == quorl::CallOutcome::Status::lost ||
        outcome.status == quorl::CallOutcome::Status::not_sent)
        forget_link(link);
    return outcome;
}

bool Quorl_helper::is_connected(quorl::conn_id_t link) const {
    std::lock_guard<std::mutex> lock(registry_mutex_);
    return links_.count(link) != 0;
}

void Quorl_helper::link_ended(quorl::conn_id_t link) {
    instance().forget_link(link);
}

void Quorl_helper::forget_link(quorl::conn_id_t link) {
    // A link that was lost or refused a packet has ended, or ends now: the next call opens
    // another.
    std::lock_guard<std::mutex> lock(registry_mutex_);
    links_.erase(link);
}

unsigned int Quorl_helper::add_handle(Korvex_client* client, quorl::conn_id_t link) {
    std::lock_guard<std::mutex> lock(registry_mutex_);
    unsigned int handle = link;
    // Bounded: the map holds far fewer handles than there are ids.
    while (handle == 0 || handles_.count(handle) != 0) ++handle;
    handles_[handle] = client;
    return handle;
}

Korvex_client* Quorl_helper::take_handle(unsigned int handle) {
    std::lock_guard<std::mutex> lock(registry_mutex_);
    auto it = handles_.find(handle);
    if (it == handles_.end()) return nullptr;
    Korvex_client* client = it->second;
    handles_.erase(it);
    return client;
}

bool Quorl_helper::with_handle(unsigned int handle,
                               const std::function<void(Korvex_client&)>& use) const {
    std::lock_guard<std::mutex> lock(registry_mutex_);
    auto it = handles_.find(handle);
    if (it == handles_.end()) return false;
    use(*it->second);
    return true;
}

void Quorl_helper::log_link_lost(const char* host, unsigned int code) {
    KVX_LOG_ERROR("send_data_and_receive",
                  "Link to %s lost (code %u); its calls fail until a new link opens", host, code);
}
