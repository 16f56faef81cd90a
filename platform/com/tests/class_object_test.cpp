/*
 * Exercises the route from a registered class object to a created object inside one process. A
 * factory is registered under a class id, CoCreateInstance finds it and calls its CreateInstance,
 * and the factory builds a Widget for the caller. Registration ties each entry to a scope, so a
 * test can see the class both while it is registered and after it is revoked. Environment comes
 * first in each test, so it outlives the factories, registrations and pointers declared after it.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/com/objbase.h"
#include "platform/com/testing/environment.h"
#include "platform/com/testing/failing_factory.h"

namespace {

using namespace com::literals;
using com::ComPtr;

constexpr CLSID kWidget = "{6D2C58F4-30B1-4F0B-9E3A-2C1E0D7A1001}"_guid;
constexpr CLSID kOuterWidget = "{6D2C58F4-30B1-4F0B-9E3A-2C1E0D7A1002}"_guid;
constexpr CLSID kUnknownClass = "{6D2C58F4-30B1-4F0B-9E3A-2C1E0D7A10FF}"_guid;

class Widget final : public com::ObjectBase<Widget, IPersist> {
  public:
    // Lets CreateObject accept an outer object for this class; without it even a request for
    // IUnknown would be refused with CLASS_E_NOAGGREGATION.
    static constexpr bool kAggregatable = true;
    HRESULT GetClassID(CLSID* clsid) override {
        *clsid = kWidget;
        return S_OK;
    }
};

// Records what reached it, then creates a Widget as CoCreateInstance asked.
class RecordingFactory final : public com::ObjectBase<RecordingFactory, IClassFactory> {
  public:
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        // Kept without a reference, so it is only good for comparing while the caller still holds
        // the outer object. Each call overwrites both fields.
        lastOuter = outer;
        lastIid = iid;
        return com::CreateObject<Widget>(outer, iid, object);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
    IUnknown* lastOuter = nullptr;
    IID lastIid{};
};

// Holds one class registration for the length of a scope. The cookie from registering is the key
// for revoking, so it has to stay unchanged in between.
class Registration {
  public:
    Registration(const CLSID& clsid, IUnknown* object, DWORD context = CLSCTX_INPROC_SERVER) {
        // A constructor cannot use the ASSERT macros, which return from the function, so a failed
        // registration is reported and the test goes on.
        EXPECT_EQ(CoRegisterClassObject(clsid, object, context, REGCLS_MULTIPLEUSE, &cookie_), S_OK);
    }
    ~Registration() { EXPECT_EQ(CoRevokeClassObject(cookie_), S_OK); }

  private:
    DWORD cookie_ = 0;
};

TEST(ClassObjectTest, RegisteredClassObjectServesCreation) {
    com::testing::Environment env;
    auto factory = com::MakeObject<RecordingFactory>();
    {
        Registration registration(kWidget, factory.get());
        ComPtr<IPersist> widget;
        // The registration names the server context only, while the request names server and
        // handler. One context in common is enough.
        ASSERT_EQ(CoCreateInstance(kWidget, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                                   IID_IPersist, widget.ReceiveVoid()),
                  S_OK);
        CLSID clsid;
        widget->GetClassID(&clsid);
        EXPECT_EQ(clsid, kWidget);

        // The outer unknown and the interface id reach the factory unchanged.
        auto outer = com::MakeObject<Widget>();
        ComPtr<IUnknown> inner;
        ASSERT_EQ(
            CoCreateInstance(kWidget, outer.get(), CLSCTX_INPROC_SERVER, IID_IUnknown, inner.ReceiveVoid()),
            S_OK);
        EXPECT_EQ(factory->lastOuter, outer.get());
        EXPECT_EQ(factory->lastIid, IID_IUnknown);
        // Starts non-null so that the check for nullptr below proves the failed call cleared it.
        void* refused = &clsid;
        // An aggregated object must first be asked for IUnknown, since the outer object needs the
        // inner one's own unknown. IPersist together with an outer is therefore refused.
        EXPECT_EQ(CoCreateInstance(kWidget, outer.get(), CLSCTX_INPROC_SERVER, IID_IPersist, &refused),
                  CLASS_E_NOAGGREGATION);
        EXPECT_EQ(refused, nullptr);

        ComPtr<IClassFactory> classObject;
        ASSERT_EQ(CoGetClassObject(kWidget, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                   classObject.ReceiveVoid()),
                  S_OK);
        // The registered object itself comes back, not a wrapper. The cast picks the same
        // interface pointer on both sides.
        EXPECT_EQ(classObject.get(), static_cast<IClassFactory*>(factory.get()));
    }
    // The scope above has ended and revoked the class, while the factory is still held here. The
    // failure thus comes from the missing registration, not from a dead factory.
    void* object = nullptr;
    EXPECT_EQ(CoCreateInstance(kWidget, nullptr, CLSCTX_INPROC_SERVER, IID_IPersist, &object),
              REGDB_E_CLASSNOTREG)
        << "revoked";
}

TEST(ClassObjectTest, ResultsOfCallsThatCannotCreate) {
    com::testing::Environment env;
    com::testing::FailingFactory failing(kWidget, E_ACCESSDENIED);
    ASSERT_EQ(failing.registration(), S_OK);
    // Pointing at itself gives the variable a non-null start, so the failed creation must be what
    // clears it.
    void* object = &object;
    EXPECT_EQ(CoCreateInstance(kWidget, nullptr, CLSCTX_INPROC_SERVER, IID_IPersist, &object), E_ACCESSDENIED)
        << "factory errors come back unchanged";
    EXPECT_EQ(object, nullptr);
    // The factory would answer E_ACCESSDENIED, so E_POINTER shows that a null out pointer takes
    // precedence over its error.
    EXPECT_EQ(CoCreateInstance(kWidget, nullptr, CLSCTX_INPROC_SERVER, IID_IPersist, nullptr), E_POINTER);
    EXPECT_EQ(CoCreateInstance(kUnknownClass, nullptr, CLSCTX_LOCAL_SERVER, IID_IPersist, &object),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(CoRevokeClassObject(0xDEAD), CO_E_OBJNOTREG);
}

TEST(ClassObjectTest, RegistrationServesOnlyTheContextsItNamed) {
    com::testing::Environment env;
    auto factory = com::MakeObject<RecordingFactory>();
    // Registered for the local server context alone: the same class id is then found for that
    // context and unknown for the in-process one.
    Registration registration(kWidget, factory.get(), CLSCTX_LOCAL_SERVER);
    ComPtr<IPersist> widget;
    EXPECT_EQ(CoCreateInstance(kWidget, nullptr, CLSCTX_LOCAL_SERVER, IID_IPersist, widget.ReceiveVoid()),
              S_OK);
    EXPECT_EQ(CoCreateInstance(kWidget, nullptr, CLSCTX_INPROC_SERVER, IID_IPersist, widget.ReceiveVoid()),
              REGDB_E_CLASSNOTREG);
}

// A factory whose creation initialises COM and creates another class, as servers do in constructors.
class ReentrantFactory final : public com::ObjectBase<ReentrantFactory, IClassFactory> {
  public:
    // Calls back into the runtime while the runtime is calling it. A non-recursive lock held
    // across the factory call would deadlock here.
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        // A repeated initialisation on the same thread succeeds with S_FALSE and still needs its
        // own CoUninitialize. A refused one must not be balanced, hence the test of init further
        // down.
        const HRESULT init = CoInitialize(nullptr);
        ComPtr<IPersist> inner;
        HRESULT hr =
            CoCreateInstance(kWidget, nullptr, CLSCTX_INPROC_SERVER, IID_IPersist, inner.ReceiveVoid());
        DWORD cookie = 0;
        if (SUCCEEDED(hr)) {  // and registers a class while being asked for one
            // Several threads can be here at once with the same class id. Each has its own cookie
            // and revokes only its own entry.
            hr = CoRegisterClassObject(kUnknownClass, inner.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                       &cookie);
            CoRevokeClassObject(cookie);
        }
        if (SUCCEEDED(init)) {
            CoUninitialize();
        }
        // The inner Widget only served to enter the runtime again; the caller gets a fresh one, or
        // the first error met on the way.
        return SUCCEEDED(hr) ? com::CreateObject<Widget>(outer, iid, object) : hr;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
};

TEST(ClassObjectTest, FactoryMayReenterTheRuntime) {
    com::testing::Environment env;
    auto widgets = com::MakeObject<RecordingFactory>();
    auto reentrant = com::MakeObject<ReentrantFactory>();
    Registration a(kWidget, widgets.get());
    Registration b(kOuterWidget, reentrant.get());
    ComPtr<IPersist> created;
    EXPECT_EQ(
        CoCreateInstance(kOuterWidget, nullptr, CLSCTX_INPROC_SERVER, IID_IPersist, created.ReceiveVoid()),
        S_OK);
    // The factory's initialisation was paired with its CoUninitialize, so the thread's count is
    // back at one.
    EXPECT_EQ(com::ThreadInitCount(), 1);
}

TEST(ClassObjectTest, CreationFromManyThreads) {
    com::testing::Environment env;
    auto factory = com::MakeObject<ReentrantFactory>();
    // The plain ClassFactory is used because RecordingFactory writes its fields without a lock,
    // which would be a data race with four threads.
    auto widgets = com::MakeObject<com::ClassFactory<Widget>>();
    Registration a(kWidget, widgets.get());
    Registration b(kOuterWidget, factory.get());
    std::vector<std::thread> threads;
    std::atomic<int> created{0};
    for (int t = 0; t < 4; ++t) {
        // The lambda captures the locals by reference, so the threads must be joined before this
        // function returns.
        threads.emplace_back([&] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            for (int i = 0; i < 200; ++i) {
                // Declared inside the loop so that each object is released before the thread
                // leaves COM.
                ComPtr<IPersist> p;
                if (SUCCEEDED(CoCreateInstance(kOuterWidget, nullptr, CLSCTX_INPROC_SERVER, IID_IPersist,
                                               p.ReceiveVoid()))) {
                    ++created;
                }
            }
            CoUninitialize();
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    // Four threads times 200 creations; a single failed call would lower the sum.
    EXPECT_EQ(created.load(), 800);
}

}  // namespace
