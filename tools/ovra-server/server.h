// The device server: a server node whose data handler answers bridge requests with the
// configured devices, one link thread per client.
#ifndef OVRA_SERVER_SERVER_H
#define OVRA_SERVER_SERVER_H

#include "device_table.h"
#include "link_book.h"
#include "link_queues.h"
#include "request_handler.h"
#include "settings.h"

#include "quorl.h"

#include <memory>
#include <mutex>
#include <string>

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

    void log(const std::string& line);

private:
    static void on_data(quorl::conn_id_t link, std::vector<uint8_t> packet);
    static void on_disconnect(quorl::conn_id_t link);
    // "described" or "hardened", for the verbose log.
    std::string link_version_of(quorl::conn_id_t link);
    void serve(quorl::conn_id_t link, const std::vector<uint8_t>& packet,
               Clock::time_point arrival);

    const bool verbose_;
    std::mutex log_mutex_;
    DeviceTable devices_;
    LinkBook links_;
    RequestHandler handler_;
    LinkQueues queues_;
    // Last, so that it goes first: its link threads use everything above.
    std::unique_ptr<quorl::Quorl> node_;
};

}  // namespace ovra

#endif
