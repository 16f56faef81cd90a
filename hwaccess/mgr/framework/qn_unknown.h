#pragma once
// CQNUnknown: the reference-counting base of every object of the manager servers, with aggregation, and
// CQNObject<I>, which adds one public interface whose IUnknown calls go to the controlling object.
//
// Objects delete themselves on their last non-delegating release. While one is alive the server's
// live-object count holds it, so the module is not unloaded under it.

#include <atomic>

#include "platform/com/objbase.h"

namespace qnserver {

class CQNUnknown {
  public:
    // `outer`: the aggregating object, or null for a stand-alone object.
    explicit CQNUnknown(IUnknown* outer);
    CQNUnknown(const CQNUnknown&) = delete;
    CQNUnknown& operator=(const CQNUnknown&) = delete;

    // IID_IUnknown gives the non-delegating IUnknown; a derived class answers its own interface first.
    virtual HRESULT NonDelegatingQueryInterface(REFIID iid, void** object);
    virtual ULONG NonDelegatingAddRef();
    // At zero: PrepareForDelete, then the object deletes itself.
    virtual ULONG NonDelegatingRelease();
    virtual ~CQNUnknown();
    // Second-stage construction run by the class factory; a failure releases the object.
    virtual HRESULT Init() { return S_OK; }
    // Runs before deletion with the count back at 1, so releases done while tearing down cannot recurse.
    virtual void PrepareForDelete() { refs_ = 1; }

    // The object's identity, the IUnknown an aggregating object holds.
    IUnknown* NonDelegatingUnknown() { return &inner_; }

  protected:
    // The outer object when aggregated, else the non-delegating IUnknown.
    IUnknown* ControllingUnknown() const { return controlling_; }

  private:
    struct NonDelegating final : IUnknown {
        explicit NonDelegating(CQNUnknown* owner) : owner_(owner) {}
        HRESULT QueryInterface(REFIID iid, void** object) override {
            return owner_->NonDelegatingQueryInterface(iid, object);
        }
        ULONG AddRef() override { return owner_->NonDelegatingAddRef(); }
        ULONG Release() override { return owner_->NonDelegatingRelease(); }
        CQNUnknown* owner_;
    };

    std::atomic<LONG> refs_{1};
    IUnknown* controlling_;
    NonDelegating inner_{this};
};

template <com::Interface I>
class CQNObject : public CQNUnknown, public I {
  public:
    using CQNUnknown::CQNUnknown;

    HRESULT QueryInterface(REFIID iid, void** object) final {
        return ControllingUnknown()->QueryInterface(iid, object);
    }
    ULONG AddRef() final { return ControllingUnknown()->AddRef(); }
    ULONG Release() final { return ControllingUnknown()->Release(); }

    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        if (object && iid == com::uuid_of<I>()) {
            *object = static_cast<I*>(this);
            // Through the interface: an aggregated object's references belong to the outer object.
            static_cast<I*>(this)->AddRef();
            return S_OK;
        }
        return CQNUnknown::NonDelegatingQueryInterface(iid, object);
    }
};

}  // namespace qnserver
