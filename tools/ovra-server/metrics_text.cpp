// /metrics: one family a block, each with its HELP and TYPE lines.
#include "status_view.h"

#include <iomanip>
#include <sstream>

namespace ovra {
namespace {

std::string label_value(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

double seconds_since_epoch(WallClock::time_point at) {
    return std::chrono::duration<double>(at.time_since_epoch()).count();
}

class Families {
public:
    void family(const char* name, const char* type, const char* help) {
        out_ << "# HELP " << name << ' ' << help << "\n# TYPE " << name << ' ' << type << '\n';
    }
    template <class Number>
    void sample(const std::string& name, const std::string& labels, Number value) {
        out_ << name;
        if (!labels.empty()) out_ << '{' << labels << '}';
        out_ << ' ' << value << '\n';
    }
    // Fixed-point, so that a time in Unix seconds keeps its milliseconds.
    void sample(const std::string& name, const std::string& labels, double value) {
        out_ << name;
        if (!labels.empty()) out_ << '{' << labels << '}';
        out_ << ' ' << std::fixed << std::setprecision(6) << value << std::defaultfloat << '\n';
    }
    std::string text() const { return out_.str(); }

private:
    std::ostringstream out_;
};

std::string label(const char* name, const std::string& value) {
    return std::string(name) + "=\"" + label_value(value) + "\"";
}

}  // namespace

std::string metrics_text(const StatusView& view) {
    Families f;
    f.family("ovra_start_time_seconds", "gauge", "When the server started, in Unix seconds.");
    f.sample("ovra_start_time_seconds", "", seconds_since_epoch(view.stats.started));
    f.family("ovra_links_open", "gauge", "Links open now.");
    f.sample("ovra_links_open", "", view.links.size());
    f.family("ovra_links_accepted_total", "counter", "Links accepted since the start.");
    f.sample("ovra_links_accepted_total", "", view.admission.accepted);
    f.family("ovra_handshakes_refused_total", "counter", "Handshakes refused, by cause.");
    for (const auto& [cause, count] : view.admission.refused)
        f.sample("ovra_handshakes_refused_total", label("cause", cause), count);
    f.family("ovra_requests_total", "counter", "Bridge requests, by protocol version and outcome.");
    for (const auto& [key, count] : view.stats.requests)
        f.sample("ovra_requests_total",
                 label("version", std::to_string(key.first)) + "," + label("outcome", key.second),
                 count);
    f.family("ovra_request_duration_seconds", "histogram",
             "Time from a request's arrival to its reply.");
    uint64_t cumulative = 0;
    for (size_t i = 0; i < kLatencyBounds.size(); ++i) {
        cumulative += view.stats.latency.buckets[i];
        std::ostringstream bound;
        bound << kLatencyBounds[i];
        f.sample("ovra_request_duration_seconds_bucket", label("le", bound.str()), cumulative);
    }
    f.sample("ovra_request_duration_seconds_bucket", label("le", "+Inf"), view.stats.latency.count);
    f.sample("ovra_request_duration_seconds_sum", "", view.stats.latency.sum);
    f.sample("ovra_request_duration_seconds_count", "", view.stats.latency.count);
    f.family("ovra_devices", "gauge", "Devices offered.");
    f.sample("ovra_devices", "", view.devices.size());
    f.family("ovra_device_state", "gauge", "1 for each device's present state.");
    for (size_t i = 0; i < view.devices.size(); ++i)
        for (const char* state : {"not opened", "ready", "unreachable", "lost"})
            f.sample("ovra_device_state",
                     label("device", view.devices[i].id) + "," + label("state", state),
                     view.stats.devices[i].state == state ? 1 : 0);
    f.family("ovra_device_exchanges_total", "counter", "Exchanges with each device.");
    for (size_t i = 0; i < view.devices.size(); ++i)
        f.sample("ovra_device_exchanges_total", label("device", view.devices[i].id),
                 view.stats.devices[i].exchanges);
    f.family("ovra_device_last_exchange_timestamp_seconds", "gauge",
             "When each device last exchanged, in Unix seconds (devices that have).");
    for (size_t i = 0; i < view.devices.size(); ++i)
        if (const auto& at = view.stats.devices[i].last_exchange)
            f.sample("ovra_device_last_exchange_timestamp_seconds",
                     label("device", view.devices[i].id), seconds_since_epoch(*at));
    f.family("ovra_device_last_result", "gauge",
             "Result code of each device's last exchange (0 done, negative a failure).");
    for (size_t i = 0; i < view.devices.size(); ++i)
        if (view.stats.devices[i].last_exchange)
            f.sample("ovra_device_last_result", label("device", view.devices[i].id),
                     view.stats.devices[i].last_result);
    f.family("ovra_users", "gauge", "Users of the key database.");
    f.sample("ovra_users", "", view.users.size());
    return f.text();
}

}  // namespace ovra
