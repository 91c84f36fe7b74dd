#include "request_handler.h"

#include "instrument.h"
#include "vrel/vrel.h"

namespace ovra {

namespace {

constexpr size_t kCodeSize = 4;
constexpr size_t kLongestPayload = 255;  // the runtime's lengths are 8-bit

// The runtime's code as the client's caller receives it, little-endian.
Bytes code_bytes(int code) {
    Bytes bytes;
    FieldWriter(bytes).word_little_endian(static_cast<unsigned int>(code));
    return bytes;
}

unsigned int first_word(const Bytes& bytes) {
    unsigned int word = 0;
    FieldReader(bytes).word(word);
    return word;
}

// A template, so that a signed result code shows as "code -4" and an unsigned reply word is not
// squeezed into an int.
template <class Number>
std::string outcome_of(Number code) {
    return "code " + std::to_string(code);
}

}  // namespace

// Built through the two functions below, so data starts with the four code bytes in every case;
// version2 relies on this when it splits them off.
struct RequestHandler::Command {
    bool lost = false;  // the device is not opened on the link, or has gone
    int code = VREL_OK;
    std::vector<uint8_t> data;  // what the client's caller receives: code, payload if 0

    // The code and its bytes matter to version 2 only; versions 1 and 3 look at lost and send a
    // reply of their own without data.
    static Command lost_device() {
        return Command{true, VREL_NO_DEVICE, code_bytes(VREL_NO_DEVICE)};
    }
    static Command result(int code, const std::vector<uint8_t>& response) {
        Command command{false, code, code_bytes(code)};
        // After a failure the response buffer holds nothing the client may use, so the code goes
        // out alone.
        if (code == VREL_OK)
            command.data.insert(command.data.end(), response.begin(), response.end());
        return command;
    }
};

RequestHandler::RequestHandler(DeviceTable& devices, LinkBook& links,
                               std::set<unsigned int> versions, Logger warn)
    : devices_(devices), links_(links), versions_(std::move(versions)), warn_(std::move(warn)) {}

Handled RequestHandler::handle(quorl::conn_id_t link, const std::vector<uint8_t>& packet) {
    Handled out;
    out.outcome = "malformed, no reply";
    if (packet.size() < 4) return out;
    out.version = first_word(packet);
    out.type = packet_type(packet);
    const VersionTable* table = version_table(out.version);
    // An older server knows nothing of the newer versions and stays silent.
    if (versions_.count(out.version) == 0 || table == nullptr) {
        out.outcome = "version not served, no reply";
        return out;
    }
    const BridgeProtocol protocol(*table);
    Parsed request;
    const unsigned int code = protocol.parse_request(packet, request);
    const PacketRow* row = find_row(*table, out.type, Sender::client);
    // The device is echoed only when the request had one and it came whole.
    const bool names_device = row != nullptr && row->names_device &&
                              packet.size() >= header_size(*table) &&
                              (code == KORVEX_OK || table->error_reply != PT_NONE);
    if (names_device) out.device = device_id_text(request.dev);
    if (code != KORVEX_OK) {
        refuse(protocol, code, names_device ? &request.dev : nullptr,
               "malformed, error " + std::to_string(code), out);
        return out;
    }
    // Versions 1 and 2 name a device by its number alone.
    const std::optional<size_t> index = table->header == HeaderForm::number
                                            ? devices_.find_number(request.dev.id())
                                            : devices_.find_identity(request.dev);
    if (out.type == PT_OPEN || out.type == PT_CLOSE) {
        const unsigned int word = open_or_close(link, out.type, index);
        out.reply =
            protocol.create_server_response(reply_type(out.type), word, &request.dev, nullptr);
        out.outcome = outcome_of(word);
    } else if (out.type == table->enumerate) {
        out.reply = protocol.create_enum_response(devices_.ids());
        out.outcome = "listed " + std::to_string(devices_.size());
    } else if (out.type == table->version_request) {
        out.reply = protocol.create_server_response(reply_type(out.type), 0, nullptr, nullptr);
        out.outcome = "version " + std::to_string(protocol.version());
    } else {
        command(link, protocol, request, index, out);
    }
    return out;
}

void RequestHandler::refuse(const BridgeProtocol& protocol, unsigned int code, const DevId* dev,
                            const std::string& outcome, Handled& out) const {
    const unsigned int error_reply = protocol.table().error_reply;
    if (error_reply == PT_NONE) {
        out.outcome = "malformed, no reply";
        return;
    }
    out.reply = protocol.create_server_response(error_reply, code, dev, nullptr);
    out.outcome = outcome;
}

void RequestHandler::command(quorl::conn_id_t link, const BridgeProtocol& protocol,
                             const Parsed& request, std::optional<size_t> index, Handled& out) {
    const VersionTable& table = protocol.table();
    const Layout layout = find_row(table, table.command, Sender::client)->layout;
    const Bytes& payload = request.body;
    Command result;
    if (layout == Layout::coded_request) {
        // A lost device has no reply type of its own here: the runtime's "no device" code.
        result = run_command(link, index, request.code.data(), payload.data(), payload.size(),
                             request.response_length);
    } else {
        // The code leads the request, and a version 3 expected length counts the result
        // code in front of the response payload.
        const bool sized = layout == Layout::sized_request;
        if (payload.size() < kCodeSize || (sized && request.response_length < kCodeSize)) {
            refuse(protocol, KORVEX_ERR_INVALID_FORMAT, &request.dev, "malformed, error 12", out);
            return;
        }
        const size_t request_length = payload.size() - kCodeSize;
        size_t response_length = request.response_length - kCodeSize;
        bool fits = true;
        if (!sized) {
            // Version 1 carries no response length; the instrument's command set gives it.
            // A code outside the command set has no known response length, and a request
            // of another length than its command's would only put the instrument out of
            // step: neither is sent.
            const sim::CommandInfo* info = sim::find_command(payload.data());
            fits = info != nullptr && request_length == info->request_length;
            response_length = fits ? info->response_length : 0;
        }
        result = fits || !opened(link, index)
                     ? run_command(link, index, payload.data(), payload.data() + kCodeSize,
                                   request_length, response_length)
                     : Command::result(VREL_ERROR, {});
    }
    if (result.lost && table.lost_reply != PT_NONE) {
        out.reply = protocol.create_server_response(table.lost_reply, KORVEX_ERR_DEVICE_LOST,
                                                    &request.dev, nullptr);
        out.outcome = "lost";
        return;
    }
    const unsigned int reply = reply_type(table.command);
    if (find_row(table, reply, Sender::server)->layout == Layout::word_and_bytes) {
        // The value word goes out big-endian, so it carries the code's bytes as they stand.
        const Bytes rest(result.data.begin() + kCodeSize, result.data.end());
        out.reply =
            protocol.create_server_response(reply, first_word(result.data), &request.dev, &rest);
    } else {
        out.reply = protocol.create_server_response(reply, 0, &request.dev, &result.data);
    }
    out.outcome = result.lost ? "lost" : outcome_of(result.code);
}

unsigned int RequestHandler::open_or_close(quorl::conn_id_t link, unsigned int type,
                                           std::optional<size_t> index) {
    if (!index) return 0;
    if (type == PT_CLOSE) {
        links_.close(link, *index);
        return 1;
    }
    DeviceEntry& entry = devices_.at(*index);
    std::string why;
    if (!entry.device->open(why)) {
        warn_("device " + device_id_text(entry.id) + " cannot be opened now: " + why);
        return 0;
    }
    links_.open(link, *index);
    return 1;
}

// The index is tested first because a device that is not offered has none to look up.
bool RequestHandler::opened(quorl::conn_id_t link, std::optional<size_t> index) const {
    return index && links_.is_open(link, *index);
}

RequestHandler::Command RequestHandler::run_command(quorl::conn_id_t link,
                                                    std::optional<size_t> index,
                                                    const uint8_t* code, const uint8_t* request,
                                                    size_t request_length, size_t response_length) {
    // This comes before the length check, so a request that is too long for a device not opened
    // here is answered as lost, not with VREL_ERROR.
    if (!opened(link, index)) return Command::lost_device();
    // The runtime's lengths are 8-bit: such a request cannot reach the device.
    if (request_length > kLongestPayload || response_length > kLongestPayload)
        return Command::result(VREL_ERROR, {});
    // Sized to what the client expects, as the device writes straight into it; Command::result
    // copies it only when the code is VREL_OK.
    std::vector<uint8_t> response(response_length);
    // The casts lose nothing after the check above; without it a length of 256 would turn into 0.
    // An empty request is passed as null.
    const std::optional<int> result = devices_.at(*index).device->exchange(
        code, request_length ? request : nullptr, static_cast<uint8_t>(request_length),
        response.data(), static_cast<uint8_t>(response_length));
    if (!result) return Command::lost_device();
    return Command::result(*result, response);
}

}  // namespace ovra
