// Identity of one device behind a device server.
#ifndef KORVEX_CLIENT_DEV_ID_H
#define KORVEX_CLIENT_DEV_ID_H

#include <string>

#include "korvex.h"

class DevId {
public:
    DevId() = default;
    // The argument order is the reverse of the field order.
    DevId(unsigned int id, unsigned short PID, unsigned short VID, unsigned int reserve);
    DevId(const DevId&) = default;
    DevId& operator=(const DevId&) = default;
    DevId(const korvex_device_t& dev);

    unsigned int id() const { return _id; }
    unsigned short PID() const { return _PID; }
    unsigned short VID() const { return _VID; }
    unsigned int reserve() const { return _reserve; }

    korvex_device_t to_korvex_device_t() const;
    // VID, PID and id as "%04X%04X%08X"; reserve is not part of it.
    std::string to_string_16hdigs() const;

    bool operator==(const DevId& other) const;
    bool operator!=(const DevId& other) const { return !(*this == other); }

private:
    // Same order and widths as korvex_device_t.
    unsigned int _reserve = 0;
    unsigned short _VID = 0;
    unsigned short _PID = 0;
    unsigned int _id = 0;
};

#endif
