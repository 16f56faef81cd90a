/*
 * Checks the ground the COM objects stand on: the order of methods in the interface tables, and
 * how ObjectBase and CreateObject handle queries, lifetime and aggregation. Small classes built on
 * ObjectBase raise a counter owned by the test when they are destroyed, which shows whether a path
 * leaks or destroys an object. Outer creates a Sample inside itself and forwards to it the queries
 * it cannot answer, so one caller sees both as a single object.
 */
#include <gtest/gtest.h>

#include "platform/com/objbase.h"
#include "platform/com/testing/environment.h"
#include "platform/com/testing/vtable_slot.h"

namespace {

using com::ComPtr;
using com::testing::VtableSlot;

struct SlotCase {
    const char* method;
    int actual;
    int expected;
};

// Slot numbers as other modules call them; IUnknown's three are slots 0 to 2.
TEST(InterfaceTest, MethodsSitInTheirTableSlots) {
    // Inherited methods take the lower slots. For IPersistStream, slots 0 to 2 are IUnknown's, 3
    // is GetClassID, then IsDirty, Load and Save take 4 to 6 and GetSizeMax 7. Reordering or
    // inserting a virtual method shifts those after it, and callers built against the old table
    // would call the wrong one.
    const SlotCase cases[] = {
        {"IUnknown::QueryInterface", VtableSlot(&IUnknown::QueryInterface), 0},
        {"IUnknown::Release", VtableSlot(&IUnknown::Release), 2},
        {"IClassFactory::CreateInstance", VtableSlot(&IClassFactory::CreateInstance), 3},
        {"IClassFactory::LockServer", VtableSlot(&IClassFactory::LockServer), 4},
        {"IPersist::GetClassID", VtableSlot(&IPersist::GetClassID), 3},
        {"IPersistStream::IsDirty", VtableSlot(&IPersistStream::IsDirty), 4},
        {"IPersistStream::GetSizeMax", VtableSlot(&IPersistStream::GetSizeMax), 7},
        {"ISequentialStream::Write", VtableSlot(&ISequentialStream::Write), 4},
        {"IStream::Seek", VtableSlot(&IStream::Seek), 5},
        {"IStream::Clone", VtableSlot(&IStream::Clone), 13},
        {"IMoniker::BindToObject", VtableSlot(&IMoniker::BindToObject), 8},
        {"IMoniker::GetDisplayName", VtableSlot(&IMoniker::GetDisplayName), 20},
        {"IMoniker::IsSystemMoniker", VtableSlot(&IMoniker::IsSystemMoniker), 22},
        {"IEnumMoniker::Clone", VtableSlot(&IEnumMoniker::Clone), 6},
        {"IBindCtx::GetRunningObjectTable", VtableSlot(&IBindCtx::GetRunningObjectTable), 8},
        {"IBindCtx::RevokeObjectParam", VtableSlot(&IBindCtx::RevokeObjectParam), 12},
        {"IRunningObjectTable::Register", VtableSlot(&IRunningObjectTable::Register), 3},
        {"IRunningObjectTable::EnumRunning", VtableSlot(&IRunningObjectTable::EnumRunning), 9},
        {"IPropertyBag::Read", VtableSlot(&IPropertyBag::Read), 3},
        {"IPropertyBag::Write", VtableSlot(&IPropertyBag::Write), 4},
        {"IDispatch::GetIDsOfNames", VtableSlot(&IDispatch::GetIDsOfNames), 5},
        {"IDispatch::Invoke", VtableSlot(&IDispatch::Invoke), 6},
        {"IServiceProvider::QueryService", VtableSlot(&IServiceProvider::QueryService), 3},
        {"IPropertyPage::SetObjects", VtableSlot(&IPropertyPage::SetObjects), 7},
        {"IPropertyPage::TranslateAccelerator", VtableSlot(&IPropertyPage::TranslateAccelerator), 13},
        {"IPropertyPageSite::TranslateAccelerator", VtableSlot(&IPropertyPageSite::TranslateAccelerator), 6},
        {"ISpecifyPropertyPages::GetPages", VtableSlot(&ISpecifyPropertyPages::GetPages), 3},
        {"IMultiLanguage::GetRfc1766FromLcid", VtableSlot(&IMultiLanguage::GetRfc1766FromLcid), 13},
        {"IMultiLanguage::CreateConvertCharset", VtableSlot(&IMultiLanguage::CreateConvertCharset), 17},
    };
    for (const SlotCase& c : cases) {
        // EXPECT rather than ASSERT, so that one run names each method that is out of place.
        EXPECT_EQ(c.actual, c.expected) << c.method;
    }
    EXPECT_EQ(com::uuid_of<IClassFactory>(), IID_IClassFactory);
    EXPECT_EQ(com::GuidText(IID_IDispatch), L"{00020400-0000-0000-C000-000000000046}");
}

// Has two interface branches, each with its own IUnknown base, so a plain conversion could give
// two different addresses. That is what makes the identity check worthwhile.
class Sample final : public com::ObjectBase<Sample, IPersistStream, IServiceProvider> {
  public:
    static constexpr bool kAggregatable = true;
    explicit Sample(int* destroyed) : destroyed_(destroyed) {}
    ~Sample() override { ++*destroyed_; }

