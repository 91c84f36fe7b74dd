// The UDP receive buffer: a 65536-byte ring that turns datagrams back into a stream.
#ifndef VREL_RING_H
#define VREL_RING_H

#include <stddef.h>
#include <stdint.h>

#define VREL_RING_SIZE 65536

typedef struct buffer {
    uint8_t data[VREL_RING_SIZE];
    uint16_t read_pos;  // positions wrap on their own, modulo 65536
    uint16_t write_pos;
} buffer_t;

void buffer_init(buffer_t* buffer);
// Content size; a full ring reads as empty, which the UDP reader never comes near.
size_t buffer_size(const buffer_t* buffer);
// 0, or -1 with nothing changed when count exceeds the free room.
int buffer_push(buffer_t* buffer, const uint8_t* bytes, size_t count);
// Takes at most *count bytes and sets *count to the number taken; always 0.
int buffer_pop(buffer_t* buffer, uint8_t* bytes, size_t* count);
void buffer_clear(buffer_t* buffer);

#endif
