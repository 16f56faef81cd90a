#pragma once
// The manager's device slots and the walk that fills them from the caller's device table.

#include <array>
#include <functional>
#include <memory>

#include "hwaccess/mgr/interface/nuvra_mgr.h"
#include "hwaccess/mgr/nuvra_dll.h"

namespace nuvramgr {

inline constexpr std::size_t kMutexNameSize = 100;

struct DeviceSlot {
    NuvraDeviceInfo info{};
    std::unique_ptr<CNuvraDll> dll;  // made on first open
    char mediaInstanceId[kNuvraIdTextSize]{};
    HANDLE mutex = nullptr;  // held while the slot is open
    char mutexName[kMutexNameSize]{};
};
using DeviceSlots = std::array<DeviceSlot, kNuvraMaxDevices>;

struct WalkResult {
    HRESULT answer = S_OK;  // what the enumeration answers
    int found = -1;         // slots filled from the first; -1: the devices could not be listed
    bool complete = false;  // every pass ran: the manager is enumerated
};

// Finds the devices the caller's table describes: fills slots from the first (slot i with deviceKey i) and
// may write the table's per-row counters.
using DeviceWalk = std::function<WalkResult(NuvraDeviceTable& table, DeviceSlots& slots)>;

// The walk of a manager with no device source bound: it finds nothing.
WalkResult FindNoDevices(NuvraDeviceTable& table, DeviceSlots& slots);

// The per-device mutex name: prefix, the five ids in lower-case hex, row instance and sub-index.
void FormatMutexName(const NuvraDeviceInfo& info, char (&name)[kMutexNameSize]);

}  // namespace nuvramgr
