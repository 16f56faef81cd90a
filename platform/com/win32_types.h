#pragma once
// Win32 types that COM signatures use: the Win32 stand-in's, plus the few window records it does not
// declare. Sized as the original 32-bit platform defined them: LONG, DWORD and BOOL are 32 bits wide.

#include "platform/base/guid.h"
#include "platform/base/status.h"
#include "platform/win32/windows.h"

using FLOAT = float;
using DOUBLE = double;
using SCODE = LONG;

struct POINT {
    LONG x;
    LONG y;
};

struct SIZE {
    LONG cx;
    LONG cy;
};

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
using LPCRECT = const RECT*;

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
