#pragma once
// Automation in the application framework: late-bound calls through COleDispatchDriver, and the events of
// controls hosted in dialogs reaching their container's event-sink map (ON_EVENT).

#include <array>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/com/com_status.h"
#include "platform/com/dispatch.h"
#include "platform/com/variant.h"
#include "platform/ui/afxwin.h"

// ---------------------------------------------------------------------------------------------------------
// Event-sink maps: own table in order, then the base's; the handler's parameters are the event's, first to
// last, converted from their VARIANTs (an event whose values do not convert is not handled).

using AFX_EVENT_THUNK = bool (*)(CCmdTarget* target, DISPPARAMS* params);

struct AFX_EVENTSINKMAP_ENTRY {
    UINT nCtrlID;  // 0 ends the table
    DISPID dispid;
    AFX_EVENT_THUNK pfn;
};

struct AFX_EVENTSINKMAP {
    const AFX_EVENTSINKMAP* (*pfnGetBaseMap)();
    const AFX_EVENTSINKMAP_ENTRY* lpEntries;
};

namespace afx {

template <typename T>
bool FromVariant(const VARIANT& in, T* out) {
    VARIANT v;
    VariantInit(&v);
    bool ok = false;
    if constexpr (std::is_same_v<T, IUnknown*> || std::is_same_v<T, IDispatch*>) {
        ok = in.vt == VT_UNKNOWN || in.vt == VT_DISPATCH || in.vt == VT_EMPTY;
        *out = in.vt == VT_EMPTY ? nullptr : static_cast<T>(in.punkVal);
        return ok;
    } else if constexpr (std::is_same_v<T, BSTR>) {
        ok = in.vt == VT_BSTR;
        *out = ok ? in.bstrVal : nullptr;
        return ok;
    } else if constexpr (std::is_floating_point_v<T>) {
        ok = SUCCEEDED(VariantChangeType(&v, &in, 0, VT_R8));
        *out = ok ? static_cast<T>(v.dblVal) : T{};
    } else {
        static_assert(std::is_integral_v<T>, "an event parameter of a type events do not carry");
        ok = SUCCEEDED(VariantChangeType(&v, &in, 0, VT_I8));
        *out = ok ? static_cast<T>(v.llVal) : T{};
    }
    VariantClear(&v);
    return ok;
}

template <auto F, typename C, typename R, typename... A, std::size_t... I>
bool CallEvent(C* self, DISPPARAMS* params, std::index_sequence<I...>) {
    constexpr std::size_t count = sizeof...(A);
    if (!params || params->cArgs != count || (count && !params->rgvarg)) {
        return false;
    }
    std::tuple<std::decay_t<A>...> args;
    // Arguments travel last to first.
    if (!(FromVariant(params->rgvarg[count - 1 - I], &std::get<I>(args)) && ...)) {
        return false;
    }
    if constexpr (std::is_void_v<R>) {
        (self->*F)(std::get<I>(args)...);
        return true;
    } else {
        return (self->*F)(std::get<I>(args)...) != FALSE;
    }
}

template <typename F>
struct EventSignature;
template <typename C, typename R, typename... A>
struct EventSignature<R (C::*)(A...)> {
    template <auto F>
    static bool Call(CCmdTarget* target, DISPPARAMS* params) {
        return CallEvent<F, C, R, A...>(static_cast<C*>(target), params, std::index_sequence_for<A...>{});
    }
};

template <auto F>
bool Event(CCmdTarget* target, DISPPARAMS* params) {
    return EventSignature<decltype(F)>::template Call<F>(target, params);
}

}  // namespace afx

#define DECLARE_EVENTSINK_MAP()                               \
  protected:                                                  \
    static const AFX_EVENTSINKMAP* GetThisEventSinkMap();     \
    const AFX_EVENTSINKMAP* GetEventSinkMap() const override; \
                                                              \
  private:

#define BEGIN_EVENTSINK_MAP(theClass, baseClass)                \
    const AFX_EVENTSINKMAP* theClass::GetEventSinkMap() const { \
        return GetThisEventSinkMap();                           \
    }                                                           \
    const AFX_EVENTSINKMAP* theClass::GetThisEventSinkMap() {   \
        using TheBaseClass = baseClass;                         \
        static constexpr AFX_EVENTSINKMAP_ENTRY entries[] = {
// The parameter list is the handler's own; the VTS_ text is kept for the reader.
#define ON_EVENT(theClass, id, dispid, pfnHandler, vtsParams) \
    {static_cast<UINT>(id), static_cast<DISPID>(dispid), &afx::Event<&theClass::pfnHandler>},
#define END_EVENTSINK_MAP()                                                                \
    { 0, 0, nullptr }                                                                      \
    }                                                                                      \
    ;                                                                                      \
    static constexpr AFX_EVENTSINKMAP map = {&TheBaseClass::GetThisEventSinkMap, entries}; \
    return &map;                                                                           \
    }

