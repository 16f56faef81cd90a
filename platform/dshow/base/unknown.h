#pragma once
// The object model of the filter base classes: named objects counted per module, the non-delegating unknown
// with aggregation, class factory templates and the server exports of a filter module.

#include <atomic>

#include "platform/dshow/dshow.h"

using LPUNKNOWN = IUnknown*;
using LPCTSTR = const wchar_t*;

// The owner's unknown; what an aggregating object holds of an inner one.
struct INonDelegatingUnknown {
    virtual HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG NonDelegatingAddRef() = 0;
    virtual ULONG NonDelegatingRelease() = 0;

  protected:
    ~INonDelegatingUnknown() = default;
};
using PNDUNKNOWN = INonDelegatingUnknown*;

// Counts the live objects of the module it is linked into, for DllCanUnloadNow and leak checks.
class CBaseObject {
  public:
    explicit CBaseObject(LPCTSTR name);
    CBaseObject(const CBaseObject&) = delete;
    CBaseObject& operator=(const CBaseObject&) = delete;
    virtual ~CBaseObject();

    static LONG ObjectsActive();
    LPCTSTR Name() const { return m_pName; }

  private:
    LPCTSTR m_pName;
};

class CUnknown : public INonDelegatingUnknown, public CBaseObject {
  public:
    // outer null: the object is its own owner.
    CUnknown(LPCTSTR name, LPUNKNOWN outer, HRESULT* phr = nullptr);
    ~CUnknown() override;

    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;
    ULONG NonDelegatingAddRef() override;
    ULONG NonDelegatingRelease() override;

    // The controlling unknown: the outer object when aggregated.
    LPUNKNOWN GetOwner() const { return m_pUnknown; }
    // This object's own identity, handed to an aggregating outer object.
    LPUNKNOWN NonDelegatingUnknown() { return &m_inner; }

  protected:
    std::atomic<LONG> m_cRef{0};

  private:
    struct Inner final : IUnknown {
        explicit Inner(CUnknown* self) : self_(self) {}
        HRESULT QueryInterface(REFIID iid, void** object) override {
            return self_->NonDelegatingQueryInterface(iid, object);
        }
        ULONG AddRef() override { return self_->NonDelegatingAddRef(); }
        ULONG Release() override { return self_->NonDelegatingRelease(); }
        CUnknown* self_;
    };
    Inner m_inner{this};
    LPUNKNOWN m_pUnknown;
};

// Hands out `unknown` with a reference added.
HRESULT GetInterface(LPUNKNOWN unknown, void** object);

template <typename I>
HRESULT GetInterface(I* object, void** out) {
    return GetInterface(static_cast<LPUNKNOWN>(object), out);
}

// IUnknown of a class derived from CUnknown: everything goes to the owner.
#define DECLARE_IUNKNOWN                                       \
    HRESULT QueryInterface(REFIID riid, void** ppv) override { \
        return GetOwner()->QueryInterface(riid, ppv);          \
    }                                                          \
    ULONG AddRef() override {                                  \
        return GetOwner()->AddRef();                           \
    }                                                          \
    ULONG Release() override {                                 \
        return GetOwner()->Release();                          \
    }

// One class a module serves.
using LPFNNewCOMObject = CUnknown* (*)(LPUNKNOWN outer, HRESULT* phr);
using LPFNInitRoutine = void (*)(BOOL loading, const CLSID* clsid);

class CFactoryTemplate {
  public:
    const WCHAR* m_Name;
    const CLSID* m_ClsID;
    LPFNNewCOMObject m_lpfnNew;
    LPFNInitRoutine m_lpfnInit;
    const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;

    BOOL IsClassID(REFCLSID clsid) const { return *m_ClsID == clsid; }
    CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr) const { return m_lpfnNew(outer, phr); }
};

// Each module defines these two (the class templates it serves).
extern CFactoryTemplate g_Templates[];
extern int g_cTemplates;

namespace dshow {

// The module's exports, written once: class objects from g_Templates, unloading when no object or lock is
// live, and each template's init routine at attach and detach.
HRESULT ModuleGetClassObject(REFCLSID clsid, REFIID iid, void** object);
HRESULT ModuleCanUnloadNow();
void ModuleAttach(BOOL attach);
LONG ModuleLockCount();

}  // namespace dshow

#define DSHOW_MODULE_EXPORTS                                                                                \
    extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, \
                                                                                void** object) {            \
        return dshow::ModuleGetClassObject(clsid, iid, object);                                             \
    }                                                                                                       \
    extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {                           \
        return dshow::ModuleCanUnloadNow();                                                                 \
    }                                                                                                       \
    extern "C" __attribute__((visibility("default"))) BOOL DllMain(HINSTANCE, DWORD reason, LPVOID) {       \
        if (reason == DLL_PROCESS_ATTACH || reason == DLL_PROCESS_DETACH) {                                 \
            dshow::ModuleAttach(reason == DLL_PROCESS_ATTACH);                                              \
        }                                                                                                   \
        return TRUE;                                                                                        \
    }
