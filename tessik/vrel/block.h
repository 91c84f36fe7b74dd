// A run of bytes that a port writes as one unit: one datagram over UDP.
#ifndef VREL_BLOCK_H
#define VREL_BLOCK_H

#include <stddef.h>
#include <stdint.h>

typedef struct vrel_block {
    const uint8_t* bytes;
    size_t count;
} vrel_block_t;

#endif
