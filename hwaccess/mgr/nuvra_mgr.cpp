/*
 * Finds capture devices, opens the adapter library that belongs to each one and passes client
 * commands on to it. A completed enumeration fills the slots and a private copy of the caller's
 * table, and the other device commands are refused until then. Opening takes a named mutex, loads
 * the library and creates the adapter; closing undoes this in the order destroy, mutex, unload. A
 * new enumeration or the destructor closes whatever is still open.
 */
#include "hwaccess/mgr/nuvra_mgr.h"

#include <cstring>
#include <string>
#include <utility>

namespace nuvramgr {
namespace {

// p[0] of a manager command, or null when the block or the slot is missing.
template <typename T>
T* FirstSlot(const NuvraParamBlock* params) {
    return params ? static_cast<T*>(params->p[0]) : nullptr;
}

NuvraCreateBlock MakeCreateBlock(const NuvraDeviceInfo& info, const NuvraDeviceTableRow& row,
                                 const char (&mediaInstanceId)[kNuvraIdTextSize]) {
    // Value-initialised, so the reserved fields, which are not set below, reach the library as
    // zero.
    NuvraCreateBlock block{};
    block.deviceKey = info.deviceKey;
    block.rowIndex = info.rowIndex;
    block.rowInstance = info.rowInstance;
    block.subIndex = info.subIndex;
    block.pciIds = info.pciIds;
    std::memcpy(block.hardwareId, info.hardwareId, sizeof(block.hardwareId));
    std::memcpy(block.instanceId, info.instanceId, sizeof(block.instanceId));
    block.instanceNumber = info.instanceNumber;
    block.countByFriendlyName = row.countByFriendlyName;
    block.queryDriver = row.queryDriver;
    std::memcpy(block.mediaInstanceId, mediaInstanceId, sizeof(block.mediaInstanceId));
    return block;
}

}  // namespace

// CoInitialize also succeeds with S_FALSE when the thread already has COM, and that call needs its
// own CoUninitialize. A failed call must not be balanced, hence the remembered flag.
CNuvraMgr::CNuvraMgr(IUnknown* outer, DeviceWalk walk)
    : CQNObject(outer),
      comInitialized_(SUCCEEDED(CoInitialize(nullptr))),
      walk_(std::move(walk)),
      table_(std::make_unique<NuvraDeviceTable>()) {}

CNuvraMgr::~CNuvraMgr() {
    // Adapters are destroyed and their libraries unloaded while COM is still initialised for them.
    DiscardAll();
    if (comInitialized_) {
        CoUninitialize();
    }
}

// For the manager's own commands the return value is S_OK even when the command failed, and the
// failure is in *result. A forwarded code that cannot be delivered returns the error and leaves
// *result untouched.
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
    // Slots left by an enumeration that did not complete are dropped too; none of them can be open.
    DiscardAll();
    const WalkResult walk = walk_(*table, slots_);
    // The count becomes the bound for slot indexes, so a value outside 0 to 32 is refused and
    // everything the walk wrote is discarded.
    if (walk.found < 0 || walk.found > kNuvraMaxDevices) {
        DiscardAll();
        return walk.found < 0 ? walk.answer : E_UNEXPECTED;
    }
    // Set before the copy, because CheckDevice takes its bound from the private table.
    table->presentCount = walk.found;
    std::memcpy(table_.get(), table, sizeof(*table));
    // After an incomplete walk the caller still sees the count, but device commands answer E_FAIL
    // until an enumeration completes.
    enumerated_ = walk.complete;
    return walk.answer;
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
    DeviceSlot& slot = slots_[device];
    // Taken before the library is touched. Opening a slot that is already open fails here too,
    // since its own mutex still exists, and the running adapter is left alone.
    if (const HRESULT hr = TakeDeviceMutex(slot); FAILED(hr)) {
        return hr;
    }
    const NuvraDeviceTableRow& row = RowOf(slot);
    // A row without a primary uses the secondary library for all its slots. With both flags set,
    // the slot's isSecondary decides; with hasPrimary 1 and hasSecondary 0, even a slot marked
    // secondary gets the primary library.
    const bool secondary = !row.hasPrimary || (row.hasSecondary && slot.info.isSecondary);
    const auto library = secondary ? qnloader::FieldText(row.secondaryLibrary, sizeof(row.secondaryLibrary))
                                   : qnloader::FieldText(row.primaryLibrary, sizeof(row.primaryLibrary));
    if (!library) {
        DropDeviceMutex(slot);
        return E_INVALIDARG;  // the name runs past its field
    }
    // The wrapper outlives a close or a failed open, so a later open reuses it.
    if (!slot.dll) {
        slot.dll = std::make_unique<CNuvraDll>();
    }
    if (const HRESULT hr = slot.dll->Open(std::string(*library).c_str()); FAILED(hr)) {
        DropDeviceMutex(slot);
        return hr;
    }
    NuvraCreateBlock create = MakeCreateBlock(slot.info, row, slot.mediaInstanceId);
    NuvraParamBlock params{};
    params.p[0] = &create;
    HRESULT created = E_FAIL;
    HRESULT hr = slot.dll->DoCommand(NUVRA_CMD_CREATE, &params, &created);
    // Two failures are possible: the command was not delivered (hr), or the library refused to
    // create the adapter (created). Both must succeed before the slot counts as open.
    if (SUCCEEDED(hr)) {
        hr = created;
    }
    if (FAILED(hr)) {
        DropDeviceMutex(slot);  // the library stays loaded until the slot is closed or discarded
        return hr;
    }
    slot.info.isOpen = 1;
    return S_OK;
}

