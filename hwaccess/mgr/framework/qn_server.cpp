/*
 * Answers the server exports from a class table and three atomics: live objects, locks and the
 * module handle. Process attach stores the handle, which registration later needs to find the path
 * it writes. A class lookup hands out a factory for the matching row, and unloading is refused
 * while either count is above zero.
 */
#include "hwaccess/mgr/framework/qn_server.h"

#include <atomic>
#include <string>

#include "hwaccess/mgr/framework/qn_class_factory.h"
#include "hwaccess/mgr/framework/qn_registration.h"

namespace qnserver {
namespace {

std::atomic<LONG> gLiveObjects{0};
std::atomic<LONG> gLocks{0};
std::atomic<HMODULE> gModule{nullptr};

}  // namespace

namespace detail {
void ObjectCreated() {
    ++gLiveObjects;
}
void ObjectDestroyed() {
    --gLiveObjects;
}
}  // namespace detail

LONG LiveObjects() {
    return gLiveObjects.load();
}

LONG ServerLocks() {
    return gLocks.load();
}

void LockServer(bool lock) {
    if (lock) {
        ++gLocks;
        return;
    }
    // An unlock without a lock must not leave the count below zero, or a later lock would not hold.
    LONG held = gLocks.load();
    // A failed exchange reloads `held`, so the zero test runs again on the fresh value. If two
    // threads unlock at a count of 1, one takes it to 0 and the other then sees 0 and stops.
    while (held > 0 && !gLocks.compare_exchange_weak(held, held - 1)) {
    }
}

HMODULE ServerModule() {
    return gModule.load();
}

BOOL ServerDllMain(HINSTANCE module, DWORD reason) {
    if (reason == DLL_PROCESS_ATTACH) {
        gModule = module;
    }
    return TRUE;
}

HRESULT ServerGetClassObject(FactoryTable table, REFCLSID clsid, REFIID iid, void** object) {
    if (!object) {
        return E_POINTER;
    }
    *object = nullptr;
    // Tested before the table is searched, so an unsupported interface answers E_NOINTERFACE even
    // for an unknown class.
    if (iid != IID_IUnknown && iid != IID_IClassFactory) {
        return E_NOINTERFACE;
    }
    for (const CFactoryEntry& entry : table) {
        if (entry.clsid == clsid) {
            auto* factory = new (std::nothrow) CQNClassFactory(entry);
            if (!factory) {
                return E_OUTOFMEMORY;
            }
            *object = static_cast<IClassFactory*>(factory);
            return S_OK;
        }
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT ServerCanUnloadNow() {
    return gLiveObjects.load() > 0 || gLocks.load() > 0 ? S_FALSE : S_OK;
}

HRESULT ServerRegister(FactoryTable table) {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(ServerModule(), path, MAX_PATH);
    // A truncated path comes back with the buffer size as its length, so MAX_PATH or more means an
    // unusable path.
    if (length == 0 || length >= MAX_PATH) {
        return SELFREG_E_CLASS;
    }
    for (const CFactoryEntry& entry : table) {
        if (const HRESULT hr = RegisterRow(entry, std::string(path, length)); FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

HRESULT ServerUnregister(FactoryTable table) {
    for (const CFactoryEntry& entry : table) {
        if (const HRESULT hr = UnregisterRow(entry); FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

}  // namespace qnserver
