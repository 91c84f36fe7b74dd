// The devices a server offers, fixed at start, in the order of enumeration.
#ifndef OVRA_SERVER_DEVICE_TABLE_H
#define OVRA_SERVER_DEVICE_TABLE_H

#include "dev_id.h"
#include "device.h"
#include "settings.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ovra {

struct DeviceEntry {
    DevId id;
    std::string label;  // the URI, or "simulated"
    std::unique_ptr<Device> device;
};

class DeviceTable {
public:
    // Simulated instruments report model.
    DeviceTable(const std::vector<OfferedDevice>& offered, const sim::Model& model);

    size_t size() const { return entries_.size(); }
    DeviceEntry& at(size_t index) { return entries_.at(index); }
    std::vector<DevId> ids() const;

    // Versions 1 and 2 name a device by its number alone: the first with that id().
    std::optional<size_t> find_number(unsigned int number) const;
    std::optional<size_t> find_identity(const DevId& id) const;

private:
    std::vector<DeviceEntry> entries_;
};

}  // namespace ovra

#endif
