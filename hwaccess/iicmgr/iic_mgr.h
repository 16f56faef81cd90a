#pragma once
// CIICMgr: the I2C manager object. For each of 32 devices it holds the device's I2C in this process (a named
// mutex per device, made and tested in one step), loads the I2C library for it and forwards the device's
// commands to it. No lock of its own: one client thread at a time.

#include <array>
#include <memory>

#include "hwaccess/iicmgr/iic_dll.h"
#include "hwaccess/iicmgr/interface/iic_mgr.h"
#include "hwaccess/mgr/framework/qn_unknown.h"

namespace iicmgr {

inline constexpr std::size_t kMutexNameSize = 100;

struct IicSlot {
    std::unique_ptr<CIICDll> dll;
    HANDLE mutex = nullptr;
    char mutexName[kMutexNameSize] = {};
    bool open = false;
};

class CIICMgr final : public qnserver::CQNObject<IIICMgr> {
  public:
    explicit CIICMgr(IUnknown* outer);
    // Closes every slot still open, as IIC_CMD_CLOSE does, so the devices' I2C is free again.
    ~CIICMgr() override;

    HRESULT DoCommand(int device, unsigned command, NuvraParamBlock* params, HRESULT* result) override;

  private:
    HRESULT Open(IicSlot& slot, NuvraParamBlock* params);
    HRESULT Close(IicSlot& slot, NuvraParamBlock* params);

    bool comInitialized_;
    std::array<IicSlot, kIicMaxDevices> slots_{};
};

// The per-device mutex name: prefix, the five ids in hex, row instance and sub-index.
void FormatDeviceMutexName(const IicDeviceDesc& desc, char (&name)[kMutexNameSize]);

}  // namespace iicmgr
