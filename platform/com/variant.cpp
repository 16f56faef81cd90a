/*
 * Clears, copies and converts VARIANTs and backs the owning class com::Variant with the same
 * calls. A conversion goes from VariantChangeType to Convert, which reads the source into a Number
 * and fits that to a numeric or boolean target; text and object targets have their own helpers.
 * New values are built aside and replace the target only once complete, so a failure leaves the
 * target as it was and source and target may be the same. The tag alone tells which union member
 * is live, so it is checked before a member is used.
 */
#include "platform/com/variant.h"

#include <charconv>
#include <cmath>
#include <cwctype>
#include <limits>
#include <new>
#include <string>
#include <variant>

#include "platform/com/com_status.h"
#include "platform/com/dispatch.h"

namespace {

constexpr WORD kAlphaBool = 0x2;  // VARIANT_ALPHABOOL: booleans as "True"/"False" text

// Matches whole tags, so a served type combined with VT_BYREF or VT_ARRAY is refused. Code that
// releases or copies relies on this check; a new type must be handled there as well as added here.
bool IsServed(VARTYPE type) {
    switch (type) {
        case VT_EMPTY:
        case VT_I4:
        case VT_UI4:
        case VT_I8:
        case VT_UI8:
        case VT_R8:
        case VT_BOOL:
        case VT_BSTR:
        case VT_UNKNOWN:
        case VT_DISPATCH:
            return true;
        default:
            return false;
    }
}

// A numeric value on its way between two types, kept exact for 64-bit integers.
using Number = std::variant<std::int64_t, std::uint64_t, double>;

template <typename Target>
HRESULT FitInteger(const Number& number, Target* out) {
    using Limits = std::numeric_limits<Target>;
    if (const auto* s = std::get_if<std::int64_t>(&number)) {
        // The std::cmp functions compare by value across signedness. With a plain comparison, -1
        // could turn into a huge unsigned number; here it is below the minimum of 0 and overflows
        // a UI4.
        if (std::cmp_less(*s, Limits::min()) || std::cmp_greater(*s, Limits::max())) {
            return DISP_E_OVERFLOW;
        }
        *out = static_cast<Target>(*s);
        return S_OK;
    }
    if (const auto* u = std::get_if<std::uint64_t>(&number)) {
        if (std::cmp_greater(*u, Limits::max())) {
            return DISP_E_OVERFLOW;
        }
        *out = static_cast<Target>(*u);
        return S_OK;
    }
    // Reals round half to even, as automation does; the bounds [min, 2^digits) are exact doubles.
    const double rounded = std::nearbyint(std::get<double>(number));
    const double lower = static_cast<double>(Limits::min());
    // digits leaves out the sign bit: 31 for a signed 32-bit target, so the bound is 2147483648.
    // 2147483647.5 rounds to that and overflows, while 2.5 rounds to 2 and fits. The largest
    // 64-bit integers have no exact double, hence an exclusive bound.
    const double upperExclusive = std::ldexp(1.0, Limits::digits);
    // NaN compares false with both bounds, so it has to be caught by isfinite.
    if (!std::isfinite(rounded) || rounded < lower || rounded >= upperExclusive) {
        return DISP_E_OVERFLOW;
    }
    *out = static_cast<Target>(rounded);
    return S_OK;
}

// Integers beyond 2^53 may lose their last digits: 9007199254740993 becomes 9007199254740992.
double ToReal(const Number& number) {
    return std::visit([](auto v) { return static_cast<double>(v); }, number);
}

// Tests the value without rounding, so 0.4 counts as true when converted to a boolean, although it
// becomes 0 as an integer.
bool IsZero(const Number& number) {
    return std::visit([](auto v) { return v == 0; }, number);
}

std::wstring Widen(std::string_view text) {
    return {text.begin(), text.end()};
}

// to_chars ignores the locale and writes the shortest text that reads back as the same value, such
// as 0.1 or 1e+20. The longest such text is far below 64 characters, so the error code is not
// looked at.
std::wstring NumberText(const Number& number) {
    char buffer[64];
    const auto result =
        std::visit([&](auto v) { return std::to_chars(buffer, buffer + sizeof(buffer), v); }, number);
    return Widen(std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
}

bool EqualsNoCase(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Reads decimal text: whole numbers exactly, others as reals; "True"/"False" as booleans.
HRESULT ParseNumber(std::wstring_view text, Number* out) {
    while (!text.empty() && std::iswspace(static_cast<wint_t>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::iswspace(static_cast<wint_t>(text.back()))) {
        text.remove_suffix(1);
    }
    if (EqualsNoCase(text, L"true")) {
        *out = std::int64_t{VARIANT_TRUE};
        return S_OK;
    }
    if (EqualsNoCase(text, L"false")) {
        *out = std::int64_t{0};
        return S_OK;
    }
    std::string narrow;
    for (wchar_t c : text) {
        // Must come before the narrowing cast, which would keep only the low byte: U+0131 would
        // turn into the digit 1.
        if (c > 0x7F) {
            return DISP_E_TYPEMISMATCH;
        }
        narrow.push_back(static_cast<char>(c));
    }
    const char* first = narrow.data();
    const char* last = first + narrow.size();
    // from_chars does not accept a leading plus sign, so it is stepped over.
    if (!narrow.empty() && narrow.front() == '+') {
        ++first;
    }
    if (first == last) {
        return DISP_E_TYPEMISMATCH;
    }
    std::int64_t s;
    auto [sEnd, sError] = std::from_chars(first, last, s);
    // Success alone is not enough, since parsing stops at the first character that does not
    // belong. "12.5" gives 12 with ".5" left over, fails this test twice, and is read as a real
    // below.
    if (sError == std::errc() && sEnd == last) {
        *out = s;
        return S_OK;
    }
    // Reached by whole numbers above the signed range: 18446744073709551615 is kept exactly here
    // instead of being rounded to a double.
    std::uint64_t u;
    auto [uEnd, uError] = std::from_chars(first, last, u);
    if (uError == std::errc::result_out_of_range) {
        return DISP_E_OVERFLOW;
    }
    if (uError == std::errc() && uEnd == last) {
        *out = u;
        return S_OK;
    }
    double r;
    auto [rEnd, rError] = std::from_chars(first, last, r);
    if (rError == std::errc::result_out_of_range) {
        return DISP_E_OVERFLOW;
    }
    if (rError != std::errc() || rEnd != last) {
        return DISP_E_TYPEMISMATCH;
    }
    *out = r;
    return S_OK;
}

// Booleans read as -1 or 0, so true converts to an I4 of -1 but overflows a UI4. EMPTY reads as 0.
// Objects have no numeric value and answer a type mismatch.
HRESULT ReadNumber(const VARIANT& source, Number* out) {
    switch (source.vt) {
        case VT_EMPTY:
            *out = std::int64_t{0};
            return S_OK;
        case VT_I4:
            *out = std::int64_t{source.lVal};
            return S_OK;
        case VT_UI4:
            *out = std::uint64_t{source.ulVal};
            return S_OK;
        case VT_I8:
            *out = std::int64_t{source.llVal};
            return S_OK;
        case VT_UI8:
            *out = std::uint64_t{source.ullVal};
            return S_OK;
        case VT_R8:
            *out = source.dblVal;
            return S_OK;
        case VT_BOOL:
            *out = std::int64_t{source.boolVal ? VARIANT_TRUE : VARIANT_FALSE};
            return S_OK;
        case VT_BSTR:
            // The length comes from the BSTR itself, so embedded nulls are kept. A null BSTR has
            // length 0 and is parsed as empty text, which is a type mismatch.
            return ParseNumber(
                std::wstring_view(source.bstrVal ? source.bstrVal : L"", SysStringLen(source.bstrVal)), out);
        default:
            return DISP_E_TYPEMISMATCH;
    }
}

// EMPTY becomes a zero-length string. Without the flag a boolean goes the numeric way and gives
// "-1" or "0". The caller owns the new string.
HRESULT MakeText(const VARIANT& source, WORD flags, BSTR* out) {
    std::wstring text;
    if (source.vt == VT_BOOL && (flags & kAlphaBool)) {
        text = source.boolVal ? L"True" : L"False";
    } else if (source.vt != VT_EMPTY) {
        Number number;
        if (const HRESULT hr = ReadNumber(source, &number); FAILED(hr)) {
            return hr;
        }
        text = NumberText(number);
    }
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT MakeObject(const VARIANT& source, VARTYPE type, VARIANT* out) {
    if (source.vt != VT_UNKNOWN && source.vt != VT_DISPATCH) {
        return DISP_E_TYPEMISMATCH;
    }
    IUnknown* object = source.vt == VT_UNKNOWN ? source.punkVal : source.pdispVal;
    out->vt = type;
    // Null before the query, so a result whose query fails can still be cleared without releasing
    // anything.
    out->punkVal = nullptr;
    if (!object) {
        return S_OK;
    }
    // QueryInterface adds the reference that the result owns. Asking for IDispatch fails if the
    // object does not have it, and that code is passed on.
    return object->QueryInterface(type == VT_UNKNOWN ? IID_IUnknown : IID_IDispatch,
                                  reinterpret_cast<void**>(&out->punkVal));
}

// Builds the converted value in `out` (which starts empty) without touching `source`.
HRESULT Convert(const VARIANT& source, VARTYPE type, WORD flags, VARIANT* out) {
    if (type == VT_EMPTY) {
        return S_OK;
    }
    if (type == VT_BSTR) {
        if (source.vt == VT_BSTR) {
            return VariantCopy(out, &source);
        }
        // The tag stays EMPTY until the string exists, so a failed conversion leaves nothing to
        // free.
        out->bstrVal = nullptr;
        const HRESULT hr = MakeText(source, flags, &out->bstrVal);
        if (SUCCEEDED(hr)) {
            out->vt = VT_BSTR;
        }
        return hr;
    }
    if (type == VT_UNKNOWN || type == VT_DISPATCH) {
        return MakeObject(source, type, out);
    }
    Number number;
    if (const HRESULT hr = ReadNumber(source, &number); FAILED(hr)) {
        return hr;
    }
    HRESULT hr = S_OK;
    switch (type) {
        case VT_I4:
            hr = FitInteger(number, &out->lVal);
            break;
        case VT_UI4:
            hr = FitInteger(number, &out->ulVal);
            break;
        case VT_I8:
            hr = FitInteger(number, &out->llVal);
            break;
        case VT_UI8:
            hr = FitInteger(number, &out->ullVal);
            break;
        case VT_R8:
            out->dblVal = ToReal(number);
            break;
        case VT_BOOL:
            out->boolVal = IsZero(number) ? VARIANT_FALSE : VARIANT_TRUE;
            break;
        default:
            return DISP_E_BADVARTYPE;
    }
    // The tag is set last: after an overflow the result is still EMPTY.
    if (SUCCEEDED(hr)) {
        out->vt = type;
    }
    return hr;
}

}  // namespace

void VariantInit(VARIANT* value) {
    value->vt = VT_EMPTY;
    value->wReserved1 = value->wReserved2 = value->wReserved3 = 0;
    value->ullVal = 0;
}

// Releases what the value owns and leaves it EMPTY, so a second call does no harm. The value must
// have been initialised, because a random tag could lead to freeing a random pointer.
HRESULT VariantClear(VARIANT* value) {
    if (!value) {
        return E_INVALIDARG;
    }
    if (!IsServed(value->vt)) {
        return DISP_E_BADVARTYPE;
    }
    if (value->vt == VT_BSTR) {
        SysFreeString(value->bstrVal);
    } else if ((value->vt == VT_UNKNOWN || value->vt == VT_DISPATCH) && value->punkVal) {
        value->punkVal->Release();
    }
    VariantInit(value);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* target, const VARIANT* source) {
    if (!target || !source) {
        return E_INVALIDARG;
    }
    if (!IsServed(source->vt)) {
        return DISP_E_BADVARTYPE;
    }
    if (target == source) {
        return S_OK;
    }
    VARIANT copy = *source;
    if (source->vt == VT_BSTR && source->bstrVal) {
        // Copies by byte length, which keeps embedded nulls and an odd last byte.
        copy.bstrVal = SysAllocStringByteLen(reinterpret_cast<const char*>(source->bstrVal),
                                             SysStringByteLen(source->bstrVal));
        if (!copy.bstrVal) {
            return E_OUTOFMEMORY;
        }
    } else if ((source->vt == VT_UNKNOWN || source->vt == VT_DISPATCH) && source->punkVal) {
        source->punkVal->AddRef();
    }
    // The copy already owns its own string or reference, so releasing the old target cannot
    // destroy the value being copied. If the target has an unserved tag, the copy is released and
    // the target stays untouched.
    if (const HRESULT hr = VariantClear(target); FAILED(hr)) {
        VariantClear(&copy);
        return hr;
    }
    *target = copy;
    return S_OK;
}

HRESULT VariantChangeType(VARIANT* target, const VARIANT* source, WORD flags, VARTYPE type) {
    if (!target || !source) {
        return E_INVALIDARG;
    }
    // The target's old type is checked before any work, so the clear after a successful conversion
    // cannot fail and its result need not be read.
    if (!IsServed(source->vt) || !IsServed(type) || !IsServed(target->vt)) {
        return DISP_E_BADVARTYPE;
    }
    VARIANT result;
    VariantInit(&result);
    const HRESULT hr = Convert(*source, type, flags, &result);
    if (FAILED(hr)) {
        VariantClear(&result);
        return hr;
    }
    VariantClear(target);  // may be source: the result no longer needs it
    *target = result;
    return S_OK;
}

namespace com {
namespace {

// Only lack of memory becomes an exception. After any other failure of VariantCopy the Variant
// keeps what it held, which is EMPTY for a new one.
void ThrowIfFailed(HRESULT hr) {
    if (hr == E_OUTOFMEMORY) {
        throw std::bad_alloc();
    }
}

}  // namespace

Variant::Variant(std::int32_t v) : Variant() {
    vt = VT_I4;
    lVal = v;
}
Variant::Variant(std::uint32_t v) : Variant() {
    vt = VT_UI4;
    ulVal = v;
}
Variant::Variant(std::int64_t v) : Variant() {
    vt = VT_I8;
    llVal = v;
}
Variant::Variant(std::uint64_t v) : Variant() {
    vt = VT_UI8;
    ullVal = v;
}
Variant::Variant(double v) : Variant() {
    vt = VT_R8;
    dblVal = v;
}
Variant::Variant(bool v) : Variant() {
    vt = VT_BOOL;
    boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
}
Variant::Variant(std::wstring_view text) : Variant() {
    // The tag follows the allocation. Variant() has already completed, so the destructor runs if
    // this line throws, and it must find an EMPTY value.
    bstrVal = BStr(text).Detach();
    vt = VT_BSTR;
}
// Takes its own reference; the caller keeps the one it had. A null object is stored as a null
// pointer with the tag VT_UNKNOWN.
Variant::Variant(IUnknown* object) : Variant() {
    vt = VT_UNKNOWN;
    punkVal = object;
    if (object) {
        object->AddRef();
    }
}
Variant::Variant(IDispatch* object) : Variant() {
    vt = VT_DISPATCH;
    pdispVal = object;
    if (object) {
        object->AddRef();
    }
}
// The cast selects the VARIANT constructor; without it this constructor would delegate to itself.
Variant::Variant(const Variant& other) : Variant(static_cast<const VARIANT&>(other)) {}
Variant::Variant(const VARIANT& other) : Variant() {
    ThrowIfFailed(VariantCopy(this, &other));
}
Variant& Variant::operator=(const Variant& other) {
    ThrowIfFailed(VariantCopy(this, &other));
    return *this;
}

HRESULT Variant::ChangeType(VARTYPE type) {
    // Source and target are the same object, which VariantChangeType allows. With flags of 0, true
    // becomes the text "-1", not "True".
    return VariantChangeType(this, this, 0, type);
}

}  // namespace com
