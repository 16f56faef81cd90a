/*
 * Implements the class object for one factory table row. CreateInstance makes the object through
 * the row's create function, initializes it and only then hands out the requested interface. The
 * factory starts with one reference, owned by its maker, and deletes itself when the last is
 * released; it keeps a reference to the row, which must outlive it.
 */
#include "hwaccess/mgr/framework/qn_class_factory.h"

namespace qnserver {

CQNClassFactory::CQNClassFactory(const CFactoryEntry& entry) : entry_(entry) {
    com::detail::ObjectCreated();  // seen by the runtime's leak checks, not by DllCanUnloadNow
}

CQNClassFactory::~CQNClassFactory() {
    com::detail::ObjectDestroyed();
}

HRESULT CQNClassFactory::QueryInterface(REFIID iid, void** object) {
    if (!object) {
        return E_POINTER;
    }
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
        *object = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CQNClassFactory::AddRef() {
    return static_cast<ULONG>(++refs_);
}

ULONG CQNClassFactory::Release() {
    // Kept in a local because refs_ is gone after the delete.
    const LONG left = --refs_;
    if (left == 0) {
        delete this;
    }
    return static_cast<ULONG>(left);
}

HRESULT CQNClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** object) {
    if (!object) {
        return E_POINTER;
    }
    *object = nullptr;
    // COM lets an aggregating outer object ask only for IUnknown at creation.
    if (outer && iid != IID_IUnknown) {
        return CLASS_E_NOAGGREGATION;
    }
    CQNUnknown* created = nullptr;
    HRESULT hr = entry_.create(outer, &created);
    if (FAILED(hr)) {
        return hr;
    }
    if (!created) {
        return E_UNEXPECTED;
    }
    hr = com::Guard([&] { return created->Init(); });
    if (FAILED(hr)) {
        created->NonDelegatingRelease();
        return hr;
    }
    // The non-delegating calls reach the object itself even when it is aggregated. Releasing the
    // creation reference afterwards leaves the caller's as the only one, or destroys the object if
    // the interface was refused.
    hr = created->NonDelegatingQueryInterface(iid, object);
    created->NonDelegatingRelease();
    return hr;
}

HRESULT CQNClassFactory::LockServer(BOOL lock) {
    // The qualification is needed: a bare LockServer would call this method again without end.
    qnserver::LockServer(lock != FALSE);
    return S_OK;
}

}  // namespace qnserver
