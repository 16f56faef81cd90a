#pragma once
// Handles that ReadFile and WriteFile serve: files, pipes and devices.

#include "platform/win32/handles.h"

namespace win32::detail {

class IoObject : public Object {
  public:
    using Object::Object;
    // Win32 error codes; ERROR_MORE_DATA is a partial success of a message read.
    virtual DWORD Read(void* buffer, DWORD size, DWORD* done) = 0;
    virtual DWORD Write(const void* buffer, DWORD size, DWORD* done) = 0;
};

}  // namespace win32::detail
