// Class creation: class objects registered in the process, built-in servers of the platform libraries, and
// in-process server modules named by HKEY_CLASSES_ROOT\CLSID\{id}\InprocServer32.
//
// The runtime lock guards the tables only; it is never held while a module, a factory or a class object
// runs, so a factory may create other objects (or initialise COM) from inside its own creation.

#include <algorithm>
#include <atomic>
#include <cwctype>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/com/class_factory.h"
#include "platform/com/com_status.h"
#include "platform/com/platform_glue.h"
#include "platform/com/runtime.h"

namespace {

using com::ComPtr;

constexpr std::wstring_view kBuiltinPrefix = L"@platform:";

struct RegisteredClass {
    DWORD cookie;
    CLSID clsid;
    ComPtr<IUnknown> object;
    DWORD context;
};

// One loaded server module, shared by every class it serves.
struct ModuleEntry {
    std::wstring path;
    std::mutex loadLock;  // held while the module loads, never with the runtime lock
    HMODULE module = nullptr;
    LPFNGETCLASSOBJECT getClassObject = nullptr;
    LPFNCANUNLOADNOW canUnloadNow = nullptr;
    int users = 0;  // creations in progress and class objects handed out; under the runtime lock
};

std::wstring Lowered(std::wstring_view text) {
    std::wstring lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c))); });
    return lowered;
}

class Runtime {
  public:
    std::mutex lock;
    std::vector<RegisteredClass> classes;
    DWORD nextCookie = 1;
    std::map<std::wstring, LPFNGETCLASSOBJECT> builtins;  // by lowered name
    std::map<std::wstring, std::shared_ptr<ModuleEntry>> modules;
};

Runtime& TheRuntime() {
    static Runtime runtime;
    return runtime;
}

// Keeps a module entry in use (and so loaded) for its lifetime.
class ModuleUse {
  public:
    explicit ModuleUse(std::shared_ptr<ModuleEntry> entry) : entry_(std::move(entry)) {}
    ModuleUse(ModuleUse&& other) noexcept = default;
    ModuleUse& operator=(ModuleUse&&) = delete;
    ~ModuleUse() {
        if (entry_) {
            std::lock_guard guard(TheRuntime().lock);
            --entry_->users;
        }
    }
    ModuleEntry& entry() const { return *entry_; }

  private:
    std::shared_ptr<ModuleEntry> entry_;
};

ModuleUse UseModule(const std::wstring& path) {
    Runtime& runtime = TheRuntime();
    std::lock_guard guard(runtime.lock);
    auto& slot = runtime.modules[path];
    if (!slot) {
        slot = std::make_shared<ModuleEntry>();
        slot->path = path;
    }
    ++slot->users;
    return ModuleUse(slot);
}

// The class object of a server module as handed out: it keeps the module loaded until released, since the
// module's DllCanUnloadNow does not count its class objects.
class ModuleClassObject final : public com::ObjectBase<ModuleClassObject, IClassFactory> {
  public:
    ModuleClassObject(ModuleUse use, ComPtr<IClassFactory> inner)
        : use_(std::move(use)), inner_(std::move(inner)) {}

    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        return inner_->CreateInstance(outer, iid, object);
    }
    HRESULT LockServer(BOOL lock) override { return inner_->LockServer(lock); }

  private:
    ModuleUse use_;  // declared first: released after the inner factory
    ComPtr<IClassFactory> inner_;
};

HRESULT LoadFailure(DWORD error) {
    if (error == ERROR_BAD_EXE_FORMAT) {
        return CO_E_ERRORINDLL;
    }
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_MOD_NOT_FOUND || error == 0) {
        return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    }
    return HRESULT_FROM_WIN32(error);
}

HRESULT EnsureLoaded(ModuleEntry& entry) {
    std::lock_guard guard(entry.loadLock);
    if (entry.module) {
        return S_OK;
    }
    DWORD error = 0;
    HMODULE module = com::detail::LoadModule(entry.path, &error);
    if (!module) {
        return LoadFailure(error);
    }
    auto get = reinterpret_cast<LPFNGETCLASSOBJECT>(com::detail::ModuleExport(module, "DllGetClassObject"));
    if (!get) {
        com::detail::FreeModule(module);
        return CO_E_ERRORINDLL;
    }
    entry.getClassObject = get;
    entry.canUnloadNow =
        reinterpret_cast<LPFNCANUNLOADNOW>(com::detail::ModuleExport(module, "DllCanUnloadNow"));
    entry.module = module;
    return S_OK;
}

