/*
 * Picks the operation table of a device type by array index.
 */
#include "vrel/kind.h"

#include "vrel/ovra/ovra.h"
#include "vrel/serial/serial.h"
#include "vrel/udp/udp.h"

const vrel_kind_ops* vrel_kind_of(vrel_device_type type) {
    // Indexed by the kind's value.
    static const vrel_kind_ops* const kinds[] = {&vrel_serial_kind, &vrel_ovra_kind,
                                                 &vrel_udp_kind};
    // A reordered enum would otherwise hand out another kind's table unnoticed; this stops the
    // build instead.
    static_assert(VREL_DEVICE_TYPE_SERIAL == 0 && VREL_DEVICE_TYPE_OVRA == 1 &&
                      VREL_DEVICE_TYPE_UDP == 2 && VREL_DEVICE_TYPE_UNKNOWN == 3,
                  "the table follows the kinds' values");
    // Values outside 0 to 2 give null instead of an index past the array.
    return type >= 0 && type < VREL_DEVICE_TYPE_UNKNOWN ? kinds[type] : nullptr;
}
