/*
 * Collects bytes in frame_ until four of them make a known code, whose table entry then tells how
 * many more belong to the request. A finished request goes to on_request(), which checks it, picks
 * the fault and asks the instrument; unless the fault is silence, answer() then queues a reply in
 * replies_ for feed() to return. The partial request lives in members, so it may be spread over
 * several feed() calls. Once a frame has been dealt with, reset() makes room for the next.
 */
#include "framer.h"

#include "counted.h"
#include "vrel/crc16.h"

#include <cstring>
#include <utility>

namespace sim {
namespace {

constexpr size_t kCodeLength = 4;
constexpr size_t kCrcLength = 2;
constexpr size_t kLeadingZeros = 16;

std::vector<uint8_t> bytes_of(const char* code) {
    return std::vector<uint8_t>(code, code + kCodeLength);
}

std::string text_of(const std::vector<uint8_t>& code) {
    return std::string(code.begin(), code.begin() + kCodeLength);
}

}  // namespace

Framer::Framer(Instrument& instrument, const Faults& faults, Logger logger)
    : instrument_(instrument), faults_(faults), logger_(std::move(logger)) {}

// Leaves deaf_to_sync_ alone: on_request() sets it for Fault::lost and ends by calling this, so
// clearing it here would undo the fault.
void Framer::reset() {
    frame_.clear();
    command_ = nullptr;
}

std::vector<Reply> Framer::feed(const uint8_t* data, size_t size) {
    replies_.clear();
    // Kept per call, so a run of 16 zeros in one piece gets one zero back, not 16.
    bool sync_answered = false;
    for (size_t i = 0; i < size; ++i) {
        const uint8_t byte = data[i];
        if (command_ == nullptr) {
            if (byte == 0) {
                // Zeros between requests are a resynchronisation: one zero back says
                // the stream is in step again.
                if (!frame_.empty()) log("dropping a partial code before sync zeros");
                frame_.clear();
                if (!sync_answered && !deaf_to_sync_) replies_.push_back(Reply{{{0}}, false});
                sync_answered = true;
                continue;
            }
            // A non-zero byte of a code ends the deafness, even if the code then proves unknown.
            deaf_to_sync_ = false;
            frame_.push_back(byte);
            if (frame_.size() < kCodeLength) continue;
            command_ = find_command(frame_.data());
            if (command_ == nullptr) {
                log("unknown code '" + text_of(frame_) + "' -> errd");
                instrument_.note_unknown_command();
                answer(bytes_of("errd"), {}, Fault::none);
                reset();
                continue;
            }
            if (command_->request_length == 0) on_request();
            continue;
        }
        frame_.push_back(byte);
        // A payload is followed by two CRC bytes: with request_length 8 the frame is complete at 4
        // + 8 + 2 = 14 bytes. Zeros count as data here, since command_ is set.
        if (frame_.size() == kCodeLength + command_->request_length + kCrcLength) on_request();
    }
    return std::move(replies_);
}

void Framer::on_request() {
    const CommandInfo& command = *command_;
    const std::vector<uint8_t> code(frame_.begin(), frame_.begin() + kCodeLength);
    // Points into frame_, which therefore must stay unchanged until the reset() at the end.
    const uint8_t* request = frame_.data() + kCodeLength;
    const size_t length = command.request_length;
    std::string line = "request " + text_of(code) + " (" + tools::counted(length, "byte") + ")";

    if (length > 0) {
        // The CRC comes low byte first and covers the payload without the code: bytes 34 12 (hex)
        // give 0x1234.
        const uint16_t sent = static_cast<uint16_t>(request[length] | request[length + 1] << 8);
        if (sent != vrel_crc16_modbus(request, length)) {
            log(line + " with a bad CRC -> errd");
            instrument_.note_bad_crc();
            answer(bytes_of("errd"), {}, Fault::none);
            reset();
            return;
        }
    }

    // Looked up after the CRC check, so a damaged request gets errd whatever fault is set.
    const Fault fault = faults_.for_code(text_of(code));
    switch (fault) {
        case Fault::errv:
        case Fault::errd:
            log(line + " -> injected " + fault_name(fault));
            // The fault's name is also the four-letter code sent; the instrument never sees the
            // request.
            answer(bytes_of(fault_name(fault)), {}, Fault::none);
            break;
        case Fault::lost:
            deaf_to_sync_ = true;
            [[fallthrough]];
        case Fault::silent:
            log(line + " -> injected " + fault_name(fault) + ", no answer");
            break;
        default: {
            const Answer result = instrument_.handle(command, request);
            if (!result.accepted) {
                log(line + " -> values rejected, errv");
                answer(bytes_of("errv"), {}, Fault::none);
                break;
            }
            log(line + " -> " + tools::counted(result.payload.size(), "byte") +
                (fault == Fault::none ? "" : std::string(", injected ") + fault_name(fault)));
            answer(code, result.payload, fault);
        }
    }
    reset();
}

void Framer::answer(const std::vector<uint8_t>& code, const std::vector<uint8_t>& payload,
                    Fault fault) {
    std::vector<uint8_t> head;
    if (fault == Fault::zeros) head.assign(kLeadingZeros, 0);
    if (fault == Fault::foreign) {
        const char* other = std::memcmp(code.data(), "gsts", kCodeLength) == 0 ? "ginf" : "gsts";
        head.insert(head.end(), other, other + kCodeLength);
    } else {
        head.insert(head.end(), code.begin(), code.end());
    }

    Reply reply;
    reply.pieces.push_back(std::move(head));
    // Without a payload there is no CRC either, so badcrc changes nothing in such an answer.
    if (!payload.empty()) {
        uint16_t crc = vrel_crc16_modbus(payload.data(), payload.size());
        if (fault == Fault::badcrc) crc ^= 0xFFFF;
        reply.pieces.push_back(payload);
        reply.pieces.push_back({static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8)});
    }

    if (fault == Fault::join || fault == Fault::split) {
        std::vector<uint8_t> all;
        for (const auto& piece : reply.pieces) all.insert(all.end(), piece.begin(), piece.end());
        reply.pieces.clear();
        if (fault == Fault::join) {
            reply.pieces.push_back(std::move(all));
        } else {
            // A 10-byte payload gives 4 + 10 + 2 = 16 paced pieces.
            for (uint8_t byte : all) reply.pieces.push_back({byte});
            reply.paced = true;
        }
    }
    replies_.push_back(std::move(reply));
}

void Framer::log(const std::string& line) const {
    if (logger_) logger_(line);
}

}  // namespace sim
