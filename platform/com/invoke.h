#pragma once
// Invoke(dispatch, dispid, args...): calls a method of an automation object by dispatch id. Arguments are
// given first to last and travel as VARIANTs (in the reversed order IDispatch::Invoke expects).

#include <array>
#include <utility>

#include "platform/com/dispatch.h"
#include "platform/com/object_base.h"

namespace com {

template <typename... Args>
HRESULT InvokeWithResult(IDispatch* dispatch, DISPID id, VARIANT* result, Args&&... args) {
    if (!dispatch) {
        return E_POINTER;
    }
    return Guard([&] {
        constexpr std::size_t count = sizeof...(Args);
        std::array<Variant, count> reversed;
        std::size_t next = count;
        ((reversed[--next] = Variant(std::forward<Args>(args))), ...);
        DISPPARAMS params{count ? reversed.data() : nullptr, nullptr, static_cast<UINT>(count), 0};
        constexpr LCID kUserDefaultLocale = 0x0400;
        return dispatch->Invoke(id, IID{}, kUserDefaultLocale, DISPATCH_METHOD, &params, result, nullptr,
                                nullptr);
    });
}

template <typename... Args>
HRESULT Invoke(IDispatch* dispatch, DISPID id, Args&&... args) {
    return InvokeWithResult(dispatch, id, nullptr, std::forward<Args>(args)...);
}

}  // namespace com
