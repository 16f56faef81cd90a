#pragma once
// Win32 types that COM signatures use: the Win32 stand-in's with its geometry and message records. Sized as
// the original 32-bit platform defined them: LONG, DWORD and BOOL are 32 bits wide.

#include "platform/base/guid.h"
#include "platform/base/status.h"
#include "platform/win32/geometry_records.h"
#include "platform/win32/windows.h"

using FLOAT = float;
using DOUBLE = double;
using SCODE = LONG;

