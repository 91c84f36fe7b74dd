// The device server: a server node whose data handler answers bridge requests with the
// configured devices. A link's requests are answered on its link thread while every device
// it has opened answers within the reply deadline; once it opens one that may not, they
// go to the link's queue (link_queues.h). Either way a request's age counts from the
// kernel's receive time of its frame.
#ifndef OVRA_SERVER_SERVER_H
#define OVRA_SERVER_SERVER_H

#include "device_table.h"
#include "link_book.h"
#include "link_queues.h"
#include "request_handler.h"
#include "server_log.h"
#include "server_stats.h"
#include "settings.h"
#include "status_view.h"

#include "quorl.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ovra {

class Server {
public:
    // Opens the key database (throws std::runtime_error saying why it cannot) and tries
    // every device once, logging those that cannot be reached now.
    Server(const Settings& settings, bool verbose);
    // Closes every link and waits for the node's threads.
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Starts the listeners; one server at a time per process.
    void start();
    size_t device_count() const { return devices_.size(); }
    int port() const { return node_->port(); }
    // Closes every link; returns how many there were.
    size_t close_links();

    // What a reread of the key database did.
    struct UsersReloaded {
        size_t users = 0;        // in the database now
        size_t changed = 0;      // deleted or changed since the last read
        size_t links_ended = 0;  // their open links, ended
        size_t links_kept = 0;
    };
    // Rereads the key database. A user deleted or changed since the last read is refused
    // from its next link by the node itself; here its open links are ended too, with a
    // line each in the log. Other links are kept.
    UsersReloaded reload_users();

    void log(LogLevel level, const std::string& line);

    // What the status page shows now (server_status.cpp); only with settings.http, whose
    // statistics cost the requests nothing when it is off.
    StatusView status_view();

private:
    // With verbose, each user's key fingerprint.
    void announce_users();

    static void on_data(quorl::conn_id_t link, std::vector<uint8_t> packet,
                        Clock::time_point received);
    bool answers_on_link_thread(quorl::conn_id_t link);
    static void on_disconnect(quorl::conn_id_t link);
    // "described" or "hardened", for the verbose log.
    std::string link_version_of(quorl::conn_id_t link);
    // Why user's link policy no longer allows link ("may use hardened links only"), or empty.
    std::string policy_forbids(quorl::conn_id_t link, const quorl::user_id_t& user);
    void serve(quorl::conn_id_t link, const std::vector<uint8_t>& packet,
               Clock::time_point arrival);

    const bool verbose_;
    const std::set<unsigned int> versions_;
    std::unique_ptr<ServerStats> stats_;  // with the status page only
    std::mutex reload_mutex_;
    quorl::user_vector_t users_;  // as the last read found them
    DeviceTable devices_;
    LinkBook links_;
    std::vector<bool> slow_;  // by device index: its worst exchange outlasts the deadline
    RequestHandler handler_;
    LinkQueues queues_;
    // Last, so that it goes first: its link threads use everything above.
    std::unique_ptr<quorl::Quorl> node_;
};

}  // namespace ovra

#endif
