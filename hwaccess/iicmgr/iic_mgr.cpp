/*
 * Manages a fixed set of device slots, each pairing a loaded I2C library with a named mutex that
 * reserves the device across processes. Open takes the mutex before it loads the library, and
 * Close gives it up only after the library is gone. Other commands go straight to the slot's
 * library and need an open slot.
 */
#include "hwaccess/iicmgr/iic_mgr.h"

#include <cstdio>
#include <cstring>

namespace iicmgr {

// Equal ids, row and sub-index give equal names, which is what makes two openers collide. Vendor
// 0x1C5E, device 0x2020, row 1 and zeros elsewhere end in _1c5e_2020_0000_0000_00_01_00.
void FormatDeviceMutexName(const IicDeviceDesc& desc, char (&name)[kMutexNameSize]) {
    const NuvraPciIds& ids = desc.pciIds;
    std::snprintf(name, sizeof name, "%s_%04x_%04x_%04x_%04x_%02x_%02d_%02d", kIicDeviceMutexPrefix,
                  static_cast<unsigned>(ids.vendorId), static_cast<unsigned>(ids.deviceId),
                  static_cast<unsigned>(ids.subsystemVendorId), static_cast<unsigned>(ids.subsystemDeviceId),
                  static_cast<unsigned>(ids.revision), desc.rowInstance, desc.subIndex);
}

CIICMgr::CIICMgr(IUnknown* outer) : CQNObject(outer), comInitialized_(SUCCEEDED(CoInitialize(nullptr))) {}

CIICMgr::~CIICMgr() {
    for (IicSlot& slot : slots_) {
        if (slot.open) {
            Close(slot, nullptr);
        }
    }
    // Balances the constructor's CoInitialize, and only after the slots have let go of their
    // libraries.
    if (comInitialized_) {
        CoUninitialize();
    }
}

HRESULT CIICMgr::DoCommand(int device, unsigned command, NuvraParamBlock* params, HRESULT* result) {
    // The cast turns a negative number into a huge one (-1 becomes 4294967295), so one comparison
    // covers both ends.
    if (static_cast<unsigned>(device) >= static_cast<unsigned>(kIicMaxDevices)) {
        return E_INVALIDARG;
    }
    if (!result) {
        return E_POINTER;
    }
    IicSlot& slot = slots_[device];
    switch (command) {
        case IIC_CMD_OPEN:
            *result = Open(slot, params);
            return S_OK;
        case IIC_CMD_CLOSE:
            *result = Close(slot, params);
            return S_OK;
        default:
            if (!slot.open) {
                // The caller's result is left untouched here; only the return value tells of the
                // closed slot.
                return E_FAIL;
            }
            return slot.dll->DoCommand(command, params, result);
    }
}

HRESULT CIICMgr::Open(IicSlot& slot, NuvraParamBlock* params) {
    if (!params || !params->p[0] || !params->p[1]) {
        return E_POINTER;
    }
    if (slot.open) {
        return E_FAIL;  // the slot keeps its device, name and handle
    }
    IicDeviceDesc desc;
    std::memcpy(&desc, params->p[0], sizeof desc);
    char name[kMutexNameSize];
    FormatDeviceMutexName(desc, name);
    // Made and tested in one step: of two processes opening the device at once, exactly one makes it.
    HANDLE mutex = CreateMutexA(nullptr, FALSE, name);
    if (!mutex) {
        return E_FAIL;
    }
    // Has to be read before another call can change the last error. The handle is valid in this
    // case too and must be closed, or it would keep the name in use.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return E_FAIL;
    }
    auto dll = std::make_unique<CIICDll>();
    HRESULT hr = dll->Open(kIicLibraryName);
    HRESULT opened = E_FAIL;
    if (SUCCEEDED(hr)) {
        hr = dll->DoCommand(IIC_CMD_OPEN, params, &opened);
    }
    if (SUCCEEDED(hr) && FAILED(opened)) {
        hr = opened;
    }
    if (FAILED(hr)) {
        dll.reset();  // unloads
        CloseHandle(mutex);
        return hr;
    }
    // The slot is filled only after every step has succeeded, so a failed open leaves it closed
    // and ready for another try.
    slot.dll = std::move(dll);
    slot.mutex = mutex;
    std::memcpy(slot.mutexName, name, sizeof name);
    slot.open = true;
    return opened;
}

HRESULT CIICMgr::Close(IicSlot& slot, NuvraParamBlock* params) {
    if (!slot.open) {
        return S_OK;
    }
    NuvraParamBlock empty{};
    HRESULT closed = S_OK;  // the library's own answer is not reported
    if (const HRESULT hr = slot.dll->DoCommand(IIC_CMD_CLOSE, params ? params : &empty, &closed);
        FAILED(hr)) {
        return hr;
    }
    // A failure here or above leaves the slot open with its mutex still held, so the device stays
    // reserved.
    if (const HRESULT hr = slot.dll->Close(); FAILED(hr)) {
        return hr;
    }
    slot.dll.reset();
    slot.open = false;
    CloseHandle(slot.mutex);
    slot.mutex = nullptr;
    std::memset(slot.mutexName, 0, sizeof slot.mutexName);
    return S_OK;
}

}  // namespace iicmgr
