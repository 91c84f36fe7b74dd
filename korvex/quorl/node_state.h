// The private part of a node: settings shared with its threads, the link table, the
// listener threads and what the destructor needs to end them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "connection.h"
#include "keydb/key_db.h"
#include "quorl.h"

namespace quorl {

struct QuorlState {
    explicit QuorlState(const std::string& key_file) : db(key_file) {}

    std::atomic<data_handler_t> handler{nullptr};
    std::atomic<disc_notifier_t> notifier{nullptr};

    std::unique_ptr<std::thread> tcp_listener, broadcast_listener;
    std::map<conn_id_t, std::unique_ptr<SuperConnection>> links;
    std::mutex links_mutex;  // also serialises connect, send_data and the remote requests

    mutable std::mutex settings_mutex;  // node name and adapter address
    std::string nodename;
    std::string adapter;

    KeyDb db;

    // Sockets the listeners block on, so that the destructor can wake them.
    std::mutex listeners_mutex;
    bool stopping = false;
    net::Socket* listening[2] = {nullptr, nullptr};

    // Link threads and accepted handshakes still running; the destructor waits for none
    // to be left.
    std::mutex threads_mutex;
    std::condition_variable threads_done;
    int link_threads = 0;
    int handshakes = 0;
};

// Thread bodies (threads.cpp).
void main_thread_function(void* node);
void broadcast_thread_function(void* node);
void socket_thread_function(void* link);

// Holds the next id for an accepted link until the link itself holds it: ids come from
// one process-wide counter and are never 0, never in node's table, never still held by
// an ending link.
std::unique_ptr<Countable> reserve_listen_id(Quorl& node);

}  // namespace quorl
