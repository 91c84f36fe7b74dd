#include "vrel/framing.h"

#include <cassert>
#include <cstring>

#include "vrel/clock.h"
#include "vrel/crc16.h"
#include "vrel/vrel.h"
#include "zf_log.h"

namespace {

constexpr size_t kCodeLength = 4;

// After a failed write or read: the flush decides whether the port has gone away.
int flush_then(const vrel_port_t* port, int otherwise) {
    return port->ops->flush(port->port) == VREL_NO_DEVICE ? VREL_NO_DEVICE : otherwise;
}

int command_port_send(const vrel_port_t* port, const uint8_t* bytes, size_t count) {
    size_t done = 0;
    while (done < count) {
        size_t taken = count - done;
        int result = port->ops->write(port->port, bytes + done, &taken);
        if (result == VREL_NO_DEVICE) return result;
        if (result != VREL_OK) return flush_then(port, VREL_ERROR);
        if (taken == 0) {
            // kept: peers and users match this text
            ZF_LOGD("no more uint8_ts (%d left)... ", static_cast<int>(count - done));
            return flush_then(port, VREL_TIMEOUT);
        }
        done += taken;
    }
    return VREL_OK;
}

// The parts of one request: each its own unit of the port (its own datagram over UDP).
int send_blocks(const vrel_port_t* port, const vrel_block_t* blocks, size_t count) {
    if (port->ops->write_blocks == nullptr) {
        for (size_t i = 0; i < count; ++i) {
            int result = command_port_send(port, blocks[i].bytes, blocks[i].count);
            if (result != VREL_OK) return result;
        }
        return VREL_OK;
    }
    int result = port->ops->write_blocks(port->port, blocks, count);
    if (result == VREL_OK || result == VREL_NO_DEVICE) return result;
    return flush_then(port, VREL_ERROR);
}

int64_t now_ms() {
    return vrel_clock()->now_ms();
}

// Reads exactly count bytes. A deadline of 0 sets none; past it a read that leaves bytes
// missing counts as silence, so a device dribbling bytes cannot stretch a receive.
int command_port_receive(const vrel_port_t* port, uint8_t* bytes, size_t count,
                         int64_t deadline = 0) {
    size_t done = 0;
    while (done < count) {
        size_t got = count - done;
        int result = port->ops->read(port->port, bytes + done, &got);
        if (result == VREL_NO_DEVICE || result == VREL_TIMEOUT) return result;
        if (result != VREL_OK) return flush_then(port, VREL_ERROR);
        done += got;
        if (got == 0 || (done < count && deadline != 0 && now_ms() >= deadline)) {
            // kept: peers and users match this text
            ZF_LOGD("no more uint8_ts (%d left)... ", static_cast<int>(count - done));
            return flush_then(port, VREL_TIMEOUT);
        }
    }
    ZF_LOGD_MEM(bytes, count, "response ");
    return VREL_OK;
}

// Once the budget is spent: the resynchronisation tells a slow device from a lost one.
int give_up(const vrel_port_t* port) {
    ZF_LOGE("receive: receive finally timed out");
    if (zerosync(port) != 0) {
        ZF_LOGE("%s", port->ops->zerosync_failed_message);
        return VREL_NO_DEVICE;
    }
    return VREL_TIMEOUT;
}

// Reads count bytes of the answer within this receive's own budget, counted from its start.
int receive(const vrel_port_t* port, uint8_t* bytes, size_t count) {
    const int64_t start = now_ms();
    const int64_t deadline = start + VREL_RECEIVE_BUDGET_MS;
    for (;;) {
        int result = command_port_receive(port, bytes, count, deadline);
        if (result != VREL_TIMEOUT) return result;
        const int64_t passed = now_ms() - start;
        ZF_LOGI("receive: receive timed out, requesting data from buffer one more time");
        if (passed < VREL_RECEIVE_MIN_WAIT_MS) {
            ZF_LOGI("receive: timed out too fast, wait a little");
            vrel_clock()->sleep_ms(VREL_RECEIVE_MIN_WAIT_MS);
        }
        ZF_LOGI("receive: passed %d msec, needed at least %d msec", static_cast<int>(passed),
                VREL_RECEIVE_BUDGET_MS);
        if (passed >= VREL_RECEIVE_BUDGET_MS) return give_up(port);
    }
}

bool send_synchronization_zeroes(const vrel_port_t* port) {
    static const uint8_t zeroes[VREL_SYNC_ZEROES] = {0};
    ZF_LOGI("zerosync: sending sync zeroes");
    if (command_port_send(port, zeroes, sizeof zeroes) != VREL_OK) {
        ZF_LOGE("zerosync: command_port_send sync failed");
        return false;
    }
    for (int i = 0; i < VREL_SYNC_ZEROES; ++i) {
        uint8_t byte = 0xFF;
        if (command_port_receive(port, &byte, 1) != VREL_OK) {
            // kept: peers and users match this text
            ZF_LOGE("zerosync: command_port_receive can't get uint8_ts");
            return false;
        }
        if (byte == 0) {
            ZF_LOGI("zerosync: got a zero, done");
            return true;
        }
    }
    return false;
}

// A rejected answer leaves the stream out of step.
int resync_and_fail(const vrel_port_t* port) {
    zerosync(port);
    port->ops->flush(port->port);
    return VREL_ERROR;
}

// Skips leading zero bytes and reads the 4-byte answer code. The zero bytes have a budget
// of their own for all of them together, so a device that trickles nothing but zeroes,
// each within a receive's budget, cannot hold the device, and its lock, for ever.
int receive_answer_code(const vrel_port_t* port, uint8_t* code) {
    const int64_t zeroes_deadline = now_ms() + VREL_ZEROES_BUDGET_MS;
    for (;;) {
        int result = receive(port, code, 1);
        if (result != VREL_OK) return result;
        if (code[0] != 0) break;
        if (now_ms() >= zeroes_deadline) return give_up(port);
    }
    return receive(port, code + 1, kCodeLength - 1);
}

}  // namespace