// A host path ("/...") or a Windows path with a drive ("Z:\...").
bool IsAbsolutePath(std::wstring_view path) {
    if (!path.empty() && path.front() == L'/') {
        return true;
    }
    return path.size() >= 3 && std::iswalpha(static_cast<wint_t>(path[0])) && path[1] == L':' &&
           (path[2] == L'\\' || path[2] == L'/');
}

HRESULT ClassObjectFromModule(const std::wstring& path, REFCLSID clsid, REFIID iid, void** object) {
    // Values are written by other programs: only an absolute path names a module (never a search).
    if (!IsAbsolutePath(path)) {
        return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    }
    ModuleUse use = UseModule(path);
    if (const HRESULT hr = EnsureLoaded(use.entry()); FAILED(hr)) {
        return hr;
    }
    ComPtr<IClassFactory> factory;
    if (const HRESULT hr = use.entry().getClassObject(clsid, IID_IClassFactory, factory.ReceiveVoid());
        FAILED(hr)) {
        return hr;
    }
    if (!factory) {
        return CO_E_ERRORINDLL;
    }
    return com::Guard([&] {
        auto held = com::MakeObject<ModuleClassObject>(std::move(use), std::move(factory));
        return held->QueryInterface(iid, object);
    });
}

HRESULT ClassObjectFromBuiltin(std::wstring_view name, REFCLSID clsid, REFIID iid, void** object) {
    const std::wstring key = Lowered(name);
    auto find = [&]() -> LPFNGETCLASSOBJECT {
        std::lock_guard guard(TheRuntime().lock);
        auto it = TheRuntime().builtins.find(key);
        return it == TheRuntime().builtins.end() ? nullptr : it->second;
    };
    LPFNGETCLASSOBJECT get = find();
    if (!get) {
        // The platform library registers its server as it loads; it stays loaded for the process.
        DWORD error = 0;
        if (!com::detail::LoadModule(name, &error)) {
            return LoadFailure(error);
        }
        get = find();
    }
    if (!get) {
        return CO_E_ERRORINDLL;
    }
    return get(clsid, iid, object);
}

ComPtr<IUnknown> RegisteredClassObject(REFCLSID clsid, DWORD context) {
    std::lock_guard guard(TheRuntime().lock);
    for (const RegisteredClass& c : TheRuntime().classes) {
        if (c.clsid == clsid && (c.context & context)) {
            return c.object;
        }
    }
    return nullptr;
}

std::wstring ClassKey(REFCLSID clsid) {
    return L"CLSID\\" + com::GuidText(clsid);
}

}  // namespace

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* /*serverInfo*/, REFIID iid, void** object) {
    if (!object) {
        return E_POINTER;
    }
    *object = nullptr;
    if (com::ThreadInitCount() == 0) {
        return CO_E_NOTINITIALIZED;
    }
    if (ComPtr<IUnknown> registered = RegisteredClassObject(clsid, context)) {
        return registered->QueryInterface(iid, object);
    }
    if (!(context & CLSCTX_INPROC)) {
        return REGDB_E_CLASSNOTREG;  // no local or remote servers here
    }
    return com::Guard([&] {
        const auto server = com::detail::ReadClassesRootDefault(ClassKey(clsid) + L"\\InprocServer32");
        if (!server) {
            return REGDB_E_CLASSNOTREG;
        }
        if (server->starts_with(kBuiltinPrefix)) {
            return ClassObjectFromBuiltin(std::wstring_view(*server).substr(kBuiltinPrefix.size()), clsid,
                                          iid, object);
        }
        return ClassObjectFromModule(*server, clsid, iid, object);
    });
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object) {
    if (!object) {
        return E_POINTER;
    }
    *object = nullptr;
    ComPtr<IClassFactory> factory;
    if (const HRESULT hr =
            CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, factory.ReceiveVoid());
        FAILED(hr)) {
        return hr;
    }
    return factory->CreateInstance(outer, iid, object);
}

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* object, DWORD context, DWORD /*flags*/,
                              DWORD* cookie) {
    if (!object || !cookie) {
        return E_INVALIDARG;
    }
    *cookie = 0;
    if (com::ThreadInitCount() == 0) {
        return CO_E_NOTINITIALIZED;
    }
    return com::Guard([&] {
        std::lock_guard guard(TheRuntime().lock);
        Runtime& runtime = TheRuntime();
        runtime.classes.push_back({runtime.nextCookie, clsid, ComPtr<IUnknown>(object), context});
        *cookie = runtime.nextCookie++;
        return S_OK;
    });
}

