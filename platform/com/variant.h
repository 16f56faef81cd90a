#pragma once
// VARIANT: a tagged value of OLE automation, with the calls that clear, copy and convert it. The types
// served are EMPTY, I4, UI4, I8, UI8, R8, BOOL, BSTR, UNKNOWN and DISPATCH; any other answers
// DISP_E_BADVARTYPE, and a conversion whose value does not fit the target answers DISP_E_OVERFLOW.

#include <cstdint>
#include <string_view>

#include "platform/com/bstr.h"
#include "platform/com/interface.h"

struct IDispatch;

using VARTYPE = std::uint16_t;
using VARIANT_BOOL = std::int16_t;

inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_DECIMAL = 14,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
};

struct VARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONG lVal;
        ULONG ulVal;
        LONGLONG llVal;
        ULONGLONG ullVal;
        DOUBLE dblVal;
        VARIANT_BOOL boolVal;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
    };
};
using VARIANTARG = VARIANT;

void VariantInit(VARIANT* value);
HRESULT VariantClear(VARIANT* value);
HRESULT VariantCopy(VARIANT* target, const VARIANT* source);
// Flags are accepted and ignored; target may be source.
HRESULT VariantChangeType(VARIANT* target, const VARIANT* source, WORD flags, VARTYPE type);

namespace com {

// Owns one VARIANT; built from the C++ type that matches each served VARTYPE.
class Variant : public VARIANT {
  public:
    Variant() { VariantInit(this); }
    Variant(std::int32_t v);
    Variant(std::uint32_t v);
    Variant(std::int64_t v);
    Variant(std::uint64_t v);
    Variant(double v);
    Variant(bool v);
    Variant(std::wstring_view text);
    Variant(const wchar_t* text) : Variant(std::wstring_view(text)) {}
    Variant(IUnknown* object);
    Variant(IDispatch* object);
    Variant(const Variant& other);
    Variant(const VARIANT& other);
    Variant& operator=(const Variant& other);
    ~Variant() { VariantClear(this); }

    // Converts in place; on failure the value is unchanged.
    HRESULT ChangeType(VARTYPE type);
    VARIANT* Receive() {
        VariantClear(this);
        return this;
    }
};

}  // namespace com
