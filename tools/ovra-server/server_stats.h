// What the status page and the metrics show of a running server: requests by protocol
// version and outcome with their latency, each device's state and last exchange, the
// readings of status and resistances that passed through, and the links. Written by the
// link threads, read by the HTTP threads; every member takes one short lock.
#ifndef OVRA_SERVER_SERVER_STATS_H
#define OVRA_SERVER_SERVER_STATS_H

#include "types.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ovra {

using WallClock = std::chrono::system_clock;

// Upper bounds of the request latency histogram, in seconds.
constexpr std::array<double, 10> kLatencyBounds{0.0005, 0.001, 0.0025, 0.005, 0.01,
                                                0.025,  0.05,  0.1,    0.25,  1.0};
// How far back the resistance readings go, and how close two kept ones may be (so that a
// client polling fast does not fill the memory).
constexpr std::chrono::minutes kReadingsKept{5};
constexpr std::chrono::milliseconds kReadingsApart{250};

struct Reading {
    WallClock::time_point at;
    std::array<uint32_t, 6> resistances{};  // "gres": ValuesA[2], then ValuesB[4]
};

struct DeviceStats {
    std::string state = "not opened";  // "ready", "unreachable", "lost"
    std::optional<WallClock::time_point> last_exchange;
    int last_result = 0;
    std::string last_code;  // the 4-letter command
    uint64_t exchanges = 0;
    std::optional<std::array<uint8_t, 5>> status;  // the last "gsts" answer
    std::deque<Reading> readings;                  // the last kReadingsKept of "gres"
};

struct LinkStats {
    WallClock::time_point since;
    unsigned int version = 0;  // of its last request
    uint64_t requests = 0;
};

struct LatencyHistogram {
    std::array<uint64_t, kLatencyBounds.size()> buckets{};  // not cumulative
    uint64_t count = 0;
    double sum = 0;  // seconds
};

struct StatsSnapshot {
    WallClock::time_point now;
    WallClock::time_point started;
    // (version, outcome) -> count; outcome is one of ok, device_error, lost, listed,
    // version, malformed, not_served, open_refused.
    std::map<std::pair<unsigned int, std::string>, uint64_t> requests;
    LatencyHistogram latency;
    std::vector<DeviceStats> devices;  // in the order of the device table
    std::map<quorl::conn_id_t, LinkStats> links;
};

class ServerStats {
public:
    explicit ServerStats(size_t devices);

    // A request of type handled on link in protocol version, with its verbose-log outcome.
    void request(quorl::conn_id_t link, unsigned int version, unsigned int type,
                 const std::string& outcome, std::chrono::steady_clock::duration latency);
    void link_closed(quorl::conn_id_t link);
    // The device at index could (not) be opened.
    void opened(size_t index, bool ready);
    // One exchange with the device at index: its 4-byte code, the result (nothing: the
    // server holds no usable object) and the response payload.
    void exchanged(size_t index, const uint8_t* code, std::optional<int> result,
                   const uint8_t* response, size_t response_length);

    StatsSnapshot snapshot() const;

    // The metrics' name of a request's outcome in the verbose log ("code 0" -> "ok", ...).
    static std::string outcome_class(unsigned int type, const std::string& outcome);

private:
    mutable std::mutex mutex_;
    StatsSnapshot stats_;
};

}  // namespace ovra

#endif
