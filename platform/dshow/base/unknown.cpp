/*
 * Implements reference counting, aggregation and class factories for the objects a filter module
 * serves. A request for a class object is looked up in g_Templates and answered with a new
 * factory, whose CreateInstance calls the template's creation function and queries the result for
 * the wanted interface. Two module-wide atomic counters, live CBaseObject instances and server
 * locks, decide whether the module may unload. Objects and factories start with zero references,
 * so the creating code has to take one before anything can release them.
 */
#include "platform/dshow/base/unknown.h"

#include <new>

namespace {

std::atomic<LONG> g_objects{0};
std::atomic<LONG> g_locks{0};

}  // namespace

CBaseObject::CBaseObject(LPCTSTR name) : m_pName(name) {
    ++g_objects;
}

CBaseObject::~CBaseObject() {
    --g_objects;
}

LONG CBaseObject::ObjectsActive() {
    return g_objects.load();
}

CUnknown::CUnknown(LPCTSTR name, LPUNKNOWN outer, HRESULT*) : CBaseObject(name), m_pUnknown(outer) {
    // Without an outer object the owner is the object's own inner unknown, so GetOwner() is not
    // null and DECLARE_IUNKNOWN can forward without a test.
    if (!m_pUnknown) {
        m_pUnknown = &m_inner;
    }
}

CUnknown::~CUnknown() = default;

HRESULT CUnknown::NonDelegatingQueryInterface(REFIID iid, void** object) {
    if (!object) {
        return E_POINTER;
    }
    // The answer is m_inner, not the owner: an aggregating outer object needs a pointer whose
    // calls stay here, as the owner would send them back to itself.
    if (iid == IID_IUnknown) {
        return GetInterface(&m_inner, object);
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CUnknown::NonDelegatingAddRef() {
    return static_cast<ULONG>(++m_cRef);
}

ULONG CUnknown::NonDelegatingRelease() {
    const LONG left = --m_cRef;
    if (left == 0) {
        // A reference taken and dropped again inside the destructor must not come back here.
        m_cRef = 1;
        delete this;
        return 0;
    }
    return static_cast<ULONG>(left);
}

HRESULT GetInterface(LPUNKNOWN unknown, void** object) {
    if (!object) {
        return E_POINTER;
    }
    *object = unknown;
    unknown->AddRef();
    return S_OK;
}

namespace dshow {
namespace {

class CClassFactory final : public IClassFactory, public CBaseObject {
  public:
    explicit CClassFactory(const CFactoryTemplate* entry) : CBaseObject(L"Class factory"), entry_(entry) {}

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object) {
            return E_POINTER;
        }
        *object = nullptr;
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            return GetInterface(static_cast<IClassFactory*>(this), object);
        }
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return static_cast<ULONG>(++refs_); }
    ULONG Release() override {
        const LONG left = --refs_;
        if (left == 0) {
            delete this;
        }
        return static_cast<ULONG>(left);
    }

    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        if (!object) {
            return E_POINTER;
        }
        *object = nullptr;
        // An aggregated object hands its owner only its own unknown.
        if (outer && iid != IID_IUnknown) {
            return E_NOINTERFACE;
        }
        HRESULT hr = S_OK;
        CUnknown* created = nullptr;
        try {
            created = entry_->CreateInstance(outer, &hr);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        if (!created) {
            return FAILED(hr) ? hr : E_OUTOFMEMORY;
        }
        if (FAILED(hr)) {
            delete created;
            return hr;
        }
        // This temporary reference guards the query. On success the count goes 0, 1, 2 and back to
        // 1, held by the caller; on failure it goes 0, 1, 0 and the release deletes the object.
        created->NonDelegatingAddRef();
        hr = created->NonDelegatingQueryInterface(iid, object);
        created->NonDelegatingRelease();
        return hr;
    }
    HRESULT LockServer(BOOL lock) override {
        lock ? ++g_locks : --g_locks;
        return S_OK;
    }

  private:
    const CFactoryTemplate* entry_;
    std::atomic<LONG> refs_{0};
};

}  // namespace

HRESULT ModuleGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
    if (!object) {
        return E_POINTER;
    }
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_IClassFactory) {
        return E_NOINTERFACE;
    }
    for (int i = 0; i < g_cTemplates; ++i) {
        if (g_Templates[i].IsClassID(clsid)) {
            auto* factory = new (std::nothrow) CClassFactory(&g_Templates[i]);
            if (!factory) {
                return E_OUTOFMEMORY;
            }
            // The interface was checked above, so this query succeeds and gives the new factory
            // its first reference.
            return factory->QueryInterface(iid, object);
        }
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT ModuleCanUnloadNow() {
    // A factory is itself a CBaseObject, so a client holding one keeps the module loaded even
    // without a lock.
    return CBaseObject::ObjectsActive() == 0 && g_locks.load() == 0 ? S_OK : S_FALSE;
}

void ModuleAttach(BOOL attach) {
    for (int i = 0; i < g_cTemplates; ++i) {
        if (g_Templates[i].m_lpfnInit) {
            g_Templates[i].m_lpfnInit(attach, g_Templates[i].m_ClsID);
        }
    }
}

LONG ModuleLockCount() {
    return g_locks.load();
}

}  // namespace dshow
