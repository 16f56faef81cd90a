// Late-bound calls and the event-sink map walk.

#include <string>

#include "platform/com/runtime.h"
#include "platform/ui/afxdisp.h"

namespace {

// The size asked for includes the terminator, which the final resize removes: "abc" gives 4 and
// ends as three characters. A failed conversion gives 0, which is raised to 1 so that the resize
// still works and yields an empty string.
std::wstring Widen(const char* text) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), static_cast<int>(wide.size()));
    wide.resize(wide.size() - 1);
    return wide;
}

// A null BSTR is a valid empty string. The length comes from the BSTR itself, so the conversion
// does not write a terminator; std::string supplies it.
CString Narrow(BSTR text) {
    if (!text) {
        return CString();
    }
    const int length = static_cast<int>(SysStringLen(text));
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, narrow.data(), size, nullptr, nullptr);
    return CString(narrow.c_str());
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Event sinks.

const AFX_EVENTSINKMAP* CCmdTarget::GetThisEventSinkMap() {
    // The end of every chain: only the terminating entry, and no base map to go on to.
    static constexpr AFX_EVENTSINKMAP_ENTRY entries[] = {{0, 0, nullptr}};
    static constexpr AFX_EVENTSINKMAP map = {nullptr, entries};
    return &map;
}

const AFX_EVENTSINKMAP* CCmdTarget::GetEventSinkMap() const {
    return GetThisEventSinkMap();
}

// Searches from the most derived map towards the base, so a derived class's entry hides a base
// entry for the same control and event. The first match decides: if its handler returns false, the
// search does not continue.
BOOL CCmdTarget::OnEvent(UINT controlId, LONG dispid, DISPPARAMS* params) {
    for (const AFX_EVENTSINKMAP* map = GetEventSinkMap(); map;
         map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_EVENTSINKMAP_ENTRY* e = map->lpEntries; e->pfn; ++e) {
            if (e->nCtrlID == controlId && e->dispid == dispid) {
                return e->pfn(this, params) ? TRUE : FALSE;
            }
        }
    }
    return FALSE;
}

// ---------------------------------------------------------------------------------------------------------
// COleDispatchDriver.

BOOL COleDispatchDriver::CreateDispatch(REFCLSID clsid) {
    // The old object goes first, so the driver is empty after a failed creation.
    ReleaseDispatch();
    IDispatch* dispatch = nullptr;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDispatch,
                                reinterpret_cast<void**>(&dispatch)))) {
        return FALSE;
    }
    // TRUE hands over the reference that CoCreateInstance returned; ReleaseDispatch gives it back
    // later.
    AttachDispatch(dispatch, TRUE);
    return TRUE;
}

// An unknown program id returns before anything is released, so the object attached so far stays
// in place.
BOOL COleDispatchDriver::CreateDispatch(const char* progId) {
    CLSID clsid{};
    if (!progId || FAILED(CLSIDFromProgID(Widen(progId).c_str(), &clsid))) {
        return FALSE;
    }
    return CreateDispatch(clsid);
}

// Adds no reference of its own. With autoRelease the driver takes over the caller's reference;
// without it the pointer is only borrowed and the caller must keep the object alive.
void COleDispatchDriver::AttachDispatch(IDispatch* dispatch, BOOL autoRelease) {
    ReleaseDispatch();
    m_lpDispatch = dispatch;
    m_bAutoRelease = autoRelease;
}

// The driver forgets the pointer without releasing it, so any reference it owned passes to the
// caller.
IDispatch* COleDispatchDriver::DetachDispatch() {
    IDispatch* dispatch = m_lpDispatch;
    m_lpDispatch = nullptr;
    return dispatch;
}

void COleDispatchDriver::ReleaseDispatch() {
    if (m_lpDispatch && m_bAutoRelease) {
        m_lpDispatch->Release();
    }
    m_lpDispatch = nullptr;
}