uint16_t get_crc(const uint8_t* bytes, size_t count) {
    return vrel_crc16_modbus(bytes, count);
}

int zerosync(const vrel_port_t* port) {
    ZF_LOGI("zerosync: started");
    for (int attempt = 0; attempt < VREL_SYNC_ATTEMPTS; ++attempt) {
        if (send_synchronization_zeroes(port)) {
            ZF_LOGI("zerosync: completed");
            return 0;
        }
    }
    ZF_LOGE("zerosync: synchronization attempts failed, device is lost");
    return 1;
}

int vrel_framing_send_request(const vrel_port_t* port, const uint8_t* request_name,
                              const uint8_t* request, uint8_t request_length, uint8_t* response,
                              uint8_t response_length) {
    assert(port != NULL);
    bool missing = false;
    if (request_length != 0 && request == nullptr) {
        ZF_LOGE("can't read from an empty buffer");
        missing = true;
    }
    if (response_length != 0 && response == nullptr) {
        ZF_LOGE("can't write to empty buffer");
        missing = true;
    }
    if (missing) return VREL_ERROR;

    const uint16_t request_crc = request_length != 0 ? get_crc(request, request_length) : 0;
    const uint8_t request_crc_bytes[2] = {static_cast<uint8_t>(request_crc & 0xFF),
                                          static_cast<uint8_t>(request_crc >> 8)};
    const vrel_block_t parts[] = {{request_name, kCodeLength},
                                  {request, request_length},
                                  {request_crc_bytes, sizeof request_crc_bytes}};
    int result = send_blocks(port, parts, request_length != 0 ? 3 : 1);
    if (result != VREL_OK) return result;

    uint8_t code[kCodeLength];
    result = receive_answer_code(port, code);
    if (result != VREL_OK) return result;
    if (std::memcmp(code, "errv", kCodeLength) == 0) {
        ZF_LOGW("Response 'errv' received");
        port->ops->flush(port->port);
        return VREL_VALUE_ERROR;
    }
    if (std::memcmp(code, "errd", kCodeLength) == 0) {
        ZF_LOGW("Response 'errd' received");
        return resync_and_fail(port);
    }
    if (std::memcmp(code, request_name, kCodeLength) != 0) return resync_and_fail(port);
    if (response_length == 0) return VREL_OK;

    // The caller's buffer is written only once the answer has proved sound.
    uint8_t payload[UINT8_MAX];
    uint8_t crc_bytes[2];
    result = receive(port, payload, response_length);
    if (result == VREL_OK) result = receive(port, crc_bytes, sizeof crc_bytes);
    if (result != VREL_OK) return result;
    uint16_t received = static_cast<uint16_t>(crc_bytes[0] | (crc_bytes[1] << 8));
    if (get_crc(payload, response_length) != received) {
        ZF_LOGE("response CRC mismatch");
        return resync_and_fail(port);
    }
    std::memcpy(response, payload, response_length);
    return VREL_OK;
}
