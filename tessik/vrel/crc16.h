// CRC-16/MODBUS of a device payload, shared with the instrument simulator.
#ifndef VREL_CRC16_H
#define VREL_CRC16_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Register starts at 0xFFFF, reflected polynomial 0xA001, no final xor. The wire carries
// the result low byte first.
uint16_t vrel_crc16_modbus(const uint8_t* data, size_t length);

#ifdef __cplusplus
}
#endif

#endif
