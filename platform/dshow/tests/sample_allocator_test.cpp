/*
 * Checks the rules of media samples, of the memory allocator that lends them out and of the
 * module's class factory. The allocator tests share one path: NewAllocator sets the properties,
 * Commit makes buffers available, GetBuffer lends a sample, Release brings it back and Decommit
 * ends the lending. The last test follows one class from its factory through aggregation to the
 * point where the module may unload. Object and lock counts belong to the whole module, so what a
 * test creates must be released before it checks them.
 */
#include <gtest/gtest.h>

#include "platform/dshow/base/allocator.h"
#include "platform/dshow/testing/kit.h"
#include "platform/dshow/tests/test_templates.h"

namespace {

// Differs from the result that the waiting thread ends with, so "still waiting" can be told from
// an answer.
constexpr HRESULT kNotYet = Hresult(0x8000000A);  // no answer yet

using dshow::testing::Environment;

com::ComPtr<IMemAllocator> NewAllocator(LONG count, LONG size, LONG align = 1) {
    HRESULT hr = S_OK;
    auto* allocator = new CMemAllocator(L"test allocator", nullptr, &hr);
    com::ComPtr<IMemAllocator> held;
    // The query takes the first reference, which the returned pointer then owns.
    allocator->NonDelegatingQueryInterface(IID_IMemAllocator, held.ReceiveVoid());
    ALLOCATOR_PROPERTIES request{count, size, align, 0};
    ALLOCATOR_PROPERTIES actual{};
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(held->SetProperties(&request, &actual), S_OK);
    return held;
}

TEST(MediaSample, TimesLengthAndTypeFollowTheirRules) {
    Environment env;
    // With only one buffer, the second GetBuffer below must return the same sample, which is how
    // the test sees that it was reset.
    auto allocator = NewAllocator(1, 100);
    ASSERT_EQ(allocator->Commit(), S_OK);
    IMediaSample* sample = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);

    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    EXPECT_EQ(sample->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
    REFERENCE_TIME t = 500;
    sample->SetTime(&t, nullptr);
    EXPECT_EQ(sample->GetTime(&start, &stop), VFW_S_NO_STOP_TIME);
    // A start without a stop is reported as one unit long, 500 to 501, with a success code of its
    // own.
    EXPECT_EQ(stop, 501);
    // One byte more than the buffer holds is refused; exactly 100 is accepted.
    EXPECT_EQ(sample->SetActualDataLength(101), VFW_E_BUFFER_OVERFLOW);
    EXPECT_EQ(sample->SetActualDataLength(100), S_OK);

    AM_MEDIA_TYPE* type = nullptr;
    EXPECT_EQ(sample->GetMediaType(&type), S_FALSE);
    CMediaType video = dshow::testing::SimpleType(MEDIATYPE_Video, MEDIASUBTYPE_UYVY);
    EXPECT_EQ(sample->SetMediaType(&video), S_OK);
    ASSERT_EQ(sample->GetMediaType(&type), S_OK);
    EXPECT_EQ(type->subtype, MEDIASUBTYPE_UYVY);
    // GetMediaType hands out a copy that the caller has to free.
    DeleteMediaType(type);

    // A sample back from its user loses its type, times and flags.
    sample->SetDiscontinuity(TRUE);
    sample->Release();
    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(sample->GetMediaType(&type), S_FALSE);
    EXPECT_EQ(sample->IsDiscontinuity(), S_FALSE);
    EXPECT_EQ(sample->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
    sample->Release();
    allocator->Decommit();
}

TEST(MemAllocator, PropertiesAreCheckedAndRoundedToTheAlignment) {
    Environment env;
    auto allocator = NewAllocator(2, 100, 64);
    ALLOCATOR_PROPERTIES props{};
    allocator->GetProperties(&props);
    // 100 bytes go up to the next multiple of 64, which is 128.
    EXPECT_EQ(props.cbBuffer, 128);
    // An alignment must be a power of two, so 3 is refused.
    ALLOCATOR_PROPERTIES bad{1, 100, 3, 0};
    EXPECT_EQ(allocator->SetProperties(&bad, &props), VFW_E_BADALIGN);

    ASSERT_EQ(allocator->Commit(), S_OK);
    ALLOCATOR_PROPERTIES again{1, 10, 1, 0};
    EXPECT_EQ(allocator->SetProperties(&again, &props), VFW_E_ALREADY_COMMITTED);
    IMediaSample* sample = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % 64, 0u);
    allocator->Decommit();
    // After Decommit the sample still out blocks new properties, with a different code than while
    // committed. Its Release completes the decommit, and the same request then succeeds.
    EXPECT_EQ(allocator->SetProperties(&again, &props), VFW_E_BUFFERS_OUTSTANDING);
    sample->Release();
    EXPECT_EQ(allocator->SetProperties(&again, &props), S_OK);

    IMediaSample* none = nullptr;
    // Setting properties does not commit again, so there is nothing to lend yet.
    EXPECT_EQ(allocator->GetBuffer(&none, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
}

TEST(MemAllocator, DecommitWakesAWaitingGetBuffer) {
    Environment env;
    auto allocator = NewAllocator(1, 16);
    ASSERT_EQ(allocator->Commit(), S_OK);
    IMediaSample* only = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&only, nullptr, nullptr, 0), S_OK);
    IMediaSample* none = nullptr;
    // The same call without the flag would wait here forever, as this thread holds the only
    // sample.
    EXPECT_EQ(allocator->GetBuffer(&none, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);

    struct Waiter {
        IMemAllocator* allocator;
        HRESULT result = kNotYet;
    } waiter{allocator.get()};
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            auto* w = static_cast<Waiter*>(p);
            IMediaSample* sample = nullptr;
            w->result = w->allocator->GetBuffer(&sample, nullptr, nullptr, 0);
            return 0;
        },
        &waiter, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // Lets the new thread reach its wait first; checked too early, the result would be unchanged
    // even if GetBuffer did not wait.
    ASSERT_TRUE(base::RunUntilIdle(std::chrono::seconds(1)));
    EXPECT_EQ(waiter.result, kNotYet) << "GetBuffer must wait while the only sample is out";

    // Decommit comes before the Release of the only sample, so it alone can have woken the thread.
    allocator->Decommit();
    EXPECT_EQ(WaitForSingleObject(thread, 1000), WAIT_OBJECT_0);
    CloseHandle(thread);
    EXPECT_EQ(waiter.result, VFW_E_NOT_COMMITTED);
    only->Release();
}

TEST(MemAllocator, LivesUntilItsLastSampleIsBack) {
    Environment env;
    // The count covers the whole process, so the test compares with its value at the start instead
    // of zero.
    const LONG before = CBaseObject::ObjectsActive();
    auto allocator = NewAllocator(2, 16);
    ASSERT_EQ(allocator->Commit(), S_OK);
    IMediaSample* sample = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    allocator->Decommit();
    // Drops the test's last reference to the allocator; from here on only the sample keeps it and
    // its memory alive.
    allocator.Reset();
    EXPECT_EQ(CBaseObject::ObjectsActive(), before + 1) << "the sample keeps its allocator";
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    // The last of the 16 bytes.
    data[15] = 0xAB;  // still its memory
    sample->Release();
    EXPECT_EQ(CBaseObject::ObjectsActive(), before);
}

TEST(ModuleExports, FactoriesFollowTheTemplatesAndTheAggregationRules) {
    Environment env;
    com::ComPtr<IClassFactory> factory;
    ASSERT_EQ(dshow::ModuleGetClassObject(dshow_test::CLSID_Widget, IID_IClassFactory, factory.ReceiveVoid()),
              S_OK);
    EXPECT_EQ(dshow::ModuleGetClassObject(CLSID_FilterGraph, IID_IClassFactory, factory.ReceiveVoid()),
              CLASS_E_CLASSNOTAVAILABLE);
    // Fetched again, because the refused call above was given the same pointer to fill.
    ASSERT_EQ(dshow::ModuleGetClassObject(dshow_test::CLSID_Widget, IID_IClassFactory, factory.ReceiveVoid()),
              S_OK);

    com::ComPtr<IPersist> plain;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IPersist, plain.ReceiveVoid()), S_OK);
    EXPECT_EQ(dshow::ModuleCanUnloadNow(), S_FALSE);

    // Aggregated, the outer object gets the inner unknown only.
    com::ComPtr<IUnknown> owner;
    plain.As(&owner);
    com::ComPtr<IPersist> refused;
    // With an outer object, creation may ask for IUnknown only; any other interface is refused.
    EXPECT_EQ(factory->CreateInstance(owner.get(), IID_IPersist, refused.ReceiveVoid()), E_NOINTERFACE);
    com::ComPtr<IUnknown> inner;
    ASSERT_EQ(factory->CreateInstance(owner.get(), IID_IUnknown, inner.ReceiveVoid()), S_OK);
    com::ComPtr<IPersist> viaInner;
    ASSERT_EQ(inner->QueryInterface(IID_IPersist, viaInner.ReceiveVoid()), S_OK);
    com::ComPtr<IUnknown> identity;
    viaInner->QueryInterface(IID_IUnknown, identity.ReceiveVoid());
    EXPECT_EQ(identity.get(), owner.get()) << "an aggregated object's identity is its owner's";

    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    // The owner is released last, since interfaces of the aggregated object pass their reference
    // counting on to it.
    plain.Reset();
    viaInner.Reset();
    identity.Reset();
    inner.Reset();
    owner.Reset();
    EXPECT_EQ(dshow::ModuleCanUnloadNow(), S_FALSE) << "a locked server stays";
    // Both the lock and the factory have to go before the module may unload.
    factory->LockServer(FALSE);
    factory.Reset();
    EXPECT_EQ(dshow::ModuleCanUnloadNow(), S_OK);

    // Set to zero here so that only the two calls below are counted: TRUE as an attach, FALSE as a
    // detach.
    dshow_test::g_widgetAttaches = dshow_test::g_widgetDetaches = 0;
    dshow::ModuleAttach(TRUE);
    dshow::ModuleAttach(FALSE);
    EXPECT_EQ(dshow_test::g_widgetAttaches, 1);
    EXPECT_EQ(dshow_test::g_widgetDetaches, 1);
}

}  // namespace
