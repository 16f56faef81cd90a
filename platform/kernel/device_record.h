#pragma once
// Kernel-side record of a device object made by IoCreateDevice: what must be gone before it may be deleted.

#include <atomic>
#include <string>

#include "platform/kernel/driver_object.h"

namespace kernel {

struct DeviceRecord {
    DEVICE_OBJECT object;
    std::wstring name;
    std::atomic<int> openFiles{0};
    std::atomic<int> queuedWorkItems{0};
    bool deleted = false;
};

// Counts kept on devices made by IoCreateDevice; other device objects are not counted.
void AddOpenFile(PDEVICE_OBJECT device, int delta);
void AddQueuedWorkItem(PDEVICE_OBJECT device, int delta);
std::int64_t LiveFiles();

}  // namespace kernel