HRESULT CoRevokeClassObject(DWORD cookie) {
    ComPtr<IUnknown> released;  // let go after the lock
    {
        std::lock_guard guard(TheRuntime().lock);
        auto& classes = TheRuntime().classes;
        auto it =
            std::find_if(classes.begin(), classes.end(), [&](const auto& c) { return c.cookie == cookie; });
        if (it == classes.end()) {
            return CO_E_OBJNOTREG;
        }
        released = std::move(it->object);
        classes.erase(it);
    }
    return S_OK;
}

void CoFreeUnusedLibraries() {
    Runtime& runtime = TheRuntime();
    std::vector<std::shared_ptr<ModuleEntry>> idle;
    {
        std::lock_guard guard(runtime.lock);
        for (const auto& [path, entry] : runtime.modules) {
            if (entry->users == 0 && entry->module) {
                idle.push_back(entry);
            }
        }
    }
    for (const auto& entry : idle) {
        // A module without DllCanUnloadNow stays loaded.
        if (!entry->canUnloadNow || entry->canUnloadNow() != S_OK) {
            continue;
        }
        {
            std::lock_guard guard(runtime.lock);
            if (entry->users != 0) {
                continue;  // taken again meanwhile
            }
            runtime.modules.erase(entry->path);
        }
        com::detail::FreeModule(entry->module);
    }
}

HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid) {
    if (!progId || !clsid) {
        return E_INVALIDARG;
    }
    *clsid = CLSID{};
    const std::wstring_view name(progId);
    // A ProgID is one key name; anything that would walk the key tree is refused.
    if (name.empty() || name.find(L'\\') != std::wstring_view::npos) {
        return CO_E_CLASSSTRING;
    }
    return com::Guard([&] {
        const auto text = com::detail::ReadClassesRootDefault(std::wstring(name) + L"\\CLSID");
        const auto parsed = text ? com::ParseGuid(std::wstring_view(*text)) : std::nullopt;
        if (!parsed) {
            return CO_E_CLASSSTRING;
        }
        *clsid = *parsed;
        return S_OK;
    });
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId) {
    if (!progId) {
        return E_INVALIDARG;
    }
    *progId = nullptr;
    return com::Guard([&] {
        const auto text = com::detail::ReadClassesRootDefault(ClassKey(clsid) + L"\\ProgID");
        if (!text || text->empty()) {
            return REGDB_E_CLASSNOTREG;
        }
        *progId = com::TaskMemString(*text);
        return *progId ? S_OK : E_OUTOFMEMORY;
    });
}

namespace com {

void RegisterBuiltinServer(std::wstring_view name, LPFNGETCLASSOBJECT getClassObject) {
    std::lock_guard guard(TheRuntime().lock);
    TheRuntime().builtins[Lowered(name)] = getClassObject;
}

void RevokeBuiltinServer(std::wstring_view name) {
    std::lock_guard guard(TheRuntime().lock);
    TheRuntime().builtins.erase(Lowered(name));
}

namespace {
std::atomic<long> g_liveObjects{0};
}  // namespace

long LiveObjectCount() {
    return g_liveObjects.load();
}

namespace detail {
void ObjectCreated() {
    ++g_liveObjects;
}
void ObjectDestroyed() {
    --g_liveObjects;
}
}  // namespace detail

}  // namespace com