    HRESULT GetClassID(CLSID* clsid) override {
        *clsid = IID_IDispatch;
        return S_OK;
    }
    HRESULT IsDirty() override { return S_FALSE; }
    HRESULT Load(IStream*) override { return E_NOTIMPL; }
    HRESULT Save(IStream*, BOOL) override { return E_NOTIMPL; }
    HRESULT GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT QueryService(REFGUID, REFIID, void**) override { return E_NOTIMPL; }

  private:
    // Points to a counter owned by someone else, which must outlive the object because the
    // destructor writes to it.
    int* destroyed_;
};

TEST(ObjectBaseTest, AnswersListedInterfacesTheirBasesAndOneIdentity) {
    com::testing::Environment env;
    int destroyed = 0;
    {
        auto object = com::MakeObject<Sample>(&destroyed);
        ComPtr<IUnknown> identity;
        ASSERT_EQ(object->QueryInterface(IID_IUnknown, identity.ReceiveVoid()), S_OK);
        // IPersist is not in the class's own list; it is answered because IPersistStream derives
        // from it.
        const IID answered[] = {IID_IPersistStream, IID_IPersist, IID_IServiceProvider, IID_IUnknown};
        for (const IID& iid : answered) {
            ComPtr<IUnknown> p;
            ASSERT_EQ(object->QueryInterface(iid, p.ReceiveVoid()), S_OK) << com::GuidTextNarrow(iid);
            ComPtr<IUnknown> again;
            ASSERT_EQ(p->QueryInterface(IID_IUnknown, again.ReceiveVoid()), S_OK);
            // Clients compare IUnknown pointers to tell whether two interfaces belong to one
            // object, so each route must end at the same address.
            EXPECT_EQ(again.get(), identity.get()) << "one identity";
        }
        // A non-null start shows that a refused query clears the pointer.
        void* none = &destroyed;
        EXPECT_EQ(object->QueryInterface(IID_IDispatch, &none), E_NOINTERFACE);
        EXPECT_EQ(none, nullptr);
        EXPECT_EQ(object->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
        // The references taken and released above were balanced and none of them was the last one.
        // The object goes only when the scope ends.
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 1);
}

// An outer object that counts the calls its aggregated inner object forwards.
class Outer final : public com::ObjectBase<Outer, IServiceProvider> {
  public:
    // The inner object is created here because this step can return an error, which a constructor
    // cannot.
    HRESULT FinalConstruct() { return CreateObjectAggregated(); }
    HRESULT QueryService(REFGUID, REFIID, void**) override { return S_OK; }
    HRESULT QueryExtraInterface(REFIID iid, void** object) override {
        // Reached for an interface the outer object does not list itself, such as IPersist. The
        // counter shows that the answer came by this route.
        ++forwardedQueries;
        return inner_->QueryInterface(iid, object);
    }
    int forwardedQueries = 0;
    int destroyed = 0;
    ComPtr<IUnknown> inner_;  // after the counter it writes to when it goes

  private:
    HRESULT CreateObjectAggregated() {
        // Passes the outer object's controlling unknown and asks for IUnknown, the one request the
        // aggregation rules allow. The pointer received is the inner object's own unknown, so the
        // forwarded query does not come back to the outer object.
        return com::CreateObject<Sample>(ControllingUnknown(), IID_IUnknown, inner_.ReceiveVoid(),
                                         &destroyed);
    }
};

TEST(ObjectBaseTest, AggregatedObjectDelegatesToItsOuterObject) {
    com::testing::Environment env;
    auto outer = com::MakeObject<Outer>();
    ComPtr<IPersist> persist;
    ASSERT_EQ(outer->QueryInterface(IID_IPersist, persist.ReceiveVoid()), S_OK);
    // IPersist is missing from Outer's list, so exactly one query was passed on to the Sample.
    EXPECT_EQ(outer->forwardedQueries, 1);
    // The inner interface answers for the outer object: its QueryInterface reaches the outer's table.
    ComPtr<IServiceProvider> provider;
    ASSERT_EQ(persist->QueryInterface(IID_IServiceProvider, provider.ReceiveVoid()), S_OK);
    // Sample implements IServiceProvider too, so comparing addresses is what proves that the outer
    // object's version was returned.
    EXPECT_EQ(provider.get(), static_cast<IServiceProvider*>(outer.get()));
    ComPtr<IUnknown> identity;
    ASSERT_EQ(persist->QueryInterface(IID_IUnknown, identity.ReceiveVoid()), S_OK);
    // The identity seen through the inner interface is that of the outer object, so a client
    // cannot tell the two apart.
    EXPECT_EQ(identity.get(), outer->NonDelegatingUnknown());
}

TEST(ObjectBaseTest, CreationFollowsTheAggregationRules) {
    com::testing::Environment env;
    int destroyed = 0;
    auto outer = com::MakeObject<Outer>();
    void* object = &destroyed;
    // Sample can be aggregated, so the refusal is due to asking for IPersist instead of IUnknown.
    EXPECT_EQ(com::CreateObject<Sample>(outer.get(), IID_IPersist, &object, &destroyed),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(com::CreateObject<Outer>(outer.get(), IID_IUnknown, &object), CLASS_E_NOAGGREGATION)
        << "a class that does not say it can be aggregated";
    EXPECT_EQ(com::CreateObject<Sample>(nullptr, IID_IPersist, nullptr, &destroyed), E_POINTER);
    // No Sample was built and thrown away on the refused paths. The one inside outer reports to
    // its own counter, not to this one.
    EXPECT_EQ(destroyed, 0);
}

class Refusing final : public com::ObjectBase<Refusing, IPersist> {
  public:
    explicit Refusing(int* destroyed) : destroyed_(destroyed) {}
    ~Refusing() override { ++*destroyed_; }
    // Fails after the constructor has finished, when there is already a complete object to clean
    // up.
    HRESULT FinalConstruct() { return E_ACCESSDENIED; }
    HRESULT GetClassID(CLSID*) override { return E_NOTIMPL; }

  private:
    int* destroyed_;
};

TEST(ObjectBaseTest, FailedFinalConstructDestroysTheObject) {
    com::testing::Environment env;
    int destroyed = 0;
    void* object = nullptr;
    // The error from FinalConstruct comes back as it is. The caller gets no pointer to release, so
    // creation itself has to destroy the object, once.
    EXPECT_EQ(com::CreateObject<Refusing>(nullptr, IID_IPersist, &object, &destroyed), E_ACCESSDENIED);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(destroyed, 1);
}

// Exceptions must not cross a COM call, as the caller may be built in another language. Running
// out of memory keeps its own code, a thrown int becomes E_UNEXPECTED, and a normal result passes
// through, including success codes other than S_OK.
TEST(ObjectBaseTest, GuardTurnsExceptionsIntoResults) {
    EXPECT_EQ(com::Guard([]() -> HRESULT { throw std::bad_alloc(); }), E_OUTOFMEMORY);
    EXPECT_EQ(com::Guard([]() -> HRESULT { throw 1; }), E_UNEXPECTED);
    EXPECT_EQ(com::Guard([] { return S_FALSE; }), S_FALSE);
}

}  // namespace
