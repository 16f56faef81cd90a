#pragma once
// CNuvraMgr: the adapter manager object. It answers its own commands (101 to 105) and forwards every other
// code to the adapter library of the device's slot. No lock of its own: one client thread at a time.

#include <memory>

#include "hwaccess/mgr/device_enumeration.h"
#include "hwaccess/mgr/device_slot.h"
#include "hwaccess/mgr/framework/qn_unknown.h"
#include "hwaccess/mgr/interface/nuvra_mgr.h"

namespace nuvramgr {

class CNuvraMgr final : public qnserver::CQNObject<INuvraMgr> {
  public:
    explicit CNuvraMgr(IUnknown* outer, DeviceWalk walk = EnumerateCaptureDevices);
    ~CNuvraMgr() override;

    HRESULT DoCommand(int device, unsigned command, NuvraParamBlock* params, HRESULT* result) override;

  private:
    HRESULT InitTable(const NuvraParamBlock* params);
    HRESULT Enumerate(const NuvraParamBlock* params);
    HRESULT GetDeviceInfo(int device, const NuvraParamBlock* params) const;
    HRESULT OpenDevice(int device);
    HRESULT CloseDevice(int device);
    HRESULT Forward(int device, unsigned command, NuvraParamBlock* params, HRESULT* result);

    // E_FAIL before enumeration, E_INVALIDARG for an index not below the present count (unsigned, so -1
    // is refused), else S_OK.
    HRESULT CheckDevice(int device) const;
    // The slot's row in the manager's own copy of the table, never the caller's.
    const NuvraDeviceTableRow& RowOf(const DeviceSlot& slot) const;
    HRESULT TakeDeviceMutex(DeviceSlot& slot);
    static void DropDeviceMutex(DeviceSlot& slot);
    HRESULT CloseSlot(DeviceSlot& slot);
    void DiscardAll();

    bool comInitialized_;
    DeviceWalk walk_;
    bool enumerated_ = false;
    std::unique_ptr<NuvraDeviceTable> table_;  // the caller's table as 102 left it
    DeviceSlots slots_{};
};

}  // namespace nuvramgr
