#pragma once
// The manager's device slots and the walk that fills them from the caller's device table.

#include <array>
#include <functional>

#include "hwaccess/mgr/interface/nuvra_mgr.h"

namespace nuvramgr {

struct DeviceSlot {
    NuvraDeviceInfo info{};
    const NuvraDeviceTableRow* row = nullptr;
    char mediaInstanceId[kNuvraIdTextSize]{};
};
using DeviceSlots = std::array<DeviceSlot, kNuvraMaxDevices>;

// Finds the devices the caller's table describes: fills slots from the first (slot i with deviceKey i),
// may write the table's per-row counters, and answers how many slots it filled in `found`.
using DeviceWalk = std::function<HRESULT(NuvraDeviceTable& table, DeviceSlots& slots, int* found)>;

// The walk of a manager with no device source bound: it finds nothing.
HRESULT FindNoDevices(NuvraDeviceTable& table, DeviceSlots& slots, int* found);

}  // namespace nuvramgr
