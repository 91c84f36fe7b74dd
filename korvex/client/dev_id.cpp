#include "dev_id.h"

static_assert(sizeof(DevId) == 12, "DevId must keep the 12-byte layout of korvex_device_t");
static_assert(sizeof(korvex_device_t) == 12, "korvex_device_t must be 12 bytes");

DevId::DevId(unsigned int id, unsigned short PID, unsigned short VID, unsigned int reserve)
    : reserve_(reserve), vid_(VID), pid_(PID), id_(id) {}

DevId::DevId(const korvex_device_t& dev)
    : reserve_(dev.reserve), vid_(dev.VID), pid_(dev.PID), id_(dev.id) {}

korvex_device_t DevId::to_korvex_device_t() const {
    korvex_device_t dev;
    dev.reserve = reserve_;
    dev.VID = vid_;
    dev.PID = pid_;
    dev.id = id_;
    return dev;
}

bool DevId::operator==(const DevId& other) const {
    return reserve_ == other.reserve_ && vid_ == other.vid_ && pid_ == other.pid_ &&
           id_ == other.id_;
}
