/*
 * Builds one Device for each offered entry and keeps it beside its id and label. No method adds or
 * removes entries afterwards, so an index returned by either search stays valid for at() as long
 * as the table lives.
 */
#include "device_table.h"

#include "simulated_device.h"
#include "vrel_device.h"

namespace ovra {

DeviceTable::DeviceTable(const std::vector<OfferedDevice>& offered, const sim::Model& model) {
    for (const OfferedDevice& device : offered) {
        // Each simulated instrument gets an object of its own, built from the same model.
        if (device.simulated())
            entries_.push_back({device.id, "simulated", std::make_unique<SimulatedDevice>(model)});
        else
            entries_.push_back({device.id, device.uri, std::make_unique<VrelDevice>(device.uri)});
    }
}

std::vector<DevId> DeviceTable::ids() const {
    std::vector<DevId> ids;
    for (const DeviceEntry& entry : entries_) ids.push_back(entry.id);
    return ids;
}

std::optional<size_t> DeviceTable::find_number(unsigned int number) const {
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].id.id() == number) return i;
    return std::nullopt;
}

std::optional<size_t> DeviceTable::find_identity(const DevId& id) const {
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].id == id) return i;
    return std::nullopt;
}

}  // namespace ovra
