// An on-path relay for link tests: it listens on 127.0.0.2 at the node port and forwards
// every connection to a server on 127.0.0.1 (one bound to that address alone), reading
// hardened streams as their records so that a test can drop, alter, repeat, reorder or
// add them. A described opening is forwarded byte for byte.
#ifndef TESTS_QUORL_RECORD_RELAY_H
#define TESTS_QUORL_RECORD_RELAY_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace relay {

using bytes = std::vector<uint8_t>;

enum class Direction { to_server, to_client };

// The records to forward in place of one: index counts the records of one direction of
// one connection from 0; record 0 towards the server starts with the opening's 40 clear
// bytes, and dropping it cuts the connection (as a relay that refuses hardened openings).
using Tamper = std::function<std::vector<bytes>(Direction, std::size_t index, const bytes& record)>;

class RecordRelay {
public:
    static constexpr const char* ADDRESS = "127.0.0.2";
    static constexpr const char* SERVER = "127.0.0.1";

    explicit RecordRelay(Tamper tamper = nullptr);
    ~RecordRelay();
    RecordRelay(const RecordRelay&) = delete;
    RecordRelay& operator=(const RecordRelay&) = delete;

    // Everything that came from the opening side of the first connection, as it came.
    bytes recorded_from_client() const;
    int hardened_openings() const { return hardened_; }
    int described_openings() const { return described_; }

private:
    void serve();
    // The direction towards the server tells the other one which version was opened.
    void pump(int from, int to, Direction direction, std::shared_ptr<std::promise<bool>> opened);

    Tamper tamper_;
    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<int> hardened_{0}, described_{0};
    mutable std::mutex mutex_;
    std::vector<int> sockets_;
    std::vector<std::thread> pumps_;
    bytes recorded_;
    bool recording_ = true;
    std::thread acceptor_;
};

}  // namespace relay

#endif
