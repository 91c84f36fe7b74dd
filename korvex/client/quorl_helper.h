// The bridge client's one node of the node network and the registry of its links: each
// connection (Korvex_client) has a link of its own, which takes calls: the thread of an
// exchange reads the reply itself. Data that comes while no exchange waits answers
// nothing and is dropped. A connection keeps its handle (the id in its korvex_conn_t)
// while its link is opened again after the server or the network ended it. The registry
// knows a connection by its address only: it never calls into one.
//
// Lock order: registry_mutex_ before a connection's mutex. The node's connect, send_data
// and disconnect run without registry_mutex_; node_mutex_ is held only while the node is
// made or destroyed.
#ifndef KORVEX_CLIENT_QUORL_HELPER_H
#define KORVEX_CLIENT_QUORL_HELPER_H

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "quorl.h"

class Korvex_client;

class Quorl_helper {
public:
    Quorl_helper() = default;
    // At library unload: shuts the node down.
    ~Quorl_helper();
    Quorl_helper(const Quorl_helper&) = delete;
    Quorl_helper& operator=(const Quorl_helper&) = delete;

    static Quorl_helper& instance();
    // The node, made on first use; null when it cannot be made (tried again next time).
    quorl::Quorl* node();
    // Ends the node's links and threads, destroys it, then stops the socket layer (in that
    // order: Winsock must outlive the sockets the node closes).
    void shut_down_node();
    // Windows, at process exit: the system has ended every other thread before it unloads
    // the DLL, so the link threads can no longer be waited for; the unload then leaves the
    // node to the system, which reclaims its sockets and memory.
    void abandon_at_process_exit();

    // Opens a link to host (through adapter) and registers it in link. The result:
    // KORVEX_OK, KORVEX_ERR_NETWORK_INIT when the node cannot be made,
    // KORVEX_ERR_CONNECTION when the handshake failed or the user's link policy refused the
    // link, KORVEX_ERR_CONNECTION_SETTING when the host cannot be reached. quiet: a host that
    // cannot be reached writes no log line.
    unsigned int connect(const char* host, const char* adapter, bool quiet, quorl::conn_id_t& link);
    // Closes the link and removes its registration, even when the close throws.
    void disconnect(quorl::conn_id_t link);
    // Sends one packet on a registered link and reads its reply on the calling thread
    // (quorl::Quorl::call); not_sent when the link is not registered. A link that was
    // lost or took no packet is no longer registered afterwards: it has ended, or ends now.
    quorl::CallOutcome call(quorl::conn_id_t link, const std::vector<unsigned char>& data,
                            std::chrono::steady_clock::time_point deadline);
    bool is_connected(quorl::conn_id_t link) const;

    // Names an open connection by a handle: its link's id, unless another connection's
    // handle is that id already (a link id is free again once its link has ended).
    unsigned int add_handle(Korvex_client* client, quorl::conn_id_t link);
    // The connection of handle, which is no longer registered; null when there is none.
    Korvex_client* take_handle(unsigned int handle);
    // Runs use on the connection of handle under the registry's lock, so that no close
    // frees it meanwhile; false when there is none.
    bool with_handle(unsigned int handle, const std::function<void(Korvex_client&)>& use) const;

    // The error line that begins a connection's run of failures for want of a link.
    static void log_link_lost(const char* host, unsigned int code);

private:
    // The node's disconnect notifier, on the link's thread, on a calling thread or in
    // disconnect: the link's registration goes, so the next call opens another.
    static void link_ended(quorl::conn_id_t link);
    void forget_link(quorl::conn_id_t link);

    std::mutex node_mutex_;
    quorl::Quorl* node_ = nullptr;  // under node_mutex_
    bool process_exiting_ = false;
    mutable std::mutex registry_mutex_;
    std::set<quorl::conn_id_t> links_;                // the links that still run
    std::map<unsigned int, Korvex_client*> handles_;  // open connections, by handle
};

#endif
