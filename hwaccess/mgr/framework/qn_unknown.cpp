/*
 * Keeps the object's own reference count and identity apart from the outer object's, and moves the
 * module's live count at construction and destruction.
 */
#include "hwaccess/mgr/framework/qn_unknown.h"

#include "hwaccess/mgr/framework/qn_server.h"
#include "hwaccess/mgr/framework/qn_trace.h"

namespace qnserver {

CQNUnknown::CQNUnknown(IUnknown* outer) : controlling_(outer ? outer : &inner_) {
    Trace("CQNUnknown", outer ? "Aggregating; delegate to outer IUnknown."
                              : "Not aggregating; delegate to nondelegating IUnknown.");
    detail::ObjectCreated();
}

CQNUnknown::~CQNUnknown() {
    detail::ObjectDestroyed();
}

HRESULT CQNUnknown::NonDelegatingQueryInterface(REFIID iid, void** object) {
    if (!object) {
        return E_POINTER;
    }
    if (iid == IID_IUnknown) {
        *object = &inner_;
        NonDelegatingAddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CQNUnknown::NonDelegatingAddRef() {
    return static_cast<ULONG>(++refs_);
}

ULONG CQNUnknown::NonDelegatingRelease() {
    // The decision uses this local result; rereading the member could see another thread's change.
    const LONG left = --refs_;
    if (left == 0) {
        // The hook sets the count to 1, so a paired AddRef and Release inside it goes 1, 2, 1.
        PrepareForDelete();
        delete this;
        return 0;
    }
    return static_cast<ULONG>(left);
}

}  // namespace qnserver
