/*
 * Manages COM reference counts by scope: copying adds a reference, moving transfers one, and
 * destruction releases what is held. Attach and Detach pass a reference in or out without touching
 * the count, while Receive empties the pointer and exposes its slot for a callee to fill. As
 * builds on that slot to hold the result of QueryInterface.
 */
#pragma once
// ComPtr<T>: holds one reference to a COM object.

#include <cstddef>
#include <utility>

#include "platform/com/interface.h"

namespace com {

template <typename T>
class ComPtr {
  public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Adds a reference of its own.
    explicit ComPtr(T* object) : object_(object) { AddRefHeld(); }
    ComPtr(const ComPtr& other) : object_(other.object_) { AddRefHeld(); }
    ComPtr(ComPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    // Taking the argument by value covers both cases: an lvalue is copied and so adds a reference,
    // an rvalue is moved, and Detach then hands that one reference over.
    template <typename U>
    requires std::is_convertible_v<U*, T*> ComPtr(ComPtr<U> other) : object_(other.Detach()) {}
    ComPtr& operator=(ComPtr other) noexcept {
        // The parameter leaves with the old pointer and releases it on destruction, after the new
        // one is in place; self-assignment works too.
        std::swap(object_, other.object_);
        return *this;
    }
    ~ComPtr() { Reset(); }

    // Takes over a reference the caller already owns.
    static ComPtr Attach(T* object) {
        ComPtr p;
        p.object_ = object;
        return p;
    }
    T* Detach() { return std::exchange(object_, nullptr); }
    void Reset() {
        // The member is cleared before Release runs, so code re-entered from the object's
        // destruction finds this pointer already empty.
        if (T* object = std::exchange(object_, nullptr)) {
            object->Release();
        }
    }

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }
    explicit operator bool() const { return object_ != nullptr; }

    // For out parameters: drops what is held and hands out the slot.
    T** Receive() {
        Reset();
        return &object_;
    }
    void** ReceiveVoid() { return reinterpret_cast<void**>(Receive()); }

    template <Interface Q>
    HRESULT As(ComPtr<Q>* target) const {
        // An empty source returns early and leaves target untouched, whereas a query first drops
        // what target held.
        if (!object_) {
            return E_POINTER;
        }
        return object_->QueryInterface(uuid_of<Q>(), target->ReceiveVoid());
    }
    template <Interface Q>
    ComPtr<Q> As() const {
        ComPtr<Q> target;
        // The HRESULT is dropped here; failure shows as an empty result.
        As(&target);
        return target;
    }

    // Hands out a new reference.
    T* CopyOut() const {
        AddRefHeld();
        return object_;
    }

    // Compares stored pointers only. COM promises one stable pointer per object just for IUnknown,
    // so identity tests should compare ComPtr<IUnknown> values.
    friend bool operator==(const ComPtr& a, const ComPtr& b) { return a.object_ == b.object_; }
    friend bool operator==(const ComPtr& a, std::nullptr_t) { return a.object_ == nullptr; }

  private:
    template <typename U>
    friend class ComPtr;

    void AddRefHeld() const {
        if (object_) {
            object_->AddRef();
        }
    }

    T* object_ = nullptr;
};

}  // namespace com
