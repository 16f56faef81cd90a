#pragma once
// How an interface is declared. An interface is a struct of pure virtual methods with no data, no virtual
// destructor and no overloads, so slot N of its table is the Nth method, IUnknown's three at 0 to 2.
//
//     struct COM_INTERFACE(IFoo, IUnknown, "{...}") {
//         virtual HRESULT Op() = 0;
//     };
//
// declares IFoo, IID_IFoo and com::uuid_of<IFoo>(). (The leading `struct` keeps the body formatted as one.)

#include <concepts>
#include <type_traits>

#include "platform/com/guid_text.h"
#include "platform/com/win32_types.h"

// Objects are deleted by their own Release, never through an interface pointer, so interfaces carry no
// destructor; the per-class warning about that is noise here (deleting through a base is still reported).
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using OLECHAR = wchar_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;

#define COM_INTERFACE(Name, Base, text)                         \
    Name;                                                       \
    inline constexpr IID IID_##Name = ::com::GuidLiteral(text); \
    constexpr const IID& ComInterfaceId(const Name*) {          \
        return IID_##Name;                                      \
    }                                                           \
    Base* ComInterfaceBase(const Name*);                        \
    struct Name : Base

struct IUnknown;
inline constexpr IID IID_IUnknown = com::GuidLiteral("{00000000-0000-0000-C000-000000000046}");
constexpr const IID& ComInterfaceId(const IUnknown*) {
    return IID_IUnknown;
}

struct IUnknown {
    virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
};

namespace com {

template <typename I>
concept Interface = requires(const I* i) {
    { ComInterfaceId(i) } -> std::same_as<const IID&>;
};

template <Interface I>
constexpr const IID& uuid_of() {
    return ComInterfaceId(static_cast<const I*>(nullptr));
}

// The interface I derives from, or void for IUnknown.
template <Interface I>
struct InterfaceBase {
    using type = void;
};
template <Interface I>
requires requires(const I* i) {
    ComInterfaceBase(i);
}
struct InterfaceBase<I> {
    using type = std::remove_pointer_t<decltype(ComInterfaceBase(static_cast<const I*>(nullptr)))>;
};

}  // namespace com
