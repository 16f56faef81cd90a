#include "hwaccess/mgr/nuvra_mgr.h"

#include <cstring>
#include <utility>

namespace nuvramgr {
namespace {

// p[0] of a manager command, or null when the block or the slot is missing.
template <typename T>
T* FirstSlot(const NuvraParamBlock* params) {
    return params ? static_cast<T*>(params->p[0]) : nullptr;
}

}  // namespace

CNuvraMgr::CNuvraMgr(IUnknown* outer, DeviceWalk walk)
    : CQNObject(outer),
      comInitialized_(SUCCEEDED(CoInitialize(nullptr))),
      walk_(std::move(walk)),
      table_(std::make_unique<NuvraDeviceTable>()) {}

CNuvraMgr::~CNuvraMgr() {
    DiscardAll();
    if (comInitialized_) {
        CoUninitialize();
    }
}

HRESULT CNuvraMgr::DoCommand(int device, unsigned command, NuvraParamBlock* params, HRESULT* result) {
    if (!result) {
        return E_POINTER;
    }
    switch (command) {
        case NUVRA_CMD_MGR_INIT_TABLE:
            *result = InitTable(params);
            return S_OK;
        case NUVRA_CMD_MGR_ENUMERATE:
            *result = Enumerate(params);
            return S_OK;
        case NUVRA_CMD_MGR_GET_DEVICE_INFO:
            *result = GetDeviceInfo(device, params);
            return S_OK;
        case NUVRA_CMD_MGR_OPEN_DEVICE:
            *result = OpenDevice(device);
            return S_OK;
        case NUVRA_CMD_MGR_CLOSE_DEVICE:
            *result = CloseDevice(device);
            return S_OK;
        default:
            return Forward(device, command, params, result);
    }
}

HRESULT CNuvraMgr::InitTable(const NuvraParamBlock* params) {
    auto* table = FirstSlot<NuvraDeviceTable>(params);
    if (!table) {
        return E_POINTER;
    }
    std::memset(table, 0, sizeof(*table));
    return S_OK;
}

HRESULT CNuvraMgr::Enumerate(const NuvraParamBlock* params) {
    auto* table = FirstSlot<NuvraDeviceTable>(params);
    if (!table) {
        return E_POINTER;
    }
    if (enumerated_) {
        DiscardAll();
    }
    int found = 0;
    if (const HRESULT hr = walk_(*table, slots_, &found); FAILED(hr)) {
        return hr;
    }
    if (found < 0 || found > kNuvraMaxDevices) {
        DiscardAll();
        return E_UNEXPECTED;
    }
    table->presentCount = found;
    std::memcpy(table_.get(), table, sizeof(*table));
    enumerated_ = true;
    return S_OK;
}

HRESULT CNuvraMgr::GetDeviceInfo(int device, const NuvraParamBlock* params) const {
    auto* info = FirstSlot<NuvraDeviceInfo>(params);
    if (!info) {
        return E_POINTER;
    }
    if (const HRESULT hr = CheckDevice(device); FAILED(hr)) {
        return hr;
    }
    std::memcpy(info, &slots_[device].info, sizeof(*info));
    return S_OK;
}

HRESULT CNuvraMgr::OpenDevice(int device) {
    if (const HRESULT hr = CheckDevice(device); FAILED(hr)) {
        return hr;
    }
    return E_NOTIMPL;  // no adapter library can be bound yet
}

HRESULT CNuvraMgr::CloseDevice(int device) {
    if (const HRESULT hr = CheckDevice(device); FAILED(hr)) {
        return hr;
    }
    return E_FAIL;  // a slot never opened has no library loaded
}

HRESULT CNuvraMgr::Forward(int device, unsigned, NuvraParamBlock*, HRESULT*) {
    if (const HRESULT hr = CheckDevice(device); FAILED(hr)) {
        return hr;
    }
    // Only an open slot reaches its adapter library; none can be opened yet.
    return E_FAIL;
}

HRESULT CNuvraMgr::CheckDevice(int device) const {
    if (!enumerated_) {
        return E_FAIL;
    }
    if (static_cast<unsigned>(device) >= static_cast<unsigned>(table_->presentCount)) {
        return E_INVALIDARG;
    }
    return S_OK;
}

void CNuvraMgr::DiscardAll() {
    for (DeviceSlot& slot : slots_) {
        slot = DeviceSlot{};
    }
    enumerated_ = false;
    std::memset(table_.get(), 0, sizeof(*table_));
}

}  // namespace nuvramgr
