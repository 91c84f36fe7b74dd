#include "quorl_helper.h"
#include "server_versions.h"

#include <cstdlib>
#include <exception>
#include <fstream>
#include <memory>
#include <new>
#include <stdexcept>

#include "keydb/fingerprint.h"
#include "korvex_client.h"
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

}  // namespace

// Defined before the singleton, so that they outlive its destructor and the link threads
// it waits for.
quorl::Quorl* Quorl_helper::_pquorl = nullptr;
std::map<quorl::conn_id_t, Korvex_client*> Quorl_helper::_map;
std::map<unsigned int, Korvex_client*> Quorl_helper::_handles;
std::mutex Quorl_helper::_map_mutex;
std::mutex Quorl_helper::_global_mutex;
bool Quorl_helper::_process_exiting = false;
Quorl_helper Quorl_helper::_qhelper;

Quorl_helper::~Quorl_helper() {
    if (!_process_exiting) shutdown_quorl();
}

void Quorl_helper::abandon_at_process_exit() {
    _process_exiting = true;
}

Quorl_helper& Quorl_helper::instance() {
    return _qhelper;
}

quorl::Quorl* Quorl_helper::make_node() {
    const char* key_file = std::getenv(KEY_FILE_VARIABLE);
    if (key_file == nullptr || *key_file == '\0') {
        auto node = std::make_unique<quorl::Quorl>("", false);
        node->set_largest_packet(Korvex_client::LARGEST_REPLY);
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
        node->set_largest_packet(Korvex_client::LARGEST_REPLY);
        return node.release();
    } catch (const std::exception& e) {
        KVX_LOG_ERROR("instance_quorl", "Cannot use key file %s (%s): %s", key_file,
                      KEY_FILE_VARIABLE, e.what());
        throw;
    }
}

quorl::Quorl* Quorl_helper::instance_quorl() {
    std::lock_guard<std::mutex> lock(_global_mutex);
    if (_pquorl) return _pquorl;
    try {
        quorl::Quorl::initialize_network();
    } catch (...) {
        return nullptr;
    }
    try {
        quorl::Quorl* node = make_node();
        node->enable_calls();
        node->set_discnotify(callback_disc_quorl);
        _pquorl = node;
    } catch (...) {
        quorl::Quorl::shutdown_network();  // balanced: the next attempt starts it again
        _pquorl = nullptr;
    }
    return _pquorl;
}

void Quorl_helper::shutdown_quorl() {
    std::lock_guard<std::mutex> lock(_global_mutex);
    if (!_pquorl) return;
    delete _pquorl;
    _pquorl = nullptr;
    quorl::Quorl::shutdown_network();
}

quorl::conn_id_t Quorl_helper::connect(Korvex_client* client, bool quiet) {
    quorl::Quorl* node = instance_quorl();
    if (!node) {
        client->_set_last_error(KORVEX_ERR_NETWORK_INIT, nullptr);
        return quorl::conn_id_invalid;
    }
    try {
        quorl::ConnectFailure failure = quorl::ConnectFailure::none;
        const quorl::conn_id_t id = node->connect(client->host(), client->adapter(), failure);
        if (failure == quorl::ConnectFailure::key_refused) log_key_refused(*node, client->host());
        if (id != quorl::conn_id_invalid) {
            try {
                std::lock_guard<std::mutex> lock(_map_mutex);
                _map[id] = client;
            } catch (...) {
                node->disconnect(id);  // a link nobody can reach must not stay
                throw;
            }
        }
        return id;
    } catch (const std::bad_alloc&) {
        throw;  // not a matter of the connection's settings: the C API reports it
    } catch (const quorl::LinkPolicyRefusal& e) {
        // A server is there; the link this user may use is not. The line is the cause.
        client->_set_last_error(KORVEX_ERR_CONNECTION, nullptr);
        KVX_LOG_ERROR("connect", "%s%s", LINK_REFUSED, e.what());
    } catch (const std::exception& e) {
        client->_set_last_error(KORVEX_ERR_CONNECTION_SETTING, nullptr);
        if (!quiet)
            KVX_LOG_ERROR("connect", "Catch exception at quorl connect, addr: %s, text: %s",
                          client->host(), e.what());
    } catch (...) {
        client->_set_last_error(KORVEX_ERR_CONNECTION_SETTING, nullptr);
        if (!quiet)
            KVX_LOG_ERROR("connect", "Catch exception at quorl connect, addr: %s.", client->host());
    }
    return quorl::conn_id_invalid;
}

void Quorl_helper::disconnect(unsigned int conn_id) {
    quorl::Quorl* node = instance_quorl();
    if (!node || conn_id == quorl::conn_id_invalid) return;
    try {
        node->disconnect(conn_id);
    } catch (const std::exception& e) {
        KVX_LOG_ERROR("disconnect", "Catch exception at quorl disconnect, conn_id: %u, text: %s",
                      conn_id, e.what());
    } catch (...) {
        KVX_LOG_ERROR("disconnect", "Catch exception at quorl disconnect, conn_id: %u", conn_id);
    }
    std::lock_guard<std::mutex> lock(_map_mutex);
    _map.erase(conn_id);
}

quorl::CallOutcome Quorl_helper::call(unsigned int conn_id, const std::vector<unsigned char>& data,
                                      std::chrono::steady_clock::time_point deadline) {
    if (!is_connected(conn_id)) return quorl::CallOutcome{};
    // The registry is not consulted again: a registered id always has the node.
    quorl::Quorl* node = instance_quorl();
    if (!node) return quorl::CallOutcome{};
    const quorl::CallOutcome outcome = node->call(conn_id, data, deadline);
    if (outcome.status == quorl::CallOutcome::Status::lost)
        KVX_LOG_ERROR("call", "The link was lost during an exchange, conn_id: %u", conn_id);
    if (outcome.status == quorl::CallOutcome::Status::lost ||
        outcome.status == quorl::CallOutcome::Status::not_sent)
        forget_link(conn_id);
    return outcome;
}

bool Quorl_helper::is_connected(unsigned int conn_id) const {
    std::lock_guard<std::mutex> lock(_map_mutex);
    return _map.count(conn_id) != 0;
}

void Quorl_helper::callback_disc_quorl(unsigned int conn_id) {
    forget_link(conn_id);
}

void Quorl_helper::forget_link(unsigned int conn_id) {
    // A link that was lost or refused a packet has ended, or ends now: the next call opens
    // another.
    std::lock_guard<std::mutex> lock(_map_mutex);
    _map.erase(conn_id);
}

unsigned int Quorl_helper::add_handle(Korvex_client* client, unsigned int link_id) {
    std::lock_guard<std::mutex> lock(_map_mutex);
    unsigned int handle = link_id;
    // Bounded: the map holds far fewer handles than there are ids.
    while (handle == 0 || _handles.count(handle) != 0) ++handle;
    _handles[handle] = client;
    return handle;
}

Korvex_client* Quorl_helper::take_handle(unsigned int handle) {
    std::lock_guard<std::mutex> lock(_map_mutex);
    auto it = _handles.find(handle);
    if (it == _handles.end()) return nullptr;
    Korvex_client* client = it->second;
    _handles.erase(it);
    return client;
}

void Quorl_helper::log_link_lost(const char* host, unsigned int code) {
    KVX_LOG_ERROR("send_data_and_receive",
                  "Link to %s lost (code %u); its calls fail until a new link opens", host, code);
}
