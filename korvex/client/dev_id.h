// Identity of one device behind a device server.
#ifndef KORVEX_CLIENT_DEV_ID_H
#define KORVEX_CLIENT_DEV_ID_H

#include "korvex.h"

class DevId {
public:
    DevId() = default;
    // The argument order is the reverse of the field order.
    DevId(unsigned int id, unsigned short PID, unsigned short VID, unsigned int reserve);
    DevId(const DevId&) = default;
    DevId& operator=(const DevId&) = default;
    DevId(const korvex_device_t& dev);

    unsigned int id() const { return id_; }
    unsigned short PID() const { return pid_; }
    unsigned short VID() const { return vid_; }
    unsigned int reserve() const { return reserve_; }

    korvex_device_t to_korvex_device_t() const;

    bool operator==(const DevId& other) const;

private:
    // Same order and widths as korvex_device_t.
    unsigned int reserve_ = 0;
    unsigned short vid_ = 0;
    unsigned short pid_ = 0;
    unsigned int id_ = 0;
};

#endif
