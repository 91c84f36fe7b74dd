// The handles of open devices: drawn at random, unique among open devices.
#ifndef TESSIK_HANDLE_TABLE_H
#define TESSIK_HANDLE_TABLE_H

#include <cstddef>
#include <map>
#include <mutex>

#include "vrel/vrel.h"

namespace tessik {

class HandleTable {
public:
    using Draw = int (*)();

    // Handles come from draw and lie in 0 to max_handle.
    HandleTable(Draw draw, int max_handle) : draw_(draw), max_handle_(max_handle) {}

    // A new handle for device, or -1 when every handle is in use.
    int insert(vrel_device_t* device);
    // The device of handle, or null when it is not open.
    vrel_device_t* find(int handle);
    // Removes handle and returns its device, or null when it is not open.
    vrel_device_t* take(int handle);

private:
    std::mutex mutex_;
    std::map<int, vrel_device_t*> impl_by_handle_;
    Draw draw_;
    int max_handle_;
};

// The library's one table, drawing handles with rand.
HandleTable& handle_table();

}  // namespace tessik

#endif
