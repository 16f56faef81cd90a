/*
 * Defines result codes as compile-time constants in the standard HRESULT layout: the top bit marks
 * failure, the bits below it in the upper half carry the facility, and the low 16 bits the code.
 * For example, 0x80020005 is a failure in facility 2 with code 5. The values are a binary contract
 * with callers and must not change.
 */
#pragma once
// HRESULT codes of the COM runtime, OLE automation and monikers.

#include "platform/base/status.h"

inline constexpr HRESULT CO_E_NOTINITIALIZED = Hresult(0x800401F0);
inline constexpr HRESULT CO_E_CLASSSTRING = Hresult(0x800401F3);
inline constexpr HRESULT CO_E_DLLNOTFOUND = Hresult(0x800401F8);
// Class creation returns this for a module with a bad format or no DllGetClassObject export, and
// when a module reports success but supplies no factory.
inline constexpr HRESULT CO_E_ERRORINDLL = Hresult(0x800401F9);
inline constexpr HRESULT CO_E_OBJNOTREG = Hresult(0x800401FB);
inline constexpr HRESULT RPC_E_CHANGED_MODE = Hresult(0x80010106);
inline constexpr HRESULT REGDB_E_READREGDB = Hresult(0x80040150);
inline constexpr HRESULT REGDB_E_WRITEREGDB = Hresult(0x80040151);
inline constexpr HRESULT SELFREG_E_CLASS = Hresult(0x80040201);

inline constexpr HRESULT MK_E_UNAVAILABLE = Hresult(0x800401E3);
inline constexpr HRESULT MK_E_NOOBJECT = Hresult(0x800401E5);
inline constexpr HRESULT MK_E_NOTBINDABLE = Hresult(0x800401E8);
inline constexpr HRESULT MK_E_NOTBOUND = Hresult(0x800401E9);
// The top bit is clear in the MK_S codes, so SUCCEEDED accepts them; telling them from S_OK takes
// an explicit comparison.
inline constexpr HRESULT MK_S_REDUCED_TO_SELF = Hresult(0x000401E2);
inline constexpr HRESULT MK_S_MONIKERALREADYREGISTERED = Hresult(0x000401E7);

inline constexpr HRESULT DISP_E_UNKNOWNINTERFACE = Hresult(0x80020001);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = Hresult(0x80020003);
inline constexpr HRESULT DISP_E_PARAMNOTFOUND = Hresult(0x80020004);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = Hresult(0x80020005);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = Hresult(0x80020006);
inline constexpr HRESULT DISP_E_NONAMEDARGS = Hresult(0x80020007);
inline constexpr HRESULT DISP_E_BADVARTYPE = Hresult(0x80020008);
inline constexpr HRESULT DISP_E_EXCEPTION = Hresult(0x80020009);
inline constexpr HRESULT DISP_E_OVERFLOW = Hresult(0x8002000A);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = Hresult(0x8002000E);
