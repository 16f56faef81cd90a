/*
 * Builds one open handle: a kernel mutex named after its opener and device, and a row of back-end
 * slots indexed by mask bit. CreateLocalMutex runs once before the handle is shared; OpenBackends
 * may run again later and replaces the whole set. Backend then looks up a slot, where null means
 * that way in did not open.
 */
#include "hwaccess/iic/iic_handle.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <string>

#include "hwaccess/iic/backend_factory.h"
#include "hwaccess/iic/urd_access.h"
#include "hwaccess/iicmgr/interface/iic_entry.h"

namespace qniic {

int BackendIndex(std::int32_t bit) {
    return std::countr_zero(static_cast<std::uint32_t>(bit));
}

CIICHandle::CIICHandle(const IicDeviceDesc& desc) : desc_(desc) {}

CIICHandle::~CIICHandle() {
    CloseBackends();
    if (localMutex_) {
        CloseHandle(localMutex_);
    }
}

// With process 2 and thread 5 the caller part is 131077, printed as 00131077. A thread that opens
// the same device keys twice gets the same name, so the second open fails while the first handle
// lives.
HRESULT CIICHandle::CreateLocalMutex() {
    const std::uint32_t caller = (GetCurrentProcessId() << 16) | (GetCurrentThreadId() & 0xFFFF);
    std::snprintf(localMutexName_, sizeof localMutexName_, "%s_%08u_%02d_%02d_%02d_%02d",
                  kIicLocalMutexPrefix, caller, desc_.deviceKey, desc_.rowIndex, desc_.rowInstance,
                  desc_.subIndex);
    HANDLE mutex = CreateMutexA(nullptr, FALSE, localMutexName_);
    if (!mutex) {
        return E_FAIL;
    }
    // CreateMutexA also returns a usable handle when the name exists, so the last error must be
    // read at once and that handle closed.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return E_FAIL;
    }
    localMutex_ = mutex;
    return S_OK;
}

HRESULT CIICHandle::OpenBackends(IicAccessSpec& spec) {
    CloseBackends();
    requestedMask_ = spec.requestedMask;
    mode_ = spec.mode;
    achievedMask_ = 0;
    BackendSet opened = OpenRequestedBackends(desc_, spec.requestedMask, spec.mode);
    for (int i = 0; i < kIicBackendCount; ++i) {
        if (opened[i]) {
            // Slots 0 and 5 opened give 1 | 32 = 33.
            achievedMask_ |= 1 << i;
            backends_[i] = std::move(opened[i]);
        }
    }
    spec.achievedMask = achievedMask_;
    opened_ = true;
    return S_OK;
}

void CIICHandle::CloseBackends() {
    if (!opened_) {
        return;
    }
    for (auto& backend : backends_) {
        backend.reset();
    }
    achievedMask_ = 0;
    opened_ = false;
}

CIicAccess* CIICHandle::Backend(std::int32_t bit) const {
    return backends_[BackendIndex(bit)].get();
}

CIicUrdAccess* CIICHandle::PciRegisters() const {
    return static_cast<CIicUrdAccess*>(Backend(IIC_BACKEND_PCIURD));
}

}  // namespace qniic
