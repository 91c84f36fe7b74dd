// A node of the secure node network: its key database, its links (opened by connect or
// accepted by the listener threads of a server node), the data path and remote
// administration of the peer's users.
//
// Threads: data handler, disconnect notifier and reply callbacks run on link threads (or,
// for frames that come during a call, on the calling thread), with no node lock held; they
// may call send_data and disconnect, but must not wait on a future of their own link, nor
// call it. Destroying a node ends its listener threads and links first
// and waits for their threads.
#ifndef KORVEX_QUORL_QUORL_H
#define KORVEX_QUORL_QUORL_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "keydb/user.h"
#include "link/link_policy.h"
#include "types.h"

namespace quorl {

class NodeInternals;
class SuperConnection;
struct QuorlState;

// The error of set_link_policy_remote for a peer without link policies.
constexpr const char* LINK_POLICIES_UNKNOWN = "the node keeps no link policies";

using disc_notifier_t = void (*)(conn_id_t);
// The data handler: a data frame of a link, with when the frame's first bytes came.
using timed_data_handler_t = void (*)(conn_id_t, std::vector<uint8_t>,
                                      std::chrono::steady_clock::time_point received);

// What a call came to (Quorl::call).
struct CallOutcome {
    enum class Status {
        reply,      // the first data frame after the request
        timed_out,  // none came by the deadline; the link stays
        not_sent,   // the link is unknown, takes no calls or could not send
        lost,       // the link failed or was closed while the call waited; it ends
    };
    Status status = Status::not_sent;
    std::vector<uint8_t> reply;
};

// Why a handshake that connect started did not open a link.
enum class ConnectFailure {
    none,
    key_refused,  // the server closed the link instead of answering: unknown user or another key
    other,
};

// What a server node's listeners did with the links offered to them, since it started.
struct AdmissionCounts {
    uint64_t accepted = 0;
    // By cause: "unknown user" (an id not in the key database), "replayed opening",
    // "failed" (a wrong key, a peer that went or stayed silent), "busy" (no place in
    // flight or waiting), "too many links" (past set_link_bounds), "gave way" (a handshake
    // past its grace time whose place went to a waiting connection that had sent more),
    // "other".
    std::map<std::string, uint64_t> refused;
};

class Quorl {
public:
    // An empty key_file opens a temporary in-memory database with the built-in users.
    // Throws "cannot open sqlite" when key_file cannot be opened.
    Quorl(std::string key_file, bool is_server);
    ~Quorl();
    Quorl(const Quorl&) = delete;
    Quorl& operator=(const Quorl&) = delete;

    static void initialize_network();
    static void shutdown_network();

    // Server node: starts the TCP and broadcast listeners (each once). Client: nothing.
    void connect();
    // Empty addr: by broadcast; else by TCP to addr. Returns conn_id_invalid when the
    // handshake fails, and failure says why; throws when the TCP connection cannot be made,
    // and LinkPolicyRefusal when the master's link policy allows no link that the peer takes.
    conn_id_t connect(std::string addr, std::string adapter, ConnectFailure& failure);

    // The servers on the broadcast segment that know this node's master user: one UDP
    // broadcast, then every server that connects back within window_ms, by address, in the
    // order they came (each once). No link is made on those connections: all answer the
    // same broadcast IV, so keyed links would share a starting IV under one key. Reach
    // each server with connect(address) instead. Throws as connect does for the broadcast.
    std::vector<std::string> find_servers(int window_ms);

    void send_data(conn_id_t id, std::vector<uint8_t> data);
    // Links opened from now on take calls: their link thread reads only while no call
    // holds the link's reader turn, waiting for a frame's first bytes before it takes the
    // turn (one system call more for each frame it reads).
    void enable_calls();
    // Sends data on link id, then reads on the calling thread until the first data frame
    // comes or deadline passes, with no hand-off to the link thread. Frames of other kinds
    // that come meanwhile are handled as the link thread handles them (reply callbacks
    // and remote administration run here). Calls on one link take turns; the link thread
    // reads between them, so an idle link notices a close at once.
    CallOutcome call(conn_id_t id, const std::vector<uint8_t>& data,
                     std::chrono::steady_clock::time_point deadline);
    // Links made from now on ask the kernel to stamp each
    // received segment, so that the time is the kernel's receive time of the frame: a
    // frame that waited in the socket keeps its age. Frames that came in one read of the
    // socket share the stamp of its last segment.
    void set_timed_handler(timed_data_handler_t handler);
    void set_discnotify(disc_notifier_t notifier);
    void disconnect(conn_id_t id);

