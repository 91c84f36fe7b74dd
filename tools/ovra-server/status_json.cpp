// /api/status: what the page shows, times in Unix milliseconds.
#include "status_view.h"

#include <cryptopp/sha.h>

#include <picojson.h>

namespace ovra {
namespace {

// Milliseconds since 1970 are around 2 to the 41st, well inside the 53 bits a double holds
// exactly.
double unix_ms(WallClock::time_point at) {
    return static_cast<double>(
        std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count());
}

// picojson::value has constructors for both bool and double, so an integer passed directly would
// be ambiguous; the double parameter settles it for callers.
picojson::value number(double value) {
    return picojson::value(value);
}

// Both arguments must describe the same device. Last exchange and status are left out until there
// is one, so a reader of the JSON has to test for those keys; "readings" is present even when
// empty.
picojson::value device_json(const StatusView::Device& device, const DeviceStats& stats) {
    picojson::object out;
    out["id"] = picojson::value(device.id);
    out["label"] = picojson::value(device.label);
    out["state"] = picojson::value(stats.state);
    out["exchanges"] = number(static_cast<double>(stats.exchanges));
    if (stats.last_exchange) {
        out["last_exchange_ms"] = number(unix_ms(*stats.last_exchange));
        out["last_code"] = picojson::value(stats.last_code);
        out["last_result"] = number(stats.last_result);
    }
    if (stats.status) {
        // As tessik_status_t: mode, error flags, reference (16 bits), sync value.
        const auto& s = *stats.status;
        picojson::object status;
        status["mode"] = number(s[0]);
        status["error_flags"] = number(s[1]);
        // Low byte first: bytes 0x34 and 0x12 give 0x1234, written as 4660.
        status["reference"] = number(s[2] | s[3] << 8);
        status["sync"] = number(s[4]);
        out["status"] = picojson::value(status);
    }
    picojson::array readings;
    // Oldest reading first, as the queue holds them.
    for (const Reading& reading : stats.readings) {
        picojson::array values;
        for (const uint32_t v : reading.resistances) values.push_back(number(v));
        picojson::object entry;
        entry["at_ms"] = number(unix_ms(reading.at));
        entry["resistances"] = picojson::value(values);
        readings.push_back(picojson::value(entry));
    }
    out["readings"] = picojson::value(readings);
    return picojson::value(out);
}

}  // namespace

// Lets two keys be compared without showing either. Only the first 8 bytes of the digest are used,
// giving 16 hexadecimal digits after the prefix.
std::string key_fingerprint(const quorl::aes_key_t& key) {
    CryptoPP::SHA256 hash;
    uint8_t digest[CryptoPP::SHA256::DIGESTSIZE];
    hash.CalculateDigest(digest, key.data(), key.size());
    static const char* const digits = "0123456789abcdef";
    std::string text = "SHA256:";
    for (size_t i = 0; i < 8; ++i) {
        text += digits[digest[i] >> 4];
        text += digits[digest[i] & 15];
    }
    return text;
}

std::string status_json(const StatusView& view) {
    picojson::object out;
    out["now_ms"] = number(unix_ms(view.stats.now));
    out["started_ms"] = number(unix_ms(view.stats.started));
    picojson::array versions;
    for (const unsigned int v : view.versions) versions.push_back(number(v));
    out["versions"] = picojson::value(versions);
    picojson::array devices;
    // Pairs the lists by index without a bounds check, so the statistics must hold at least as
    // many devices as the view; Server::status_view sizes them alike.
    for (size_t i = 0; i < view.devices.size(); ++i)
        devices.push_back(device_json(view.devices[i], view.stats.devices[i]));
    out["devices"] = picojson::value(devices);
    picojson::array links;
    for (const StatusView::Link& link : view.links) {
        picojson::object entry;
        entry["id"] = number(static_cast<double>(link.id));
        entry["user"] = picojson::value(link.user);
        entry["address"] = picojson::value(link.address);
        // Version 0 here means that no request of the link has been recorded yet.
        entry["version"] = number(link.stats.version);
        entry["since_ms"] = number(unix_ms(link.stats.since));
        entry["requests"] = number(static_cast<double>(link.stats.requests));
        links.push_back(picojson::value(entry));
    }
    out["links"] = picojson::value(links);
    picojson::array users;
    for (const StatusView::User& user : view.users) {
        picojson::object entry;
        entry["name"] = picojson::value(user.name);
        entry["role"] = picojson::value(user.role);
        entry["fingerprint"] = picojson::value(user.fingerprint);
        users.push_back(picojson::value(entry));
    }
    out["users"] = picojson::value(users);
    picojson::object admission;
    admission["accepted"] = number(static_cast<double>(view.admission.accepted));
    picojson::object refused;
    // The cause itself becomes the key, so a cause the node has no entry for is absent rather than
    // 0.
    for (const auto& [cause, count] : view.admission.refused)
        refused[cause] = number(static_cast<double>(count));
    admission["refused"] = picojson::value(refused);
    out["admission"] = picojson::value(admission);
    // Serializing escapes quotes and control characters, so names and labels go in above as they
    // are.
    return picojson::value(out).serialize();
}

}  // namespace ovra
