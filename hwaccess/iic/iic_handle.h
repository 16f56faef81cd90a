#pragma once
// CIICHandle: what an I2C handle stands for: a copy of the device descriptor, the back-ends the last open
// achieved, and the handle's own named mutex, which serialises every call on it across threads. Back-ends
// are only used by the thread holding that mutex.

#include <array>
#include <cstdint>
#include <memory>

#include "hwaccess/iic/iic_access.h"
#include "hwaccess/iicmgr/interface/iic_records.h"
#include "platform/win32/windows.h"

namespace qniic {

class CIicUrdAccess;

inline constexpr int kIicBackendCount = 6;
inline constexpr std::size_t kLocalMutexNameSize = 100;

class CIICHandle {
  public:
    explicit CIICHandle(const IicDeviceDesc& desc);
    ~CIICHandle();
    CIICHandle(const CIICHandle&) = delete;
    CIICHandle& operator=(const CIICHandle&) = delete;

    // Creates the handle's mutex under its name (process and thread of the caller, the descriptor's keys).
    // E_FAIL when it cannot be made or a mutex of that name already exists.
    HRESULT CreateLocalMutex();
    HANDLE localMutex() const { return localMutex_; }
    const char* localMutexName() const { return localMutexName_; }

    // Closes what is open and opens the back-ends `spec` asks for; writes mask, achieved mask and mode back.
    // Succeeds even when none could be opened.
    HRESULT OpenBackends(IicAccessSpec& spec);
    void CloseBackends();

    // The open back-end of a mask bit, or null.
    CIicAccess* Backend(std::int32_t bit) const;
    CIicUrdAccess* PciRegisters() const;
    std::int32_t achievedMask() const { return achievedMask_; }

    // Set by close under the handle's mutex; a caller that waited for the mutex of a closed handle finds it.
    void MarkClosed() { closed_ = true; }
    bool closed() const { return closed_; }

  private:
    IicDeviceDesc desc_;
    std::array<std::unique_ptr<CIicAccess>, kIicBackendCount> backends_{};
    std::int32_t requestedMask_ = 0;
    std::int32_t achievedMask_ = 0;
    std::int32_t mode_ = 0;
    bool opened_ = false;
    bool closed_ = false;
    HANDLE localMutex_ = nullptr;
    char localMutexName_[kLocalMutexNameSize] = {};
};

// Bit position of a single back-end bit (0 for IIC_BACKEND_KSPROP ... 5 for IIC_BACKEND_IOCTL).
int BackendIndex(std::int32_t bit);

}  // namespace qniic
