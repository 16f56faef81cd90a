#pragma once
// The I2C library's command entry: opening handles under the process-wide open mutex, and every other
// command on a handle under the handle's own mutex. Parameter blocks are checked before anything waits or
// reaches a device: a null block or a null slot in use answers E_POINTER, a length outside the data area
// E_INVALIDARG. A mutex not obtained in time answers HRESULT_FROM_WIN32(WAIT_TIMEOUT) and touches nothing;
// one abandoned by a dead holder counts as obtained.

#include <cstddef>

#include "hwaccess/iicmgr/interface/iic_records.h"
#include "platform/base/status.h"

namespace qniic {

// The module's process attach and detach: the open mutex is made on attach and closed on detach, which
// also closes the handles still open.
void AttachProcess();
void DetachProcess();

HRESULT DoCommand(IicHandle handle, unsigned command, NuvraParamBlock* params);

// Handles currently open in this process.
std::size_t OpenHandleCount();

}  // namespace qniic
