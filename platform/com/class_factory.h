#pragma once
// ClassFactory<D>: the class object of a class built on ObjectBase.

#include <functional>

#include "platform/com/object_base.h"
#include "platform/com/unknown.h"

namespace com {

template <typename D>
class ClassFactory final : public ObjectBase<ClassFactory<D>, IClassFactory> {
  public:
    // lockServer is told of LockServer(TRUE) and LockServer(FALSE) calls.
    explicit ClassFactory(std::function<void(bool)> lockServer = {}) : lockServer_(std::move(lockServer)) {}

    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        return CreateObject<D>(outer, iid, object);
    }
    HRESULT LockServer(BOOL lock) override {
        if (lockServer_) {
            lockServer_(lock != FALSE);
        }
        return S_OK;
    }

  private:
    std::function<void(bool)> lockServer_;
};

// Counts a server module's live objects and locks for its DllCanUnloadNow.
class ModuleCount {
  public:
    void Add() { ++count_; }
    void Remove() { --count_; }
    bool IsIdle() const { return count_.load() == 0; }

    // Held by each object of the module for its lifetime.
    class Hold {
      public:
        explicit Hold(ModuleCount& count) : count_(count) { count_.Add(); }
        Hold(const Hold& other) : count_(other.count_) { count_.Add(); }
        Hold& operator=(const Hold&) = delete;
        ~Hold() { count_.Remove(); }

      private:
        ModuleCount& count_;
    };

  private:
    std::atomic<long> count_{0};
};

}  // namespace com
