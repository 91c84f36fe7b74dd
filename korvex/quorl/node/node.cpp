// A node's construction, settings, server start and end.
#include <cstdlib>
#include <ctime>
#include <random>

#include "admission/listeners.h"
#include "debug_line.h"
#include "net/socket.h"
#include "node/node_state.h"
#include "quorl.h"

namespace quorl {

namespace {

// Link ids of connect are drawn with rand().
void seed_rand() {
    unsigned seed = 0;
    try {
        std::random_device device("default");
        if (device.entropy() != 0) seed = device();
    } catch (const std::exception&) {
    }
    if (seed == 0) seed = static_cast<unsigned>(std::time(nullptr));
    std::srand(seed);
}

}  // namespace

void Quorl::initialize_network() {
    net::startup();
}
void Quorl::shutdown_network() {
    net::cleanup();
}

Quorl::Quorl(std::string key_file, bool is_server) : server_(is_server) {
    seed_rand();
    if (key_file.empty()) QUORL_LOGD("Quorl", "Opening temporary in-memory keyfile");
    state_ = std::make_unique<QuorlState>(key_file);
    state_->db.init_node_db();
}

Quorl::~Quorl() {
    QuorlState& node_state = *state_;
    node_state.threads.stop_listeners();
    if (node_state.tcp_listener) node_state.tcp_listener->join();
    if (node_state.broadcast_listener) node_state.broadcast_listener->join();
    node_state.threads.wait_for_handshakes();

    // Ending a registered link wakes its thread, which then ends by itself.
    LinkTable::Links links;
    {
        const auto lock = node_state.links.lock();
        links = node_state.links.take_all(lock);
    }
    links.clear();
    node_state.threads.wait_for_link_threads();
}

void Quorl::connect() {
    if (!server_) return;
    QuorlState& node_state = *state_;
    const auto lock = node_state.links.lock();
    if (!node_state.tcp_listener)
        node_state.tcp_listener = std::make_unique<std::thread>(main_thread_function, this);
    if (!node_state.broadcast_listener)
        node_state.broadcast_listener =
            std::make_unique<std::thread>(broadcast_thread_function, this);
}

void Quorl::set_largest_packet(std::size_t body_bytes) {
    state_->largest_packet = body_bytes;
}

void Quorl::set_link_bounds(std::size_t per_user, std::size_t total) {
    state_->link_bounds->set(per_user, total);
}

std::size_t Quorl::largest_packet() const {
    return state_->largest_packet;
}

std::string Quorl::adapter_addr() const {
    std::lock_guard<std::mutex> lock(state_->settings_mutex);
    return state_->adapter;
}

user_id_t Quorl::add_user_local(const std::string& name, const aes_key_t& key, LinkPolicy links) {
    return state_->db.add_user_local(name, key, links);
}
void Quorl::del_user_local(const user_id_t& uid) {
    state_->db.del_user_local(uid);
}
void Quorl::change_key_local(const user_id_t& uid, const aes_key_t& key) {
    state_->db.change_key_local(uid, key);
}
user_vector_t Quorl::list_users_local() {
    return state_->db.list_users_local();
}
user_vector_t Quorl::list_users_local(std::function<bool(user_t&)> filter) {
    return state_->db.list_users_local(std::move(filter));
}
void Quorl::set_master_local(const user_id_t& uid) {
    state_->db.set_master_local(uid);
}
user_t Quorl::get_master() {
    return state_->db.get_master();
}
aes_key_t Quorl::key_by_uid(const user_id_t& uid) {
    return state_->db.key_by_uid(uid);
}
LinkPolicy Quorl::link_policy_by_uid(const user_id_t& uid) {
    return state_->db.link_policy(uid);
}
LinkPolicy Quorl::master_link_policy() {
    return state_->db.master_link_policy();
}
void Quorl::set_link_policy_local(const user_id_t& uid, LinkPolicy policy) {
    state_->db.set_link_policy(uid, policy);
}

}  // namespace quorl
