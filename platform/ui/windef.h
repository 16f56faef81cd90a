/*
 * Declares the opaque handle types and the constexpr helpers that pack small fields into one
 * integer and take them out again. Packing and unpacking mirror each other: the first argument
 * goes in the lowest bits. The coordinate readers build on the word readers and add the sign.
 */
#pragma once
// Geometry and handle types the window, drawing and control headers share.

#include "platform/win32/geometry_records.h"
#include "platform/win32/windows.h"

using COLORREF = DWORD;
using PDWORD_PTR = DWORD_PTR*;

// Each handle is a pointer to a struct of its own that is never defined, so the compiler refuses
// an HMENU where an HICON is expected.
#define VEMBA_DECLARE_HANDLE(name) \
    struct name##__;               \
    using name = name##__*
VEMBA_DECLARE_HANDLE(HMENU);
VEMBA_DECLARE_HANDLE(HICON);
VEMBA_DECLARE_HANDLE(HDC);
VEMBA_DECLARE_HANDLE(HBRUSH);
VEMBA_DECLARE_HANDLE(HFONT);
VEMBA_DECLARE_HANDLE(HBITMAP);
VEMBA_DECLARE_HANDLE(HRGN);
VEMBA_DECLARE_HANDLE(HPEN);
VEMBA_DECLARE_HANDLE(HACCEL);
VEMBA_DECLARE_HANDLE(HMONITOR);
VEMBA_DECLARE_HANDLE(HHOOK);
#undef VEMBA_DECLARE_HANDLE
using HCURSOR = HICON;
using HGDIOBJ = void*;

// Red is the low byte: RGB(0x12, 0x34, 0x56) gives 0x00563412.
inline constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
    return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) | (static_cast<COLORREF>(b) << 16);
}
inline constexpr BYTE GetRValue(COLORREF c) {
    return static_cast<BYTE>(c & 0xFF);
}
inline constexpr BYTE GetGValue(COLORREF c) {
    return static_cast<BYTE>((c >> 8) & 0xFF);
}
inline constexpr BYTE GetBValue(COLORREF c) {
    return static_cast<BYTE>((c >> 16) & 0xFF);
}

inline constexpr WORD LOWORD(DWORD_PTR v) {
    return static_cast<WORD>(v & 0xFFFF);
}
inline constexpr WORD HIWORD(DWORD_PTR v) {
    return static_cast<WORD>((v >> 16) & 0xFFFF);
}
inline constexpr BYTE LOBYTE(DWORD_PTR v) {
    return static_cast<BYTE>(v & 0xFF);
}
inline constexpr BYTE HIBYTE(DWORD_PTR v) {
    return static_cast<BYTE>((v >> 8) & 0xFF);
}
inline constexpr DWORD MAKELONG(WORD lo, WORD hi) {
    return static_cast<DWORD>(lo) | (static_cast<DWORD>(hi) << 16);
}
inline constexpr WPARAM MAKEWPARAM(WORD lo, WORD hi) {
    return MAKELONG(lo, hi);
}
inline constexpr LPARAM MAKELPARAM(WORD lo, WORD hi) {
    return static_cast<LPARAM>(MAKELONG(lo, hi));
}
inline constexpr LRESULT MAKELRESULT(WORD lo, WORD hi) {
    return static_cast<LRESULT>(MAKELONG(lo, hi));
}
// The cast to SHORT restores the sign, which a point left of the origin needs: a low word of
// 0xFFFB reads as -5, not 65531.
inline constexpr int GET_X_LPARAM(LPARAM l) {
    return static_cast<SHORT>(LOWORD(static_cast<DWORD_PTR>(l)));
}
inline constexpr int GET_Y_LPARAM(LPARAM l) {
    return static_cast<SHORT>(HIWORD(static_cast<DWORD_PTR>(l)));
}
