// The bridge device kind: exchanges travel through the bridge library to a network
// device server. Not wired yet: creation always fails.
#ifndef VREL_OVRA_OVRA_H
#define VREL_OVRA_OVRA_H

#include "vrel/kind.h"

extern const vrel_kind_ops vrel_ovra_kind;

#endif
