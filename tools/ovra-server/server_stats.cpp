/*
 * Keeps the running totals behind the status page in one snapshot record guarded by one mutex.
 * Requests, device opens and exchanges update it as they happen, and a reader gets a whole copy,
 * so formatting it does not hold up the writers. A link's entry appears with its first request and
 * goes when the link closes, while the number of devices is fixed at construction.
 */
#include "server_stats.h"

#include "packet_table.h"
#include "vrel/vrel.h"

#include <cstring>

namespace ovra {
namespace {

uint32_t little_endian(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

bool starts_with(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

}  // namespace

ServerStats::ServerStats(size_t devices) {
    stats_.started = WallClock::now();
    stats_.devices.resize(devices);
}

std::string ServerStats::outcome_class(unsigned int type, const std::string& outcome) {
    if (starts_with(outcome, "code ")) {
        const bool zero = outcome == "code 0";
        // For opens and closes the code is a success flag, so "code 0" gives "open_refused"; for
        // other types 0 is the success result and gives "ok".
        if (type == PT_OPEN || type == PT_CLOSE) return zero ? "open_refused" : "ok";
        return zero ? "ok" : "device_error";
    }
    if (outcome == "lost") return "lost";
    if (starts_with(outcome, "listed")) return "listed";
    // Must come before the plain "version" test, which would match this text too.
    if (starts_with(outcome, "version not served")) return "not_served";
    if (starts_with(outcome, "version")) return "version";
    return "malformed";
}

void ServerStats::request(quorl::conn_id_t link, unsigned int version, unsigned int type,
                          const std::string& outcome, std::chrono::steady_clock::duration latency) {
    const double seconds = std::chrono::duration<double>(latency).count();
    const std::string kind = outcome_class(type, outcome);
    std::lock_guard<std::mutex> lock(mutex_);
    ++stats_.requests[{version, kind}];
    LatencyHistogram& histogram = stats_.latency;
    // Counts the latency in the first bucket whose bound it does not exceed: 3 ms goes to the
    // 0.005 bucket. One above 1 second is in no bucket and shows only in count and sum.
    for (size_t i = 0; i < kLatencyBounds.size(); ++i)
        if (seconds <= kLatencyBounds[i]) {
            ++histogram.buckets[i];
            break;
        }
    ++histogram.count;
    histogram.sum += seconds;
    auto found = stats_.links.find(link);
    if (found == stats_.links.end())
        found = stats_.links.emplace(link, LinkStats{WallClock::now(), 0, 0}).first;
    found->second.version = version;
    ++found->second.requests;
}

void ServerStats::link_closed(quorl::conn_id_t link) {
    std::lock_guard<std::mutex> lock(mutex_);
    stats_.links.erase(link);
}

void ServerStats::opened(size_t index, bool ready) {
    std::lock_guard<std::mutex> lock(mutex_);
    stats_.devices.at(index).state = ready ? "ready" : "unreachable";
}

void ServerStats::exchanged(size_t index, const uint8_t* code, std::optional<int> result,
                            const uint8_t* response, size_t response_length) {
    const WallClock::time_point now = WallClock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    DeviceStats& device = stats_.devices.at(index);
    device.last_exchange = now;
    // The code has no terminating zero, so its length is given.
    device.last_code.assign(reinterpret_cast<const char*>(code), 4);
    device.last_result = result.value_or(VREL_NO_DEVICE);
    ++device.exchanges;
    if (!result || *result == VREL_NO_DEVICE) {
        device.state = "lost";
        // Status and readings stay as last seen while the device is lost.
        return;
    }
    device.state = "ready";
    if (*result != VREL_OK) return;
    if (device.last_code == "gsts" && response_length == 5) {
        std::array<uint8_t, 5> status{};
        std::memcpy(status.data(), response, status.size());
        device.status = status;
    } else if (device.last_code == "gres" && response_length == 24 &&
               (device.readings.empty() || now - device.readings.back().at >= kReadingsApart)) {
        Reading reading{now, {}};
        for (size_t i = 0; i < reading.resistances.size(); ++i)
            reading.resistances[i] = little_endian(response + 4 * i);
        // Old readings are dropped only when a new one is kept. At least 250 ms apart over 5
        // minutes, that bounds the queue to about 1200 entries.
        device.readings.push_back(reading);
        while (!device.readings.empty() && now - device.readings.front().at > kReadingsKept)
            device.readings.pop_front();
    }
}

StatsSnapshot ServerStats::snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    StatsSnapshot copy = stats_;
    copy.now = WallClock::now();
    return copy;
}

}  // namespace ovra
