/*
 * Supplies the walk that reports a complete enumeration with no devices, and builds the mutex name
 * that identifies one position of one device.
 */
#include "hwaccess/mgr/device_slot.h"

#include <cstdio>

namespace nuvramgr {

WalkResult FindNoDevices(NuvraDeviceTable&, DeviceSlots&) {
    return {S_OK, 0, true};
}

// Row instance 1, sub-index 0 and revision 3 end the name in "_03_01_00". Primary and secondary
// slots of one position get the same name, as isSecondary is not part of it.
void FormatMutexName(const NuvraDeviceInfo& info, char (&name)[kMutexNameSize]) {
    const NuvraPciIds& ids = info.pciIds;
    std::snprintf(name, sizeof name, "%s_%04x_%04x_%04x_%04x_%02x_%02d_%02d",
                  "qnNuvraMgr_Mutex_RunOneCopy_Global", static_cast<unsigned>(ids.vendorId),
                  static_cast<unsigned>(ids.deviceId), static_cast<unsigned>(ids.subsystemVendorId),
                  static_cast<unsigned>(ids.subsystemDeviceId), static_cast<unsigned>(ids.revision),
                  info.rowInstance, info.subIndex);
}

}  // namespace nuvramgr
