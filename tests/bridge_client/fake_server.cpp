#include "fake_server.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "bridge_protocol.h"
#include "open_link.h"

namespace fake {

namespace {

FakeServer* current = nullptr;  // the handler is a plain function; one server at a time

constexpr std::size_t V1_HEADER = 24;
constexpr std::size_t V3_HEADER = 32;
// Bytes that follow the four-byte device number in each version 1 list record, making 180 bytes a
// record.
constexpr std::size_t V1_ENUM_RECORD_SKIP = 176;

// A packet that ends at or before from gives an empty result; without the test the iterator would
// run past the end.
Bytes tail(const Bytes& packet, std::size_t from) {
    return packet.size() > from ? Bytes(packet.begin() + static_cast<long>(from), packet.end())
                                : Bytes{};
}

}  // namespace

FakeServer::FakeServer() : node_(std::make_unique<quorl::Quorl>("", true)) {
    if (current != nullptr) throw std::logic_error("one fake server at a time");
    current = this;
    node_->set_timed_handler(handle);
    node_->connect();
    // The listener thread may still be starting: probe until a link is made.
    quorl::Quorl probe("", false);
    for (int attempt = 0; attempt < 100; ++attempt) {
        try {
            const quorl::conn_id_t id = nodetest::open_link(probe, "127.0.0.1");
            if (id != quorl::conn_id_invalid) {
                probe.disconnect(id);
                return;
            }
        } catch (const std::exception&) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("fake server: no link could be made");
}

FakeServer::~FakeServer() {
    // The node goes first, while current still points here, since the handler uses current without
    // a null check.
    node_.reset();
    current = nullptr;
}

// Replaces any earlier answer for the same version and type, and may be called while the server is
// running.
void FakeServer::on(unsigned int version, unsigned int type, Answer answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    rows_[{version, type}] = std::move(answer);
}

// Returns a copy, so the caller can read it while new packets are being recorded.
std::vector<Request> FakeServer::requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::vector<std::pair<unsigned int, unsigned int>> FakeServer::kinds() {
    std::vector<std::pair<unsigned int, unsigned int>> out;
    // No lock is taken in this function: requests() takes it, and a std::mutex must not be locked
    // twice by one thread.
    for (const Request& r : requests()) out.emplace_back(word_at(r.bytes, 0), word_at(r.bytes, 4));
    return out;
}

void FakeServer::handle(quorl::conn_id_t link, std::vector<uint8_t> data,
                        std::chrono::steady_clock::time_point) {
    FakeServer& self = *current;
    Answer answer;
    {
        std::lock_guard<std::mutex> lock(self.mutex_);
        self.requests_.push_back({link, data});
        auto row = self.rows_.find({word_at(data, 0), word_at(data, 4)});
        if (row != self.rows_.end()) answer = row->second;
    }
    if (!answer) return;
    if (std::optional<Bytes> reply = answer(Request{link, data})) {
        try {
            self.node_->send_data(link, *reply);
        } catch (const std::exception&) {
            // the client has gone
        }
    }
}

// Reads a big-endian word: bytes 00 00 01 02 give 258. A packet too short for it gives 0, so a
// truncated request is looked up as version or type 0 instead of being read past its end.
unsigned int word_at(const Bytes& packet, std::size_t offset) {
    if (packet.size() < offset + 4) return 0;
    return static_cast<unsigned int>(packet[offset]) << 24 |
           static_cast<unsigned int>(packet[offset + 1]) << 16 |
           static_cast<unsigned int>(packet[offset + 2]) << 8 | packet[offset + 3];
}

// Lowest byte first: 0x4D2 becomes D2 04 00 00.
Bytes le32(int value) {
    const auto v = static_cast<unsigned int>(value);
    return {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
            static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
}

Bytes device_request(unsigned int version, const Bytes& request) {
    switch (version) {
        case 1:
            return tail(request, V1_HEADER);
        case 2: {
            // code (4), response length minus 4 (4), rest
            Bytes body = tail(request, V1_HEADER);
            // A body too short to hold both words is returned whole, as there is no length word to
            // remove.
            if (body.size() < 8) return body;
            body.erase(body.begin() + 4, body.begin() + 8);
            return body;
        }
        default: {
            const unsigned int n = word_at(request, V3_HEADER);
            Bytes body = tail(request, V3_HEADER + 4);
            // Drops whatever follows the n bytes announced; a body shorter than n is left as it
            // came.
            if (body.size() >= n) body.resize(n);
            return body;
        }
    }
}

DevId device_of(unsigned int version, const Bytes& request) {
    if (version != 3) return DevId(word_at(request, 12), 0, 0, 0);
    // The word at 16 holds two 16-bit fields: 0xABCD0102 gives 0x0102 as the second argument and
    // 0xABCD as the third.
    return DevId(word_at(request, 20), static_cast<unsigned short>(word_at(request, 16)),
                 static_cast<unsigned short>(word_at(request, 16) >> 16), word_at(request, 12));
}

Bytes open_reply(unsigned int version, const DevId& dev, unsigned int result) {
    switch (version) {
        case 1:
            return cat({short_header(1, 255, dev.id()), words({result})});
        case 2:
            return BridgeProtocol(*version_table(2))
                .create_server_response(255, result, &dev, nullptr);
        default:
            return BridgeProtocol(*version_table(3))
                .create_server_response(255, result, &dev, nullptr);
    }
}

Bytes close_reply(unsigned int version, const DevId& dev) {
    switch (version) {
        case 1:
            return cat({short_header(1, 254, dev.id()), words({1})});
        case 2:
            return BridgeProtocol(*version_table(2)).create_server_response(254, 1, &dev, nullptr);
        default:
            return BridgeProtocol(*version_table(3)).create_server_response(254, 1, &dev, nullptr);
    }
}

Bytes command_reply(unsigned int version, const DevId& dev, int code, const Bytes& payload) {
    switch (version) {
        case 1:
            return cat({short_header(1, 0, dev.id()), le32(code), payload});
        case 2: {
            // The value word goes out big-endian; swapped, its bytes are the little-endian code.
            const auto v = static_cast<unsigned int>(code);
            const unsigned int swapped =
                (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
            return BridgeProtocol(*version_table(2))
                .create_server_response(253, swapped, &dev, &payload);
        }
        default: {
            const Bytes data = cat({le32(code), payload});
            return BridgeProtocol(*version_table(3)).create_server_response(253, 0, &dev, &data);
        }
    }
}

Bytes v1_enum_reply(const std::vector<unsigned int>& numbers) {
    Bytes out = words({1, 253, 0, static_cast<unsigned int>(numbers.size())});
    for (unsigned int n : numbers) {
        const Bytes number = le32(static_cast<int>(n));
        out.insert(out.end(), number.begin(), number.end());
        // The filler is not zero, so a client that steps by the wrong record size reads 0xAAAAAAAA
        // rather than a believable number.
        out.insert(out.end(), V1_ENUM_RECORD_SKIP, 0xAA);
    }
    return out;
}

Bytes v3_enum_reply(const std::vector<DevId>& devices) {
    return BridgeProtocol(*version_table(3)).create_enum_response(devices);
}

Bytes v3_version_reply() {
    return BridgeProtocol(*version_table(3)).create_server_response(251, 0, nullptr, nullptr);
}

Bytes v3_error_reply(const DevId& dev, unsigned int code) {
    return BridgeProtocol(*version_table(3)).create_server_response(250, code, &dev, nullptr);
}

void understand(FakeServer& server, unsigned int version, const std::vector<DevId>& devices) {
    // Type 3 asks for the device list in version 1, so commands there use type 0.
    const unsigned int command = version == 1 ? 0 : 3;
    // The lambdas capture by value because they stay in the server's table after this function has
    // returned.
    server.on(version, 1, [version](const Request& r) {
        return open_reply(version, device_of(version, r.bytes), 1);
    });
    server.on(version, 2, [version](const Request& r) {
        return close_reply(version, device_of(version, r.bytes));
    });
    // Echoes the request's own bytes after a code of 0, so a test can tell which request a reply
    // belongs to.
    server.on(version, command, [version](const Request& r) {
        return command_reply(version, device_of(version, r.bytes), 0,
                             device_request(version, r.bytes));
    });
    if (version == 1) {
        std::vector<unsigned int> numbers;
        // Version 1 carries only the device number; the other fields are dropped.
        for (const DevId& d : devices) numbers.push_back(d.id());
        server.on(1, 3, [numbers](const Request&) { return v1_enum_reply(numbers); });
    }
    if (version == 3) {
        server.on(3, 4, [devices](const Request&) { return v3_enum_reply(devices); });
        server.on(3, 5, [](const Request&) { return v3_version_reply(); });
    }
}

}  // namespace fake
