// The bridge device kind: exchanges travel through the bridge library to a network
// device server, which carries the bytes to the device and sends back its result code.
#ifndef VREL_OVRA_OVRA_H
#define VREL_OVRA_OVRA_H

#include "vrel/kind.h"

// Bytes of the device's result code that lead every answer through the bridge.
#define VREL_OVRA_CODE_LENGTH 4

extern const vrel_kind_ops vrel_ovra_kind;

#endif
