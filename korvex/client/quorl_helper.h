// The bridge client's one node of the node network and the registry of its links: each
// connection (Korvex_client) has a link of its own, which takes calls: the thread of an
// exchange reads the reply itself. Data that comes while no exchange waits answers
// nothing and is dropped. A connection keeps its handle (the id in its korvex_conn_t)
// while its link is opened again after the server or the network ended it.
//
// Lock order: _map_mutex before a connection's mutex. The node's connect, send_data and
// disconnect run without _map_mutex; _global_mutex is held only while the node is made.
#ifndef KORVEX_CLIENT_QUORL_HELPER_H
#define KORVEX_CLIENT_QUORL_HELPER_H

#include <chrono>
#include <map>
#include <mutex>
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
    static quorl::Quorl* instance_quorl();
    // Ends the node's links and threads, destroys it, then stops the socket layer (in that
    // order: Winsock must outlive the sockets the node closes).
    static void shutdown_quorl();
    // Windows, at process exit: the system has ended every other thread before it unloads
    // the DLL, so the link threads can no longer be waited for; the unload then leaves the
    // node to the system, which reclaims its sockets and memory.
    static void abandon_at_process_exit();

    // Opens a link for client and registers it; 0 on failure (4 or 10 recorded on client,
    // nothing recorded when the handshake failed). quiet: a failure writes no log line.
    quorl::conn_id_t connect(Korvex_client* client, bool quiet = false);
    // Closes the link and removes its registration, even when the close throws.
    void disconnect(unsigned int conn_id);
    // Sends one packet on a registered link and reads its reply on the calling thread
    // (quorl::Quorl::call); not_sent when the link is not registered. A link that was
    // lost or took no packet is no longer registered afterwards: it has ended, or ends now.
    quorl::CallOutcome call(unsigned int conn_id, const std::vector<unsigned char>& data,
                            std::chrono::steady_clock::time_point deadline);
    bool is_connected(unsigned int conn_id) const;

    // Names an open connection by a handle: its link's id, unless another connection's
    // handle is that id already (a link id is free again once its link has ended).
    unsigned int add_handle(Korvex_client* client, unsigned int link_id);
    // The connection of handle, which is no longer registered; null when there is none.
    Korvex_client* take_handle(unsigned int handle);

    // The error line that begins a connection's run of failures for want of a link.
    static void log_link_lost(const char* host, unsigned int code);

    // The node's disconnect notifier, on the link's thread, on a calling thread or in
    // disconnect: the link's registration goes, so the next call opens another.
    static void callback_disc_quorl(unsigned int conn_id);

private:
    friend class Korvex_client;  // _get_client_as_free reads _handles under _map_mutex

    static void forget_link(unsigned int conn_id);
    // The node of KORVEX_KEY_FILE, or the built-in users' node when it is not set.
    static quorl::Quorl* make_node();

    static quorl::Quorl* _pquorl;
    static std::map<quorl::conn_id_t, Korvex_client*> _map;  // by link id
    static std::map<unsigned int, Korvex_client*> _handles;  // open connections, by handle
    static std::mutex _map_mutex;
    static std::mutex _global_mutex;
    static bool _process_exiting;
    static Quorl_helper _qhelper;
};

#endif