// ---------------------------------------------------------------------------------------------------------
// Late-bound calls. Parameter types are given as a text of VTS_ codes, one per argument.

#define VTS_NONE ""
#define VTS_I2 "\x02"
#define VTS_I4 "\x03"
#define VTS_R8 "\x05"
#define VTS_BSTR "\x08"  // the argument is UTF-8 text (const char* or CString)
#define VTS_DISPATCH "\x09"
#define VTS_BOOL "\x0B"
#define VTS_UNKNOWN "\x0D"
#define VTS_UI4 "\x13"
#define VTS_HANDLE VTS_I4  // a window handle travels as its 32-bit id

class COleDispatchDriver {
  public:
    COleDispatchDriver() = default;
    explicit COleDispatchDriver(IDispatch* dispatch, BOOL autoRelease = TRUE)
        : m_lpDispatch(dispatch), m_bAutoRelease(autoRelease) {}
    ~COleDispatchDriver() { ReleaseDispatch(); }
    COleDispatchDriver(const COleDispatchDriver&) = delete;
    COleDispatchDriver& operator=(const COleDispatchDriver&) = delete;

    // By class id, or by program id ("SkinCrafter.SCSkin"); FALSE leaves the driver empty.
    BOOL CreateDispatch(REFCLSID clsid);
    BOOL CreateDispatch(const char* progId);
    void AttachDispatch(IDispatch* dispatch, BOOL autoRelease = TRUE);
    IDispatch* DetachDispatch();
    void ReleaseDispatch();

    // Calls a method or property by dispatch id. With no object it does nothing (S_FALSE); arguments that
    // do not match `paramInfo` in number or type answer E_INVALIDARG without a call. `result` receives a
    // value of `returnType` (VT_I4: LONG, VT_BOOL: BOOL, VT_R8: double, VT_BSTR: CString, VT_UNKNOWN and
    // VT_DISPATCH: an added reference).
    template <typename... Args>
    HRESULT InvokeHelper(DISPID id, WORD flags, VARTYPE returnType, void* result, const char* paramInfo,
                         Args... args) {
        const std::size_t given = paramInfo ? std::char_traits<char>::length(paramInfo) : 0;
        if (given != sizeof...(Args)) {
            return E_INVALIDARG;
        }
        std::vector<com::Variant> variants(sizeof...(Args));
        std::size_t i = 0;
        [[maybe_unused]] auto next = [&](auto value) {
            const bool converted = Argument(static_cast<VARTYPE>(paramInfo[i]), value, &variants[i]);
            ++i;
            return converted;
        };
        const bool ok = (true && ... && next(args));
        return ok ? InvokeVariants(id, flags, returnType, result, variants) : E_INVALIDARG;
    }
    template <typename... Args>
    HRESULT InvokeHelper(DISPID id, WORD flags, VARTYPE returnType, void* result, const BYTE* paramInfo,
                         Args... args) {
        return InvokeHelper(id, flags, returnType, result, reinterpret_cast<const char*>(paramInfo), args...);
    }

    IDispatch* m_lpDispatch = nullptr;
    BOOL m_bAutoRelease = TRUE;

  private:
    static bool Text(const char* text, VARTYPE type, com::Variant* out);
    template <typename T>
    static bool Argument(VARTYPE type, T value, com::Variant* out) {
        if constexpr (std::is_same_v<T, CString>) {
            return Text(value, type, out);
        } else if constexpr (std::is_convertible_v<T, const char*>) {
            return Text(value, type, out);
        } else if constexpr (std::is_convertible_v<T, IUnknown*>) {
            if (type != VT_UNKNOWN && type != VT_DISPATCH) {
                return false;
            }
            *out = com::Variant(static_cast<IUnknown*>(value));
            out->vt = type;
            return true;
        } else if constexpr (std::is_pointer_v<T>) {
            // A handle: its 32-bit id.
            return Integer(type, static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(value)), out);
        } else if constexpr (std::is_floating_point_v<T>) {
            if (type != VT_R8) {
                return false;
            }
            *out = com::Variant(static_cast<double>(value));
            return true;
        } else {
            static_assert(std::is_integral_v<T> || std::is_enum_v<T>, "an argument automation cannot carry");
            return Integer(type, static_cast<std::int64_t>(value), out);
        }
    }
    static bool Integer(VARTYPE type, std::int64_t value, com::Variant* out);
    HRESULT InvokeVariants(DISPID id, WORD flags, VARTYPE returnType, void* result,
                           std::vector<com::Variant>& argumentsFirstToLast);
};
