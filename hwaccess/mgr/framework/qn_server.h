#pragma once
// The in-process server side of the manager servers: the table of creatable classes, the server-wide
// counters and what the four server exports and DllMain do. Each server module links this archive and so
// keeps its own counters and module handle; QN_DEFINE_SERVER_EXPORTS(table) defines its exports.

#include <new>
#include <span>
#include <utility>

#include "hwaccess/mgr/framework/qn_unknown.h"
#include "platform/com/objbase.h"
#include "platform/win32/windows.h"

namespace qnserver {

// Makes a new object (count 1) for the outer object or null.
using CreateFunction = HRESULT (*)(IUnknown* outer, CQNUnknown** object);

// One creatable class of a server.
struct CFactoryEntry {
    CLSID clsid;
    IID iid;
    CreateFunction create;
    const char* friendlyName;
    const char* versionIndependentProgId;
    const char* progId;  // the versioned one, ending ".1"
    DWORD reserved[2];
};
using FactoryTable = std::span<const CFactoryEntry>;

// Makes a T from its outer object and `args`; with no arguments, a create function for the table.
template <typename T, typename... Args>
HRESULT CreateObject(IUnknown* outer, CQNUnknown** object, Args&&... args) {
    return com::Guard([&] {
        T* created = new (std::nothrow) T(outer, std::forward<Args>(args)...);
        *object = created;
        return created ? S_OK : E_OUTOFMEMORY;
    });
}

namespace detail {
void ObjectCreated();
void ObjectDestroyed();
}  // namespace detail

// Live objects derived from CQNUnknown and server locks of this module.
LONG LiveObjects();
LONG ServerLocks();
// LockServer: a lock adds one; an unlock takes one away, never below zero.
void LockServer(bool lock);

// The module handle DllMain was given, or null when the server is not a loaded module.
HMODULE ServerModule();

BOOL ServerDllMain(HINSTANCE module, DWORD reason);
HRESULT ServerGetClassObject(FactoryTable table, REFCLSID clsid, REFIID iid, void** object);
HRESULT ServerCanUnloadNow();
// Registration of every row with this module's path; the first failure is answered.
HRESULT ServerRegister(FactoryTable table);
HRESULT ServerUnregister(FactoryTable table);

}  // namespace qnserver

#define QN_SERVER_EXPORT extern "C" __attribute__((visibility("default")))

#define QN_DEFINE_SERVER_EXPORTS(table)                                                  \
    QN_SERVER_EXPORT BOOL DllMain(HINSTANCE module, DWORD reason, void*) {               \
        return ::qnserver::ServerDllMain(module, reason);                                \
    }                                                                                    \
    QN_SERVER_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) { \
        return ::qnserver::ServerGetClassObject(table, clsid, iid, out);                 \
    }                                                                                    \
    QN_SERVER_EXPORT HRESULT DllCanUnloadNow() {                                         \
        return ::qnserver::ServerCanUnloadNow();                                         \
    }                                                                                    \
    QN_SERVER_EXPORT HRESULT DllRegisterServer() {                                       \
        return ::qnserver::ServerRegister(table);                                        \
    }                                                                                    \
    QN_SERVER_EXPORT HRESULT DllUnregisterServer() {                                     \
        return ::qnserver::ServerUnregister(table);                                      \
    }