// Packs a text argument. False means that the declared parameter type is not a string; a null text
// is sent as an empty one.
bool COleDispatchDriver::Text(const char* text, VARTYPE type, com::Variant* out) {
    if (type != VT_BSTR) {
        return false;
    }
    *out = com::Variant(std::wstring_view(Widen(text ? text : "")));
    return true;
}

// Packs an integer argument by its declared type. VT_I2 shares the 32-bit form with VT_I4, and a
// type not listed returns false with out unchanged.
bool COleDispatchDriver::Integer(VARTYPE type, std::int64_t value, com::Variant* out) {
    switch (type) {
        case VT_I2:
        case VT_I4:
            *out = com::Variant(static_cast<std::int32_t>(value));
            return true;
        case VT_UI4:
            *out = com::Variant(static_cast<std::uint32_t>(value));
            return true;
        case VT_BOOL:
            *out = com::Variant(value != 0);
            return true;
        default:
            return false;
    }
}

// Makes the late-bound call and stores the converted answer in result, whose real type must match
// returnType. The result is written only after both the call and the conversion have succeeded.
HRESULT COleDispatchDriver::InvokeVariants(DISPID id, WORD flags, VARTYPE returnType, void* result,
                                           std::vector<com::Variant>& argumentsFirstToLast) {
    // S_FALSE counts as success for the FAILED macro although nothing was called, and result is
    // left untouched.
    if (!m_lpDispatch) {
        return S_FALSE;
    }
    // DISPPARAMS takes its arguments last to first, so (1, 2, 3) is passed as 3, 2, 1. These are
    // plain VARIANT copies that are never cleared here; strings and objects in them still belong
    // to the caller's vector.
    std::vector<VARIANT> reversed(argumentsFirstToLast.rbegin(), argumentsFirstToLast.rend());
    DISPID named = DISPID_PROPERTYPUT;
    // A property put has to name its new value DISPID_PROPERTYPUT. Named arguments come first in
    // the array, and the reversal has put the value, the caller's last argument, exactly there.
    const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), put ? &named : nullptr,
                      static_cast<UINT>(reversed.size()), put ? 1u : 0u};
    com::Variant answer;
    constexpr LCID kUserDefaultLocale = 0x0400;
    const HRESULT hr =
        m_lpDispatch->Invoke(id, IID{}, kUserDefaultLocale, flags, &params,
                             returnType == VT_EMPTY ? nullptr : answer.Receive(), nullptr, nullptr);
    if (FAILED(hr) || returnType == VT_EMPTY || !result) {
        return hr;
    }
    if (returnType == VT_BSTR) {
        if (FAILED(answer.ChangeType(VT_BSTR))) {
            return DISP_E_TYPEMISMATCH;
        }
        *static_cast<CString*>(result) = Narrow(answer.bstrVal);
        return hr;
    }
    // A short answer is converted to 32 bits because it is stored through a LONG pointer, so
    // callers asking for VT_I2 must provide a LONG.
    const VARTYPE wanted = returnType == VT_I2 ? static_cast<VARTYPE>(VT_I4) : returnType;
    if (FAILED(answer.ChangeType(wanted))) {
        return DISP_E_TYPEMISMATCH;
    }
    switch (returnType) {
        case VT_I2:
        case VT_I4:
            *static_cast<LONG*>(result) = answer.lVal;
            break;
        case VT_UI4:
            *static_cast<ULONG*>(result) = answer.ulVal;
            break;
        case VT_BOOL:
            *static_cast<BOOL*>(result) = answer.boolVal != VARIANT_FALSE;
            break;
        case VT_R8:
            *static_cast<double*>(result) = answer.dblVal;
            break;
        case VT_UNKNOWN:
        case VT_DISPATCH:
            *static_cast<IUnknown**>(result) = answer.punkVal;
            // The caller gets a reference of its own and has to release it; answer holds a
            // separate one.
            if (answer.punkVal) {
                answer.punkVal->AddRef();
            }
            break;
        default:
            return DISP_E_BADVARTYPE;
    }
    return hr;
}
