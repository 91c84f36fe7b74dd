/*
 * Each packet enters through handle, which reads its version word and type and passes it to that
 * version's method, where it is parsed, its device looked up and the reply built. The version
 * methods share open_or_close, which keeps the record of what each link has opened, and
 * run_command, which consults that record before anything reaches a device. An open must therefore
 * succeed on a link before a command on that link gets through. Results travel as a Command, whose
 * bytes each version packs in its own way.
 */
#include "request_handler.h"

#include "instrument.h"
#include "protocol1.h"
#include "protocol2.h"
#include "protocol3.h"
#include "vrel/vrel.h"

namespace ovra {

namespace {

// Length of the command code that leads a request and of the result code that leads a response.
constexpr size_t kCodeSize = 4;
constexpr size_t kLongestPayload = 255;  // the runtime's lengths are 8-bit
constexpr size_t kLongHeaderSize = 32;   // version 3

// The cast to unsigned keeps the two's complement pattern, so -4 becomes 0xFFFFFFFC and gives the
// bytes FC FF FF FF, lowest first.
std::vector<uint8_t> code_bytes(int code) {
    const auto word = static_cast<uint32_t>(code);
    return {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
            static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 24)};
}

// Does no bounds check: the caller makes sure that four bytes follow at. The bytes FC FF FF FF
// give 0xFCFFFFFF.
unsigned int big_endian_word(const std::vector<uint8_t>& bytes, size_t at) {
    return static_cast<unsigned int>(bytes[at]) << 24 |
           static_cast<unsigned int>(bytes[at + 1]) << 16 |
           static_cast<unsigned int>(bytes[at + 2]) << 8 | bytes[at + 3];
}

// A template, so that a signed result code shows as "code -4" and an unsigned reply word is not
// squeezed into an int.
template <class Number>
std::string outcome_of(Number code) {
    return "code " + std::to_string(code);
}

// The open or close reply (256 minus the request's type) with its word.
template <class Protocol>
void reply_word(Handled& out, Protocol& protocol, const DevId& dev, unsigned int word) {
    out.reply = protocol.create_server_response(256 - out.type, word, &dev, nullptr);
    out.outcome = outcome_of(word);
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

// Leaves reply empty when the client is to get no answer; the outcome is filled in either way, for
// the log.
Handled RequestHandler::handle(quorl::conn_id_t link, const std::vector<uint8_t>& packet) {
    Handled none;
    none.outcome = "malformed, no reply";
    // The version word takes the first four bytes, and big_endian_word would read past the end of
    // a shorter packet.
    if (packet.size() < 4) return none;
    none.version = big_endian_word(packet, 0);
    none.type = AProtocol::get_pckt_of_cmd(packet);
    // An older server knows nothing of the newer versions and stays silent.
    if (versions_.count(none.version) == 0) {
        none.outcome = "version not served, no reply";
        return none;
    }
    // The default branch is right for version 3 as long as versions_ holds nothing but 1, 2 and 3,
    // which is what parse_versions and the default settings give.
    switch (none.version) {
        case 1:
            return version1(link, packet);
        case 2:
            return version2(link, packet);
        default:
            return version3(link, packet);
    }
}

// Gives 1 for success and 0 for refusal. A close of an offered device gives 1 whether or not this
// link had it open, and it ends only the link's use: the device object stays open for other links.
unsigned int RequestHandler::open_or_close(quorl::conn_id_t link, unsigned int type,
                                           std::optional<size_t> index) {
    if (!index) return 0;
    if (type == KVX_PT_CLOSE) {
        links_.close(link, *index);
        return 1;
    }
    DeviceEntry& entry = devices_.at(*index);
    std::string why;
    // The device is opened before the link is recorded, so a failed open adds no record and
    // commands on a link without an earlier open still count as lost.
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

// Starts with the outcome of a request that gets no reply, so each early return needs only to hand
// back out.
Handled RequestHandler::version1(quorl::conn_id_t link, const std::vector<uint8_t>& packet) {
    Handled out{{}, 1, AProtocol::get_pckt_of_cmd(packet), {}, "malformed, no reply"};
    unsigned int error = 0;
    Protocol1 protocol(&error, true);
    MBuf buf(packet.data(), packet.size(), true);
    std::vector<uint8_t> payload;
    DevId dev;
    if (!protocol.get_data_from_request(buf, payload, dev)) return out;
    if (out.type != Protocol1::PT_ENUM) out.device = device_id_text(dev);
    // Versions 1 and 2 look a device up by its id field alone, whereas version 3 compares the
    // whole identity.
    const std::optional<size_t> index = devices_.find_number(dev.id());
    switch (out.type) {
        case KVX_PT_OPEN:
        case KVX_PT_CLOSE:
            reply_word(out, protocol, dev, open_or_close(link, out.type, index));
            return out;
        case Protocol1::PT_ENUM:
            out.reply = protocol.create_enum_response(devices_.ids());
            out.outcome = "listed " + std::to_string(devices_.size());
            return out;
        default:
            break;
    }
    // A command: the request carries no response length; the instrument's command set
    // gives it.
    if (payload.size() < kCodeSize) return out;
    // A code outside the command set has no known response length, and a request of
    // another length than its command's would only put the instrument out of step:
    // neither is sent.
    const sim::CommandInfo* info = sim::find_command(payload.data());
    // With a command that takes 2 request bytes, a payload of 6 gives 2 and fits, while a payload
    // of 5 gives 1 and is answered with VREL_ERROR.
    const size_t request_length = payload.size() - kCodeSize;
    const bool fits = info != nullptr && request_length == info->request_length;
    // A device not opened on this link goes to run_command even when the request does not fit,
    // because the lost reply comes first. The response length of 0 is then never used, as
    // run_command returns before it looks at lengths.
    const Command command =
        fits || !opened(link, index)
            ? run_command(link, index, payload.data(), payload.data() + kCodeSize, request_length,
                          fits ? info->response_length : 0)
            : Command::result(VREL_ERROR, {});
    if (command.lost) {
        out.reply = protocol.create_server_response(Protocol1::PT_DEVICE_LOST, 0, &dev, nullptr);
        out.outcome = "lost";
    } else {
        out.reply = protocol.create_server_response(Protocol1::PT_COMMAND, 0, &dev, &command.data);
        out.outcome = outcome_of(command.code);
    }
    return out;
}

// Here the request brings its own response length, so the command set is not consulted. A type
// that parses and is neither open nor close is run as a command.
Handled RequestHandler::version2(quorl::conn_id_t link, const std::vector<uint8_t>& packet) {
    Handled out{{}, 2, AProtocol::get_pckt_of_cmd(packet), {}, "malformed, no reply"};
    unsigned int error = 0;
    Protocol2 protocol(&error, true);
    MBuf buf(packet.data(), packet.size(), true);
    std::vector<uint8_t> code, payload;
    DevId dev;
    unsigned int response_length = 0;
    if (!protocol.get_data_from_request(buf, code, payload, dev, response_length)) return out;
    out.device = device_id_text(dev);
    const std::optional<size_t> index = devices_.find_number(dev.id());
    if (out.type == KVX_PT_OPEN || out.type == KVX_PT_CLOSE) {
        reply_word(out, protocol, dev, open_or_close(link, out.type, index));
        return out;
    }
    // A lost device has no reply type of its own here: the runtime's "no device" code.
    const Command command =
        run_command(link, index, code.data(), payload.data(), payload.size(), response_length);
    // The value word goes out big-endian, so it carries the code's bytes as they stand.
    const std::vector<uint8_t> rest(command.data.begin() + kCodeSize, command.data.end());
    out.reply = protocol.create_server_response(Protocol2::PT_COMMAND_REPLY,
                                                big_endian_word(command.data, 0), &dev, &rest);
    out.outcome = command.lost ? "lost" : outcome_of(command.code);
    return out;
}

Handled RequestHandler::version3(quorl::conn_id_t link, const std::vector<uint8_t>& packet) {
    Handled out{{}, 3, AProtocol::get_pckt_of_cmd(packet), {}, {}};
    unsigned int error = 0;
    Protocol3 protocol(&error, true);
    MBuf buf(packet.data(), packet.size(), true);
    std::vector<uint8_t> payload;
    DevId dev;
    unsigned int response_length = 0;
    // A failed parse leaves its code in error, which the protocol object was given at
    // construction; refuse sends that code below.
    const bool parsed = protocol.get_data_from_request(buf, payload, dev, response_length);
    const bool for_device =
        out.type == KVX_PT_OPEN || out.type == KVX_PT_CLOSE || out.type == Protocol3::PT_COMMAND;
    // The identity is echoed only when the request had one and it came whole.
    const bool with_identity = for_device && packet.size() >= kLongHeaderSize;
    if (with_identity) out.device = device_id_text(dev);
    // Builds the error reply in out and returns a copy, so callers can return its result directly.
    // Version and type stay as they were set.
    const auto refuse = [&](unsigned int code, const std::string& outcome) {
        out.reply = protocol.create_server_response(Protocol3::PT_ERROR_REPLY, code,
                                                    with_identity ? &dev : nullptr, nullptr);
        out.outcome = outcome;
        return out;
    };
    if (!parsed) return refuse(error, "malformed, error " + std::to_string(error));
    const std::optional<size_t> index = devices_.find_identity(dev);
    switch (out.type) {
        case KVX_PT_OPEN:
        case KVX_PT_CLOSE:
            reply_word(out, protocol, dev, open_or_close(link, out.type, index));
            return out;
        case Protocol3::PT_ENUM:
            out.reply = protocol.create_enum_response(devices_.ids());
            out.outcome = "listed " + std::to_string(devices_.size());
            return out;
        case Protocol3::PT_VERSION:
            out.reply =
                protocol.create_server_response(Protocol3::PT_VERSION_REPLY, 0, nullptr, nullptr);
            out.outcome = "version 3";
            return out;
        default:
            break;
    }
    // The expected length counts the result code in front of the response payload.
    if (payload.size() < kCodeSize || response_length < kCodeSize)
        return refuse(KVX_ERR_INVALID_FORMAT, "malformed, error 12");
    const Command command = run_command(link, index, payload.data(), payload.data() + kCodeSize,
                                        payload.size() - kCodeSize, response_length - kCodeSize);
    // The lost case has to leave before the normal reply, which would otherwise present the code
    // bytes as an ordinary result.
    if (command.lost) return refuse(KVX_ERR_DEVICE_LOST, "lost");
    out.reply =
        protocol.create_server_response(Protocol3::PT_COMMAND_REPLY, 0, &dev, &command.data);
    out.outcome = outcome_of(command.code);
    return out;
}

}  // namespace ovra
