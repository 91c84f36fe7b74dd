/*
 * Converts a device identity between the class, the C structure and text, and compares identities
 * field by field.
 */
#include "dev_id.h"

#include <cstdio>

static_assert(sizeof(DevId) == 12, "DevId must keep the 12-byte layout of korvex_device_t");
static_assert(sizeof(korvex_device_t) == 12, "korvex_device_t must be 12 bytes");

DevId::DevId(unsigned int id, unsigned short PID, unsigned short VID, unsigned int reserve)
    : _reserve(reserve), _VID(VID), _PID(PID), _id(id) {}

DevId::DevId(const korvex_device_t& dev)
    : _reserve(dev.reserve), _VID(dev.VID), _PID(dev.PID), _id(dev.id) {}

korvex_device_t DevId::to_korvex_device_t() const {
    korvex_device_t dev;
    dev.reserve = _reserve;
    dev.VID = _VID;
    dev.PID = _PID;
    dev.id = _id;
    return dev;
}

std::string DevId::to_string_16hdigs() const {
    // 4 + 4 + 8 digits and the terminating NUL make 17.
    char text[17];
    std::snprintf(text, sizeof text, "%04X%04X%08X", static_cast<unsigned>(_VID),
                  static_cast<unsigned>(_PID), _id);
    return text;
}

// Here reserve counts although to_string_16hdigs leaves it out, so two unequal identities can give
// the same text.
bool DevId::operator==(const DevId& other) const {
    return _reserve == other._reserve && _VID == other._VID && _PID == other._PID &&
           _id == other._id;
}
