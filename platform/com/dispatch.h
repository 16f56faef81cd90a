/*
 * Declares the binary contract for calling members by name at run time. A caller turns names into
 * DISPIDs with GetIDsOfNames, then passes an id, flags and a DISPPARAMS to Invoke, which reports
 * through a result, an EXCEPINFO and a bad-argument index. Field and method order is fixed by that
 * contract.
 */
#pragma once
// Late binding (IDispatch) and property bags.

#include "platform/com/variant.h"

using DISPID = LONG;

// These are bits, so a caller may combine them, as in 0x1 | 0x2 = 0x3 for a method call or
// property read.
inline constexpr WORD DISPATCH_METHOD = 0x1;
inline constexpr WORD DISPATCH_PROPERTYGET = 0x2;
inline constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
inline constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;
inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID DISPID_VALUE = 0;
inline constexpr DISPID DISPID_PROPERTYPUT = -3;

// Arguments run from last to first: rgvarg[0] is the last one.
struct DISPPARAMS {
    // For f(a, b, c), rgvarg[0] is c and rgvarg[2] is a, so positional argument i sits at
    // rgvarg[cArgs - 1 - i]. Named arguments come first, with rgdispidNamedArgs[i] naming
    // rgvarg[i].
    VARIANTARG* rgvarg;
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
};

struct EXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    void* pvReserved;
    HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
    SCODE scode;
};

struct ITypeInfo;  // type libraries are not served

struct COM_INTERFACE(IDispatch, IUnknown, "{00020400-0000-0000-C000-000000000046}") {
    virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
    virtual HRESULT GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) = 0;
    virtual HRESULT GetIDsOfNames(REFIID reserved, LPOLESTR* names, UINT count, LCID locale, DISPID* ids) = 0;
    virtual HRESULT Invoke(DISPID id, REFIID reserved, LCID locale, WORD flags, DISPPARAMS* params,
                           VARIANT* result, EXCEPINFO* exception, UINT* badArgument) = 0;
};

struct COM_INTERFACE(IErrorLog, IUnknown, "{3127CA40-446E-11CE-8135-00AA004BB851}") {
    virtual HRESULT AddError(LPCOLESTR property, EXCEPINFO* exception) = 0;
};

struct COM_INTERFACE(IPropertyBag, IUnknown, "{55272A00-42CB-11CE-8135-00AA004BB851}") {
    virtual HRESULT Read(LPCOLESTR name, VARIANT* value, IErrorLog* log) = 0;
    virtual HRESULT Write(LPCOLESTR name, VARIANT* value) = 0;
};
