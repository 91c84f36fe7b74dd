// What the node tests share: the built-in users, a recorder for the node callbacks
// (plain function pointers, so the recorder is global and reset for every test) and a
// bounded wait.
#ifndef TESTS_QUORL_FIXTURE_H
#define TESTS_QUORL_FIXTURE_H

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "keydb/predefined_users.h"
#include "open_link.h"
#include "quorl.h"
#include "zf_log.h"

namespace nodetest {

inline const quorl::user_t& root_user() {
    return quorl::predefined_users().at(3);
}
inline const quorl::user_t& plain_user() {
    return quorl::predefined_users().at(0);
}

// Polls pred every 10 ms for at most ms; true when it came true.
inline bool wait_until(const std::function<bool()>& pred, int ms = 3000) {
    for (int waited = 0; waited <= ms; waited += 10) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Whether a UDP socket of this namespace is bound to port (the broadcast listener).
inline bool udp_port_bound(int port) {
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line);  // the heading
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, ":%04X ", static_cast<unsigned>(port));
    while (std::getline(table, line))
        if (line.find(wanted) != std::string::npos && line.find(wanted) < 30) return true;
    return false;
}

struct Recorder {
    std::mutex mutex;
    std::vector<std::pair<quorl::conn_id_t, std::vector<uint8_t>>> data;
    std::map<quorl::conn_id_t, int> disconnects;
    std::function<void(quorl::conn_id_t, const std::vector<uint8_t>&)>
        on_data;  // optional reaction

    void reset() {
        std::lock_guard<std::mutex> lock(mutex);
        data.clear();
        disconnects.clear();
        on_data = nullptr;
    }
    std::size_t data_count() {
        std::lock_guard<std::mutex> lock(mutex);
        return data.size();
    }
    int disconnects_of(quorl::conn_id_t id) {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = disconnects.find(id);
        return it == disconnects.end() ? 0 : it->second;
    }
    int disconnect_count() {
        std::lock_guard<std::mutex> lock(mutex);
        int n = 0;
        for (const auto& entry : disconnects) n += entry.second;
        return n;
    }
};

inline Recorder& recorder() {
    static Recorder r;
    return r;
}

inline void record_data(quorl::conn_id_t id, std::vector<uint8_t> bytes,
                        std::chrono::steady_clock::time_point) {
    std::function<void(quorl::conn_id_t, const std::vector<uint8_t>&)> react;
    {
        std::lock_guard<std::mutex> lock(recorder().mutex);
        recorder().data.emplace_back(id, bytes);
        react = recorder().on_data;
    }
    if (react) react(id, bytes);
}

inline void record_disconnect(quorl::conn_id_t id) {
    std::lock_guard<std::mutex> lock(recorder().mutex);
    ++recorder().disconnects[id];
}

// Collects the library's log lines (message text only) from every thread while it lives,
// with debug lines on. The store outlives it, for lines of threads that end late.
class LogCapture {
public:
    LogCapture() : level_(zf_log_get_output_level()) {
        {
            std::lock_guard<std::mutex> lock(store().mutex);
            store().lines.clear();
        }
        zf_log_set_output_level(ZF_LOG_DEBUG);
        zf_log_set_output_v(ZF_LOG_PUT_STD, nullptr, &LogCapture::collect);
    }
    ~LogCapture() {
        zf_log_set_output_v(ZF_LOG_PUT_STD, nullptr, zf_log_out_stderr_callback);
        zf_log_set_output_level(level_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(store().mutex);
        return store().lines;
    }

private:
    struct Store {
        std::mutex mutex;
        std::vector<std::string> lines;
    };
    static Store& store() {
        static Store s;
        return s;
    }
    static void collect(const zf_log_message* msg, void*) {
        std::lock_guard<std::mutex> lock(store().mutex);
        store().lines.emplace_back(msg->msg_b, msg->p);
    }

    int level_;
};

class NodeTest : public ::testing::Test {
protected:
    void SetUp() override { recorder().reset(); }
    void TearDown() override { recorder().reset(); }

    // A server node on all local addresses with the built-in users, listening.
    static std::unique_ptr<quorl::Quorl> make_server() {
        auto node = std::make_unique<quorl::Quorl>("", true);
        node->set_timed_handler(record_data);
        node->set_discnotify(record_disconnect);
        node->connect();
        return node;
    }
    // A server whose listener is known to be up (a probe link came and went): no link left,
    // nothing recorded.
    static std::unique_ptr<quorl::Quorl> make_listening_server() {
        auto server = make_server();
        {
            // Without a disconnect handler: the one disconnect recorded is the server's.
            quorl::Quorl probe("", false);
            EXPECT_NE(connect_local(probe), quorl::conn_id_invalid);
        }
        // The server may enter the probe's link only after the probe has gone; an empty
        // table alone could be the moment before.
        EXPECT_TRUE(wait_until([&] {
            return recorder().disconnect_count() == 1 && server->list_connections().empty();
        }));
        recorder().reset();
        return server;
    }
    static std::unique_ptr<quorl::Quorl> make_client() {
        auto node = std::make_unique<quorl::Quorl>("", false);
        node->set_timed_handler(record_data);
        node->set_discnotify(record_disconnect);
        return node;
    }
    // Connects client to the server at host, retrying while its listener starts.
    static quorl::conn_id_t connect_local(quorl::Quorl& client) {
        return connect_retrying(client, "127.0.0.1");
    }
    static quorl::conn_id_t connect_retrying(quorl::Quorl& client, const std::string& host) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            try {
                return open_link(client, host);
            } catch (const quorl::LinkPolicyRefusal&) {
                return quorl::conn_id_invalid;  // a refusal, not a listener still starting
            } catch (const std::exception&) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        return quorl::conn_id_invalid;
    }
};

}  // namespace nodetest

#endif