    // Takes ownership of link, replacing any entry with that id, and starts its thread.
    void add_connection(conn_id_t id, SuperConnection* link);
    void delete_connection(conn_id_t id);
    std::list<conn_id_t> list_connections();
    void callback_data(conn_id_t id, std::vector<uint8_t> data);
    void callback_data(conn_id_t id, std::vector<uint8_t> data,
                       std::chrono::steady_clock::time_point received);
    void callback_disc(conn_id_t id);
    uint32_t get_ip(conn_id_t id);
    // The version of a live link; throws std::out_of_range for an id that names none.
    LinkVersion link_version(conn_id_t id);
    // The user a link was opened for (see Connection::link_user); nothing for a link that
    // has ended.
    std::optional<user_id_t> link_user(conn_id_t id);
    AdmissionCounts admission_counts() const;

    // The longest packet body a peer may send on the links made after this call; a frame
    // whose header announces more ends its link (and nothing else) before the body is read.
    // By default a frame may carry what its length word can say (2^32 - 1 bytes).
    void set_largest_packet(std::size_t body_bytes);
    // Server node: the most links it accepts at once for one user and in all; past them a
    // handshake is refused with a failure packet naming the bound, and the node goes on.
    // Unbounded by default.
    void set_link_bounds(std::size_t per_user, std::size_t total);
    std::size_t largest_packet() const;

    bool is_server() const { return server_; }
    int port() const { return port_; }
    std::string adapter_addr() const;

    // The node's own key database.
    // New id, role ROLE_USER, the given links; a duplicate key is skipped silently (nothing is
    // stored, and the new id is returned all the same).
    user_id_t add_user_local(const std::string& name, const aes_key_t& key, LinkPolicy links);
    void del_user_local(const user_id_t& uid);
    void change_key_local(const user_id_t& uid, const aes_key_t& key);
    user_vector_t list_users_local();
    user_vector_t list_users_local(std::function<bool(user_t&)> filter);
    void set_master_local(const user_id_t& uid);
    user_t get_master();
    aes_key_t key_by_uid(const user_id_t& uid);

    // Which link versions a user may use (keydb/link_policies.h): its stored policy, or
    // "described" for a user without one.
    LinkPolicy link_policy_by_uid(const user_id_t& uid);
    LinkPolicy master_link_policy();
    // Throws "user not found" for an unknown uid.
    void set_link_policy_local(const user_id_t& uid, LinkPolicy policy);

    // The peer's key database, over link id (a link this node opened). Served only by
    // peers that know this link's user as their master.
    std::future<user_id_t> add_user_remote(conn_id_t id, const std::string& name,
                                           const aes_key_t& key);
    std::future<void> del_user_remote(conn_id_t id, const user_id_t& uid);
    std::future<void> change_key_remote(conn_id_t id, const user_id_t& uid, const aes_key_t& key);
    std::future<user_vector_t> list_users_remote(conn_id_t id);
    std::future<void> set_master_remote(conn_id_t id, const user_id_t& uid);
    // Fails with LINK_POLICIES_UNKNOWN when the peer keeps no link policies (it answers the
    // request as one it has no handler for); the user then keeps the peer's default.
    std::future<void> set_link_policy_remote(conn_id_t id, const user_id_t& uid, LinkPolicy policy);

private:
    // The listener and link threads reach the link table and the thread bookkeeping
    // through it (node_state.h), and nothing else of the node's private state.
    friend class NodeInternals;

    std::unique_ptr<QuorlState> state_;
    const int port_ = QUORL_PORT;
    const bool server_;
};

// Upper-case hex, two digits a byte, bytes separated by single blanks.
std::string hex_encode(const uint8_t* data, std::size_t size);
std::string hex_encode(const std::vector<uint8_t>& data);
void sleep_ms(unsigned ms);

}  // namespace quorl

#endif
