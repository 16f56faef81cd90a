#pragma once
// ObjectBase<Derived, I...>: reference counting and QueryInterface over the listed interfaces (and the
// interfaces they derive from) for a COM object, with optional aggregation.
//
// A class that may be aggregated says `static constexpr bool kAggregatable = true;`. A class may define
// `HRESULT FinalConstruct()`, run after construction; its failure destroys the object. Extra interfaces
// (an aggregated inner object's, say) come from overriding QueryExtraInterface.

#include <atomic>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "platform/com/com_ptr.h"
#include "platform/com/interface.h"

namespace com {

// Live objects derived from ObjectBase in the process, for leak checks.
long LiveObjectCount();

namespace detail {
void ObjectCreated();
void ObjectDestroyed();
}  // namespace detail

// Runs f (returning HRESULT) and keeps exceptions from crossing a COM method.
template <typename F>
HRESULT Guard(F&& f) noexcept {
    try {
        return std::forward<F>(f)();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

template <typename Derived, Interface... Is>
class ObjectBase : public Is... {
    static_assert(sizeof...(Is) > 0, "an object exposes at least one interface");
    static_assert(((sizeof(Is) == sizeof(void*)) && ...), "interfaces hold no data");

  public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        return controlling_->QueryInterface(iid, object);
    }
    ULONG AddRef() override { return controlling_->AddRef(); }
    ULONG Release() override { return controlling_->Release(); }

    // The object's own identity: its non-delegating IUnknown.
    IUnknown* NonDelegatingUnknown() { return &inner_; }

  protected:
    ObjectBase() { detail::ObjectCreated(); }
    virtual ~ObjectBase() { detail::ObjectDestroyed(); }
    ObjectBase(const ObjectBase&) = delete;
    ObjectBase& operator=(const ObjectBase&) = delete;

    // The unknown every interface delegates to: the outer object when aggregated, else this object.
    IUnknown* ControllingUnknown() const { return controlling_; }
    bool IsAggregated() const { return controlling_ != &inner_; }

    virtual HRESULT QueryExtraInterface(REFIID, void**) { return E_NOINTERFACE; }

  private:
    template <typename D, typename... Args>
    friend HRESULT CreateObject(IUnknown*, REFIID, void**, Args&&...);
    template <typename D, typename... Args>
    friend ComPtr<D> MakeObject(Args&&...);

    template <typename I>
    static void* Match(I* candidate, REFIID iid) {
        if (uuid_of<I>() == iid) {
            return candidate;
        }
        using Base = typename InterfaceBase<I>::type;
        if constexpr (std::is_void_v<Base> || std::is_same_v<Base, IUnknown>) {
            return nullptr;
        } else {
            return Match<Base>(static_cast<Base*>(candidate), iid);
        }
    }

    void* FindInterface(REFIID iid) {
        void* found = nullptr;
        ((found = found ? found : Match<Is>(static_cast<Is*>(this), iid)), ...);
        return found;
    }

    struct Inner final : IUnknown {
        explicit Inner(ObjectBase* self) : self_(self) {}
        HRESULT QueryInterface(REFIID iid, void** object) override {
            if (!object) {
                return E_POINTER;
            }
            *object = nullptr;
            if (iid == IID_IUnknown) {
                *object = static_cast<IUnknown*>(this);
            } else {
                *object = self_->FindInterface(iid);
            }
            if (!*object) {
                return self_->QueryExtraInterface(iid, object);
            }
            static_cast<IUnknown*>(*object)->AddRef();
            return S_OK;
        }
        ULONG AddRef() override { return ++refs_; }
        ULONG Release() override {
            const ULONG left = --refs_;
            if (left == 0) {
                delete self_;
            }
            return left;
        }

        ObjectBase* self_;
        std::atomic<ULONG> refs_{1};
    };

    Inner inner_{this};
    IUnknown* controlling_ = &inner_;
};

template <typename D>
concept Aggregatable = requires {
    { D::kAggregatable } -> std::convertible_to<bool>;
}
&&D::kAggregatable;

template <typename D>
HRESULT RunFinalConstruct(D* object) {
    if constexpr (requires { object->FinalConstruct(); }) {
        return object->FinalConstruct();
    } else {
        return S_OK;
    }
}

// Makes a stand-alone object; throws std::bad_alloc, and std::runtime_error when FinalConstruct fails.
template <typename D, typename... Args>
ComPtr<D> MakeObject(Args&&... args) {
    auto* object = new D(std::forward<Args>(args)...);
    auto held = ComPtr<D>::Attach(object);
    if (FAILED(RunFinalConstruct(object))) {
        throw std::runtime_error("object construction failed");
    }
    return held;
}

// What a class factory does: aggregation rules, construction, then the interface asked for.
template <typename D, typename... Args>
HRESULT CreateObject(IUnknown* outer, REFIID iid, void** object, Args&&... args) {
    if (!object) {
        return E_POINTER;
    }
    *object = nullptr;
    if (outer && (iid != IID_IUnknown || !Aggregatable<D>)) {
        return CLASS_E_NOAGGREGATION;
    }
    return Guard([&] {
        auto* created = new D(std::forward<Args>(args)...);
        IUnknown* inner = created->NonDelegatingUnknown();
        if (outer) {
            created->controlling_ = outer;
        }
        HRESULT hr = RunFinalConstruct(created);
        if (SUCCEEDED(hr)) {
            hr = inner->QueryInterface(iid, object);
        }
        inner->Release();
        return hr;
    });
}

}  // namespace com
