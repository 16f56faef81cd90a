#pragma once
// The driver's IRP_MJ_DEVICE_CONTROL routine: IOCTL_HAL_COMMAND runs one HalCommandBlock from user mode on
// the card's chip; every other code goes to the kernel-streaming routine it replaced.
//
// User mode may send only I2C (code 50) and GPIO (code 61) blocks; any other code is answered with status 3
// and never dispatched. The command word is read once and a kernel copy of the block is what runs: the
// caller's buffer may change during the call and is written only when the block is final. A block whose
// time-out is untracked is given a bounded one, and a pending request can be cancelled: the block is marked
// aborted and the engine ends it. The request completes exactly once, after its block is final.

#include "platform/ks/ks.h"

namespace zq2avs {

struct DeviceState;

inline constexpr ULONG IOCTL_HAL_COMMAND =
    CTL_CODE(FILE_DEVICE_UNKNOWN, 0x222, METHOD_IN_DIRECT, FILE_ANY_ACCESS);
static_assert(IOCTL_HAL_COMMAND == 0x220889);

// Block lengths of the two commands user mode sends.
inline constexpr ULONG kI2cBlockBytes = 220;
inline constexpr ULONG kGpioBlockBytes = 136;
// Time-out given to a user block that asks for none.
inline constexpr ULONG kUserBlockTimeoutMs = 10000;

inline constexpr ULONG kTagHalRequest = PoolTag("ZqHr");

// Installed by DriverEntry in place of the routine the framework set, which it keeps.
void InstallDeviceControlHook(PDRIVER_OBJECT driver);
NTSTATUS DeviceControlHook(PDEVICE_OBJECT device, PIRP irp);

// Teardown: ends the card's pending user blocks (they complete with the engine's time-out status) before the
// chip stops; any the chip layer could not end complete as cancelled once the chip is gone.
void HalRequestsAbortAll(DeviceState* state);
void HalRequestsFinishOrphans(DeviceState* state);
// User blocks of the card still pending.
ULONG HalRequestsPending(DeviceState* state);

}  // namespace zq2avs
