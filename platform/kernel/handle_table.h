#pragma once
// One handle space for everything ZwClose closes: files (file_io) and the objects kept here (registry keys).

#include <memory>

#include "platform/base/status.h"
#include "platform/base/types.h"

using HANDLE = PVOID;

namespace kernel {

class HandleObject {
  public:
    virtual ~HandleObject() = default;
};

// A fresh handle value, never 0 and never reused.
HANDLE NewHandleValue();
HANDLE InsertHandle(std::shared_ptr<HandleObject> object);
// The object behind a handle, kept alive while the caller holds it; null for an unknown handle.
std::shared_ptr<HandleObject> LookupHandle(HANDLE handle);
// STATUS_INVALID_HANDLE for a handle that is not in the table.
NTSTATUS CloseObjectHandle(HANDLE handle);
int OpenObjectHandles();

}  // namespace kernel
