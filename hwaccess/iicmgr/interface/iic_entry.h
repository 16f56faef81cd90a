#pragma once
// The I2C library's one entry, exported by the name kIicEntryName, and the names shared between the library,
// the manager and their clients.

#include "hwaccess/iicmgr/interface/iic_records.h"
#include "platform/base/status.h"

inline constexpr char kIicEntryName[] = "qnIIC_DoCommand";
inline constexpr char kIicLibraryName[] = "qnIIC_G1.dll";

// Named mutexes: the library's process-wide open lock, the prefix of its per-handle locks, and the prefix of
// the manager's per-device mutex (held while one process has the device's I2C open).
inline constexpr char kIicGlobalMutexName[] = "qnIIC_Mutex_Global";
inline constexpr char kIicLocalMutexPrefix[] = "qnIIC_Mutex_Local";
inline constexpr char kIicDeviceMutexPrefix[] = "qnIIC_Mutex_RunOneCopy_Global";

// Every wait for the library's mutexes gives up after this long and answers
// HRESULT_FROM_WIN32(WAIT_TIMEOUT) without touching the device or the handle.
inline constexpr unsigned kIicMutexWaitMs = 20000;

using IicDoCommandProc = HRESULT(IicHandle handle, unsigned command, NuvraParamBlock* params);