HRESULT CNuvraMgr::CloseDevice(int device) {
    if (const HRESULT hr = CheckDevice(device); FAILED(hr)) {
        return hr;
    }
    return CloseSlot(slots_[device]);
}

// Also serves a slot whose create was refused: it holds no handle, so destroy answers S_OK without
// reaching the library, and the library is then unloaded. A slot that was never opened has no
// wrapper and gets E_FAIL.
HRESULT CNuvraMgr::CloseSlot(DeviceSlot& slot) {
    if (!slot.dll) {
        return E_FAIL;
    }
    NuvraParamBlock params{};
    HRESULT destroyed = S_OK;
    // Only a failed delivery stops the close. The library's own answer to destroy is not looked
    // at, so a refusal does not keep the device open.
    if (const HRESULT hr = slot.dll->DoCommand(NUVRA_CMD_DESTROY, &params, &destroyed); FAILED(hr)) {
        return hr;
    }
    slot.info.isOpen = 0;
    DropDeviceMutex(slot);
    return slot.dll->Close();
}

HRESULT CNuvraMgr::Forward(int device, unsigned command, NuvraParamBlock* params, HRESULT* result) {
    if (const HRESULT hr = CheckDevice(device); FAILED(hr)) {
        return hr;
    }
    DeviceSlot& slot = slots_[device];
    // A loaded library is not enough: after a refused create it may still be loaded, yet the slot
    // is not open.
    if (!slot.info.isOpen) {
        return E_FAIL;
    }
    return slot.dll->DoCommand(command, params, result);
}

HRESULT CNuvraMgr::TakeDeviceMutex(DeviceSlot& slot) {
    // Created and tested in one step: of two processes opening the device at once, exactly one makes it.
    HANDLE mutex = CreateMutexA(nullptr, FALSE, slot.mutexName);
    if (!mutex) {
        return E_FAIL;
    }
    // Read directly after CreateMutexA, before another call can replace the error code. The handle
    // then refers to the other holder's mutex and must be closed, or the name would outlive that
    // holder.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return E_FAIL;
    }
    slot.mutex = mutex;
    return S_OK;
}

void CNuvraMgr::DropDeviceMutex(DeviceSlot& slot) {
    if (slot.mutex) {
        CloseHandle(slot.mutex);
        slot.mutex = nullptr;
    }
}

const NuvraDeviceTableRow& CNuvraMgr::RowOf(const DeviceSlot& slot) const {
    return table_->rows[slot.info.rowIndex];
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
        if (slot.info.isOpen) {
            // The result is ignored. If the close fails early, the mutex is still dropped below,
            // where a second drop does nothing.
            CloseSlot(slot);
        }
        DropDeviceMutex(slot);
        slot = DeviceSlot{};  // the wrapper unloads a library a failed open left loaded
    }
    enumerated_ = false;
    std::memset(table_.get(), 0, sizeof(*table_));
}

}  // namespace nuvramgr
