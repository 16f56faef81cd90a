#include "hwaccess/mgr/device_slot.h"

namespace nuvramgr {

HRESULT FindNoDevices(NuvraDeviceTable&, DeviceSlots&, int* found) {
    *found = 0;
    return S_OK;
}

}  // namespace nuvramgr
