#pragma once
// Property requests (IOCTL_KS_PROPERTY) on a filter or pin: the request and the caller's buffer are worked on
// as host copies of exactly the caller's lengths; sets are looked up in the driver's table, then the
// framework's own; handlers run under the object's control mutex.

#include "platform/ks/target.h"

namespace ks {

// Runs the request; answers its status with Information set, for the caller to complete.
NTSTATUS DispatchProperty(FileTarget& target, PIRP irp);

// For handlers of variable-size results: the size protocol (no buffer: STATUS_BUFFER_OVERFLOW and the size;
// a short buffer: STATUS_BUFFER_TOO_SMALL), else the bytes copied.
NTSTATUS ReturnBytes(PIRP irp, PVOID data, const void* bytes, ULONG size);
ULONG OutputLength(PIRP irp);
ULONG InputLength(PIRP irp);

}  // namespace ks
