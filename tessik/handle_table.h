// The handles of open devices: drawn at random, unique among open devices.
#ifndef TESSIK_HANDLE_TABLE_H
#define TESSIK_HANDLE_TABLE_H

#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>

#include "vrel/vrel.h"

namespace tessik {

class HandleTable {
    struct Slot {
        vrel_device_t* device;
        int users = 0;       // calls holding a Use, guarded by the table's mutex
        bool taken = false;  // a take waits for the users to leave, likewise
    };

public:
    using Draw = int (*)();

    // Keeps a device from being taken for destruction while a call runs on it.
    class Use {
    public:
        Use() = default;
        Use(HandleTable* table, std::shared_ptr<Slot> slot)
            : table_(table), slot_(std::move(slot)) {}
        Use(Use&& other) noexcept = default;
        Use& operator=(Use&&) = delete;
        ~Use();
        vrel_device_t* device() const { return slot_ ? slot_->device : nullptr; }

    private:
        HandleTable* table_ = nullptr;
        std::shared_ptr<Slot> slot_;
    };

    // Handles come from draw and lie in 0 to max_handle.
    HandleTable(Draw draw, int max_handle) : draw_(draw), max_handle_(max_handle) {}

    // A new handle for device, or -1 when every handle is in use.
    int insert(vrel_device_t* device);
    // The device of handle, held for one call; its device() is null when it is not open.
    Use find(int handle);
    // Removes handle, waits until no call uses its device and returns the device, or null
    // when it is not open.
    vrel_device_t* take(int handle);

private:
    std::mutex mutex_;
    std::condition_variable released_;
    std::map<int, std::shared_ptr<Slot>> impl_by_handle_;
    Draw draw_;
    int max_handle_;
};

// The library's one table, drawing handles with rand.
HandleTable& handle_table();

}  // namespace tessik

#endif
