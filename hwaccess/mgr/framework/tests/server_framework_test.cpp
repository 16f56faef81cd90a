/*
 * Drives the framework inside the test program with a one-row table: class lookup, creation alone
 * or under an outer object, reference counting, unload answers and trace output. Thing records its
 * teardown in a shared event list and takes its Init result from a global, while Outer counts the
 * calls that reach it. The fixture resets both globals before a test and checks afterwards that no
 * object is left alive.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "hwaccess/mgr/framework/qn_server.h"
#include "hwaccess/mgr/framework/qn_trace.h"
#include "platform/com/testing/environment.h"

// Outside the unnamed namespace: an interface declares functions that must have linkage.
struct COM_INTERFACE(ITestThing, IUnknown, "{6A1F0C55-2B7E-4D1A-9E3C-5F0B8D2A7C11}") {
    virtual HRESULT Poke(int* value) = 0;
};

namespace {

using namespace com::literals;
using com::ComPtr;
// No class here answers this interface, so it stands for an unsupported request.
const IID kOtherIid = "{6A1F0C55-2B7E-4D1A-9E3C-5F0B8D2A7C12}"_guid;
const CLSID kThing = "{6A1F0C55-2B7E-4D1A-9E3C-5F0B8D2A7C21}"_guid;
const CLSID kUnknownClass = "{6A1F0C55-2B7E-4D1A-9E3C-5F0B8D2A7C22}"_guid;

// Returned by Thing::Init, so a test can make the second construction stage fail.
HRESULT gInitResult = S_OK;
std::vector<std::string> gEvents;

class Thing final : public qnserver::CQNObject<ITestThing> {
  public:
    using CQNObject::CQNObject;
    ~Thing() override { gEvents.push_back("destroy"); }
    HRESULT Init() override { return gInitResult; }
    void PrepareForDelete() override {
        gEvents.push_back("prepare");
        // Must come before the pair below. It sets the count to 1, so the pair goes 1, 2, 1; from
        // zero it would go 0, 1, 0 and start a second deletion.
        CQNObject::PrepareForDelete();
        // Tearing down may take and drop references without deleting the object twice.
        NonDelegatingAddRef();
        NonDelegatingRelease();
    }
    HRESULT Poke(int* value) override {
        *value = 42;
        return S_OK;
    }
};

const qnserver::CFactoryEntry kTable[] = {
    {kThing, IID_ITestThing, &qnserver::CreateObject<Thing>, "Thing", "Test.Thing", "Test.Thing.1", {0, 0}},
};

// An aggregating object that counts what reaches it.
class Outer final : public IUnknown {
  public:
    // IUnknown is answered here, so the pair has one identity. Anything else goes to the inner
    // object, so `inner` must be set before such a query.
    HRESULT QueryInterface(REFIID iid, void** object) override {
        ++queries;
        if (iid == IID_IUnknown) {
            *object = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return inner->QueryInterface(iid, object);
    }
    ULONG AddRef() override {
        ++addRefs;
        return ++refs;
    }
    // Does not delete at zero, because the tests keep this object on the stack.
    ULONG Release() override {
        ++releases;
        return --refs;
    }

    // A plain pointer to the non-delegating IUnknown; the test that fills it has to release it.
    IUnknown* inner = nullptr;
    // Starts at 1 for the test's own hold, so a return to 1 means that the other references are
    // balanced.
    ULONG refs = 1;
    int queries = 0, addRefs = 0, releases = 0;
};

class ServerFrameworkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        gInitResult = S_OK;
        gEvents.clear();
    }
    void TearDown() override {
        // The counters belong to the whole test program, so a leaked object would also distort
        // later tests. Leftover locks are drained for the same reason.
        EXPECT_EQ(qnserver::LiveObjects(), 0);
        while (qnserver::ServerLocks() > 0) {
            qnserver::LockServer(false);
        }
    }

    static ComPtr<IClassFactory> Factory() {
        ComPtr<IClassFactory> factory;
        // EXPECT is used because ASSERT needs a function that returns void.
        EXPECT_EQ(qnserver::ServerGetClassObject(kTable, kThing, IID_IClassFactory, factory.ReceiveVoid()),
                  S_OK);
        return factory;
    }

    com::testing::Environment env;
};

// The last case fixes the order of the checks: interface and class are both unknown, and the
// interface error wins.
TEST_F(ServerFrameworkTest, GetClassObjectTestsTheInterfaceBeforeTheClass) {
    struct Case {
        const char* name;
        IID iid;
        CLSID clsid;
        HRESULT hr;
    } const cases[] = {
        {"factory, known", IID_IClassFactory, kThing, S_OK},
        {"unknown, known", IID_IUnknown, kThing, S_OK},
        {"factory, unknown class", IID_IClassFactory, kUnknownClass, CLASS_E_CLASSNOTAVAILABLE},
        {"other iid, known", kOtherIid, kThing, E_NOINTERFACE},
        {"other iid, unknown class", kOtherIid, kUnknownClass, E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A non-null start value shows whether a failing call really clears the output.
        void* object = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(qnserver::ServerGetClassObject(kTable, c.clsid, c.iid, &object), c.hr);
        EXPECT_EQ(object != nullptr, c.hr == S_OK);
        if (object) {
            EXPECT_EQ(static_cast<IUnknown*>(object)->Release(), 0u) << "handed out with one reference";
        }
        EXPECT_EQ(qnserver::ServerCanUnloadNow(), S_OK) << "factories are not counted";
    }
    EXPECT_EQ(qnserver::ServerGetClassObject(kTable, kThing, IID_IClassFactory, nullptr), E_POINTER);
}

// Crosses stand-alone and aggregated creation with the requested interface and the Init result. An
// aggregated request must ask for IUnknown, because the outer object needs the non-delegating one
// to control the inner object's life.
TEST_F(ServerFrameworkTest, CreateInstanceOverOuterIidAndInit) {
    Outer outer;
    struct Case {
        const char* name;
        bool aggregated;
        IID iid;
        HRESULT init;
        HRESULT hr;
    } const cases[] = {
        {"plain, IUnknown", false, IID_IUnknown, S_OK, S_OK},
        {"plain, own interface", false, IID_ITestThing, S_OK, S_OK},
        {"plain, other", false, kOtherIid, S_OK, E_NOINTERFACE},
        {"plain, init fails", false, IID_ITestThing, E_ABORT, E_ABORT},
        {"outer, IUnknown", true, IID_IUnknown, S_OK, S_OK},
        {"outer, own interface", true, IID_ITestThing, S_OK, CLASS_E_NOAGGREGATION},
        {"outer, other", true, kOtherIid, S_OK, CLASS_E_NOAGGREGATION},
        {"outer, init fails", true, IID_IUnknown, E_ABORT, E_ABORT},
    };
    ComPtr<IClassFactory> factory = Factory();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gInitResult = c.init;
        gEvents.clear();
        void* object = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(factory->CreateInstance(c.aggregated ? &outer : nullptr, c.iid, &object), c.hr);
        EXPECT_EQ(object != nullptr, c.hr == S_OK);
        // Counted before the release below, so a success shows exactly one live object and a
        // failure none.
        EXPECT_EQ(qnserver::LiveObjects(), c.hr == S_OK ? 1 : 0) << "failed creations leave nothing alive";
        if (object) {
            // The factory dropped its own reference: one release ends the object.
            EXPECT_EQ(static_cast<IUnknown*>(object)->Release(), 0u);
        }
        EXPECT_EQ(qnserver::LiveObjects(), 0);
        const std::vector<std::string> kTornDown = {"prepare", "destroy"};
        // The aggregation refusal comes before an object is built, so there are no events. The
        // other failures, from Init or an unsupported interface, happen after construction and
        // leave the same prepare and destroy pair as a success.
        EXPECT_EQ(gEvents, c.hr == CLASS_E_NOAGGREGATION ? std::vector<std::string>{} : kTornDown);
    }
    EXPECT_EQ(outer.refs, 1u) << "a creation takes no reference on the outer object";
}

TEST_F(ServerFrameworkTest, AggregatedObjectDelegatesToTheOuterObject) {
    Outer outer;
    // The temporary factory is released at the end of this statement; the created object does not
    // depend on it.
    ASSERT_EQ(Factory()->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)), S_OK);

    ITestThing* thing = nullptr;
    // The query passes from Outer to the inner object, whose AddRef through the interface comes
    // back to Outer. That takes Outer from 1 to 2.
    ASSERT_EQ(outer.QueryInterface(IID_ITestThing, reinterpret_cast<void**>(&thing)), S_OK);
    EXPECT_EQ(outer.addRefs, 1) << "the interface handed out counts on the outer object";
    outer.queries = outer.addRefs = outer.releases = 0;

    IUnknown* identity = nullptr;
    EXPECT_EQ(thing->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
    thing->AddRef();
    thing->Release();
    // Two adds are counted after the reset, from the identity query and the AddRef. The three
    // releases also give back the interface reference taken before the reset, so Outer ends at 1.
    thing->Release();
    identity->Release();
    EXPECT_EQ(outer.queries, 1);
    EXPECT_EQ(outer.addRefs, 2);
    EXPECT_EQ(outer.releases, 3);
    int value = 0;
    EXPECT_EQ(thing->Poke(&value), S_OK);  // the outer object still holds the inner one
    EXPECT_EQ(value, 42);

    // Delegated calls never touched the inner count, which is still 1 from creation, so one
    // release ends it.
    EXPECT_EQ(outer.inner->Release(), 0u);
    EXPECT_EQ(qnserver::LiveObjects(), 0);
}

TEST_F(ServerFrameworkTest, CanUnloadNowCountsObjectsAndLocksNeverBelowZero) {
    ComPtr<IClassFactory> factory = Factory();
    ComPtr<ITestThing> thing;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_ITestThing, thing.ReceiveVoid()), S_OK);
    // The steps share state and must run in this order. The unmatched unlock leaves the count at
    // 0, so the next lock gives 1 and S_FALSE; had it gone to -1, that lock would only reach 0 and
    // unloading would be allowed.
    struct Step {
        const char* name;
        std::function<void()> act;
        HRESULT canUnload;
    } const steps[] = {
        {"object alive", [] {}, S_FALSE},
        {"object released", [&] { thing.Reset(); }, S_OK},
        {"LockServer(1)", [&] { factory->LockServer(TRUE); }, S_FALSE},
        {"LockServer(0)", [&] { factory->LockServer(FALSE); }, S_OK},
        {"unmatched LockServer(0)", [&] { factory->LockServer(FALSE); }, S_OK},
        {"LockServer(1) after it", [&] { factory->LockServer(TRUE); }, S_FALSE},
        {"LockServer(0) again", [&] { factory->LockServer(FALSE); }, S_OK},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        EXPECT_EQ(qnserver::ServerCanUnloadNow(), step.canUnload);
    }
    EXPECT_EQ(qnserver::ServerLocks(), 0);
}

TEST_F(ServerFrameworkTest, FactoryAnswersOnlyItsOwnInterfaces) {
    ComPtr<IClassFactory> factory = Factory();
    void* object = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(factory->QueryInterface(IID_ITestThing, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    ComPtr<IUnknown> unknown;
    EXPECT_EQ(factory->QueryInterface(IID_IUnknown, unknown.ReceiveVoid()), S_OK);
    // COM identity: asking one object for IUnknown has to give the same pointer, however it is
    // reached.
    EXPECT_EQ(unknown.get(), static_cast<IUnknown*>(factory.get()));
}

TEST_F(ServerFrameworkTest, ConstructionTracesOneLine) {
    Outer outer;
    ComPtr<IClassFactory> factory = Factory();
    ::testing::internal::CaptureStdout();
    // Released when the test body ends, ahead of the fixture's check for live objects.
    ComPtr<ITestThing> plain;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_ITestThing, plain.ReceiveVoid()), S_OK);
    ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)), S_OK);
    qnserver::Trace("Name", "with a failure", E_FAIL);
    // S_FALSE is not zero but still a success, so the expected text has no error line for it.
    qnserver::Trace("Name", "with success", S_FALSE);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "CQNUnknown: \tNot aggregating; delegate to nondelegating IUnknown.\n"
              "CQNUnknown: \tAggregating; delegate to outer IUnknown.\n"
              "Name: \twith a failure\n"
              "Error (80004005): Unspecified error\n"
              "Name: \twith success\n");
    // Outer has no destructor that would do this, and the fixture expects no live object.
    outer.inner->Release();
}

}  // namespace
