// Device dispatch, factories, interfaces, bags and filter create/close against a recording minidriver.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/ks/bag.h"
#include "platform/ks/device.h"
#include "platform/ks/testing/harness.h"

namespace {

using ks::testing::Harness;

// Runs a minidriver whose callbacks record themselves in gCalls, to check which slots the
// framework calls, in what order and whether the device mutex is held. Building a Harness adds and
// starts the device and destroying it stops and removes it; the tests send plug and play, power
// and open requests in between, then read the records, the enabled interfaces and the pool counts.
// The callbacks are plain functions, so their answers and findings pass through globals. The bag
// tests at the end use no device and count frees instead.
std::vector<std::string> gCalls;
// Start returns this, so a test that wants a failed start has to set it before it builds the
// Harness.
NTSTATUS gStartAnswer = STATUS_SUCCESS;
NTSTATUS gQueryRemoveAnswer = STATUS_SUCCESS;
PKSFILTERFACTORY gAddedFactory = nullptr;
// Stays -1 until PostStart has run, which tells a missed call from a count of zero.
int gFactoriesAtPostStart = -1;

// The text form of a filter's GUID is its interface reference string: the first field 0x50AA4604
// shows up as {50AA4604-...} in the tests below.
constexpr GUID kStaticRef{0x50AA4604, 0xABDA, 0x4E3D, {0xA2, 0x24, 0xB9, 0xA3, 0xA9, 0x82, 0x06, 0x01}};
constexpr GUID kAddedRef{0x50AA4601, 0xABDA, 0x4E3D, {0xA2, 0x24, 0xB9, 0xA3, 0xA9, 0x82, 0x06, 0x01}};
// Two categories give the static filter two interfaces with the same reference string.
constexpr GUID kCategories[] = {KSCATEGORY_CAPTURE, KSCATEGORY_VIDEO};

// Whether the device mutex is held by this thread: a recursive acquire from another thread would block, so
// probe through the mutex's owner.
bool DeviceMutexHeld(PKSDEVICE device) {
    KMUTEX* mutex = ks::Device::From(device)->Mutex();
    return mutex->Owner.load() == kernel::CurrentThreadToken();
}

// The suffix records the mutex: "stop+" means the callback ran with the device mutex held by this
// thread, "add-" that it ran without.
void Note(PKSDEVICE device, const char* what) {
    gCalls.push_back(std::string(what) + (DeviceMutexHeld(device) ? "+" : "-"));
}

// Recorded without a mutex mark, because Note needs the device and this callback is given the
// filter.
NTSTATUS FilterCreate(PKSFILTER filter, PIRP) {
    gCalls.push_back("filter-create");
    filter->Context = filter;
    return STATUS_SUCCESS;
}
NTSTATUS FilterClose(PKSFILTER, PIRP) {
    gCalls.push_back("filter-close");
    return STATUS_SUCCESS;
}
const KSFILTER_DISPATCH kFilterDispatch{FilterCreate, FilterClose, nullptr, nullptr};

const KSFILTER_DESCRIPTOR kStaticFilter{&kFilterDispatch,
                                        nullptr,
                                        KSFILTER_DESCRIPTOR_VERSION,
                                        0,
                                        &kStaticRef,
                                        0,
                                        sizeof(KSPIN_DESCRIPTOR_EX),
                                        nullptr,
                                        2,
                                        kCategories};
// Has one category, so it adds a single interface to the static filter's two.
const KSFILTER_DESCRIPTOR kAddedFilter{
    &kFilterDispatch, nullptr, KSFILTER_DESCRIPTOR_VERSION, 0, &kAddedRef, 0, sizeof(KSPIN_DESCRIPTOR_EX),
    nullptr,          1,       &KSCATEGORY_TVTUNER};
const KSFILTER_DESCRIPTOR* const kStaticFilters[] = {&kStaticFilter};

// Add is called without the device mutex, so it takes the mutex itself around the factory creation
// and releases it before it returns.
NTSTATUS Add(PKSDEVICE device) {
    Note(device, "add");
    KsAcquireDevice(device);
    // The free-on-stop flag ties the factory to the current start: it goes at stop, and since Add
    // runs once per device, a restart does not bring it back.
    const NTSTATUS s = KsCreateFilterFactory(device->FunctionalDeviceObject, &kAddedFilter, nullptr, nullptr,
                                             KSCREATE_ITEM_FREEONSTOP, nullptr, nullptr, &gAddedFactory);
    KsReleaseDevice(device);
    return s;
}
NTSTATUS Start(PKSDEVICE device, PIRP, PCM_RESOURCE_LIST translated, PCM_RESOURCE_LIST untranslated) {
    // The longer text appears just when both resource lists were passed, so the test sees a
    // missing list as a different record.
    Note(device, (translated && untranslated) ? "start(both)" : "start");
    return gStartAnswer;
}
NTSTATUS PostStart(PKSDEVICE device) {
    Note(device, "post-start");
    // This counts interfaces, not factories: two from the static filter and one from the added
    // filter make the expected 3.
    gFactoriesAtPostStart = static_cast<int>(kernel::EnabledInterfaces().size());
    return STATUS_SUCCESS;
}
void Stop(PKSDEVICE device, PIRP) {
    Note(device, "stop");
}
NTSTATUS QueryRemove(PKSDEVICE device, PIRP) {
    Note(device, "query-remove");
    return gQueryRemoveAnswer;
}
void Remove(PKSDEVICE device, PIRP) {
    Note(device, "remove");
}
// The five values are joined as digits without separators: to, from, system to, system from,
// action. A query for D3 from D0 in the working state with no action gives 4, 1, 1, 1, 0 and so
// "41110".
NTSTATUS QueryPower(PKSDEVICE device, PIRP, DEVICE_POWER_STATE to, DEVICE_POWER_STATE from,
                    SYSTEM_POWER_STATE sTo, SYSTEM_POWER_STATE sFrom, POWER_ACTION action) {
    Note(device, ("query-power " + std::to_string(to) + std::to_string(from) + std::to_string(sTo) +
                  std::to_string(sFrom) + std::to_string(action))
                     .c_str());
    return STATUS_SUCCESS;
}
// Same scheme with the two device states: D0 to D3 is recorded as "41" and the way back as "14".
void SetPower(PKSDEVICE device, PIRP, DEVICE_POWER_STATE to, DEVICE_POWER_STATE from) {
    Note(device, ("set-power " + std::to_string(to) + std::to_string(from)).c_str());
}

// The slots are filled by position, so an entry must not move. The null ones, query-stop among
// them, count as success: the restart test sends a query-stop to this table and expects it to
// pass.
const KSDEVICE_DISPATCH kDispatch{Add,     Start,  PostStart, nullptr, nullptr,    Stop,     QueryRemove,
                                  nullptr, Remove, nullptr,   nullptr, QueryPower, SetPower, nullptr};
const KSDEVICE_DESCRIPTOR kDescriptor{&kDispatch, 1, kStaticFilters, KSDEVICE_DESCRIPTOR_VERSION, 0};
// Has no dispatch table at all, so no callback can run, yet it still brings the static filter.
const KSDEVICE_DESCRIPTOR kEmptySlots{nullptr, 1, kStaticFilters, KSDEVICE_DESCRIPTOR_VERSION, 0};

const ULONG kFrameworkTags[] = {ks::kDeviceTag, ks::kFilterTag, ks::kPinTag, ks::kBagTag};

void ExpectFrameworkPoolEmpty() {
    for (ULONG tag : kFrameworkTags) {
        // A tag holds its four letters as bytes in memory order and has no terminating zero, hence
        // the explicit length of 4.
        EXPECT_EQ(kernel::PoolLiveCount(tag), 0) << std::string(reinterpret_cast<const char*>(&tag), 4);
    }
}

class DeviceTest : public ::testing::Test {
  protected:
    // Runs before the test body and so before a Harness exists. Were the answers reset later, the
    // add and start done by the Harness would still see those of the previous test.
    void SetUp() override {
        gCalls.clear();
        gStartAnswer = STATUS_SUCCESS;
        gQueryRemoveAnswer = STATUS_SUCCESS;
        gFactoriesAtPostStart = -1;
    }
};

// Gives one entry per interface, not per filter, so a filter with two categories appears twice;
// the order is that of EnabledInterfaces.
std::vector<std::wstring> References() {
    std::vector<std::wstring> out;
    for (const kernel::DeviceInterface& i : kernel::EnabledInterfaces()) {
        out.push_back(i.reference);
    }
    return out;
}

TEST_F(DeviceTest, PlugAndPlayReachesTheSlotsInOrderUnderTheDeviceMutex) {
    {
        // The inner block ends the Harness before the records are checked, since its destruction
        // causes the "stop+" and "remove+" entries.
        Harness h(kDescriptor);
        ASSERT_EQ(h.StartStatus(), STATUS_SUCCESS);
        EXPECT_TRUE(h.Device()->Started);
        // Static factories come after Start and before PostStart; both kinds are enabled while started.
        EXPECT_EQ(gFactoriesAtPostStart, 3);
        // The filter made in Add comes first because Add runs before the static factories are
        // made, and these follow once per category.
        EXPECT_EQ(References(), (std::vector<std::wstring>{L"{50AA4601-ABDA-4E3D-A224-B9A3A9820601}",
                                                           L"{50AA4604-ABDA-4E3D-A224-B9A3A9820601}",
                                                           L"{50AA4604-ABDA-4E3D-A224-B9A3A9820601}"}));
        EXPECT_EQ(h.Power(IRP_MN_QUERY_POWER, PowerDeviceD3), STATUS_SUCCESS);
        EXPECT_EQ(h.Power(IRP_MN_SET_POWER, PowerDeviceD3), STATUS_SUCCESS);
        EXPECT_EQ(h.Power(IRP_MN_SET_POWER, PowerDeviceD0), STATUS_SUCCESS);
        EXPECT_EQ(h.Pnp(IRP_MN_QUERY_REMOVE_DEVICE), STATUS_SUCCESS);
    }
    // An ASSERT, because the lines below index up to element 8.
    ASSERT_EQ(gCalls.size(), 9u);
    EXPECT_EQ(gCalls[0], "add-");
    EXPECT_EQ(gCalls[1], "start(both)+");
    EXPECT_EQ(gCalls[2], "post-start+");
    EXPECT_EQ(gCalls[3], "query-power 41110+");
    EXPECT_EQ(gCalls[4], "set-power 41+");
    EXPECT_EQ(gCalls[5], "set-power 14+");
    EXPECT_EQ(gCalls[6], "query-remove+");
    EXPECT_EQ(gCalls[7], "stop+");
    EXPECT_EQ(gCalls[8], "remove+");
    EXPECT_TRUE(kernel::EnabledInterfaces().empty());
    ExpectFrameworkPoolEmpty();
}

TEST_F(DeviceTest, EmptySlotsSucceed) {
    Harness h(kEmptySlots);
    EXPECT_EQ(h.AddStatus(), STATUS_SUCCESS);
    EXPECT_EQ(h.StartStatus(), STATUS_SUCCESS);
    EXPECT_EQ(h.Pnp(IRP_MN_QUERY_STOP_DEVICE), STATUS_SUCCESS);
    EXPECT_EQ(h.SystemPower(IRP_MN_QUERY_POWER, PowerSystemSleeping3), STATUS_SUCCESS);
    EXPECT_EQ(h.Pnp(IRP_MN_QUERY_REMOVE_DEVICE), STATUS_SUCCESS);
    // Without a dispatch table there is no Add and no third interface. The two static ones are
    // still enabled after the queries, as a query alone stops nothing.
    EXPECT_EQ(References().size(), 2u);
}

TEST_F(DeviceTest, FailedStartLeavesNoFactoriesAndARefusedQueryRemoveKeepsTheDevice) {
    // Has to be set before the Harness is built, because its construction already sends the start.
    gStartAnswer = STATUS_UNSUCCESSFUL;
    Harness h(kDescriptor);
    EXPECT_EQ(h.StartStatus(), STATUS_UNSUCCESSFUL);
    EXPECT_FALSE(h.Device()->Started);
    // Add had already made its factory when the start failed, so this also shows that an added
    // factory is not enabled before a successful start.
    EXPECT_TRUE(kernel::EnabledInterfaces().empty());
    PFILE_OBJECT filter;
    EXPECT_EQ(h.OpenFilter(kStaticRef, &filter), STATUS_OBJECT_NAME_NOT_FOUND);
    gQueryRemoveAnswer = STATUS_DEVICE_BUSY;
    EXPECT_EQ(h.Pnp(IRP_MN_QUERY_REMOVE_DEVICE), STATUS_DEVICE_BUSY);
    EXPECT_NE(h.Fdo(), nullptr);
}

TEST_F(DeviceTest, FreeOnStopFactoriesGoAtStopAndAddIsNotRepeated) {
    Harness h(kDescriptor);
    ASSERT_EQ(h.StartStatus(), STATUS_SUCCESS);
    // The query goes before the stop, in the order in which plug and play sends them.
    ASSERT_EQ(h.Pnp(IRP_MN_QUERY_STOP_DEVICE), STATUS_SUCCESS);
    ASSERT_EQ(h.Stop(), STATUS_SUCCESS);
    EXPECT_TRUE(kernel::EnabledInterfaces().empty());
    EXPECT_FALSE(h.Device()->Started);
    ASSERT_EQ(h.Start(), STATUS_SUCCESS);
    // Only the static factory comes back; the one Add made went at stop and Add is not called again.
    EXPECT_EQ(References(), (std::vector<std::wstring>{L"{50AA4604-ABDA-4E3D-A224-B9A3A9820601}",
                                                       L"{50AA4604-ABDA-4E3D-A224-B9A3A9820601}"}));
    EXPECT_EQ(std::count(gCalls.begin(), gCalls.end(), "add-"), 1);
    PFILE_OBJECT filter;
    EXPECT_EQ(h.OpenFilter(kAddedRef, &filter), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(h.OpenFilter(kStaticRef, &filter), STATUS_SUCCESS);
}

TEST_F(DeviceTest, FiltersAreMadeByReferenceStringWithoutInstanceLimit) {
    {
        Harness h(kDescriptor);
        PFILE_OBJECT a, b, c;
        ASSERT_EQ(h.OpenFilter(kAddedRef, &a), STATUS_SUCCESS);
        // Lower case here, upper case in the enabled interface: the reference string is compared
        // without regard to case.
        ASSERT_EQ(h.OpenFilter(L"{50aa4604-abda-4e3d-a224-b9a3a9820601}", &b), STATUS_SUCCESS);
        ASSERT_EQ(h.OpenFilter(kStaticRef, &c), STATUS_SUCCESS);
        EXPECT_EQ(h.OpenFilter(L"\\{00000000-0000-0000-0000-000000000000}", &c),
                  STATUS_OBJECT_NAME_NOT_FOUND);
        // Two of the three come from the static factory and are open at once, so a factory does
        // not limit its instances.
        EXPECT_EQ(kernel::PoolLiveCount(ks::kFilterTag), 3);
        EXPECT_EQ(h.Close(b), STATUS_SUCCESS);
        EXPECT_EQ(kernel::PoolLiveCount(ks::kFilterTag), 2);
        // A filter still open at stop keeps its factory until it closes.
        ASSERT_EQ(h.Stop(), STATUS_SUCCESS);
        // This filter came from the free-on-stop factory, so its close comes after the stop that
        // gave up the factory and must still find it.
        EXPECT_EQ(h.Close(a), STATUS_SUCCESS);
    }
    EXPECT_EQ(std::count(gCalls.begin(), gCalls.end(), "filter-create"), 3);
    // The test closes two filters itself; the third is still open when the Harness goes, and its
    // teardown closes it.
    EXPECT_EQ(std::count(gCalls.begin(), gCalls.end(), "filter-close"), 3);
    ExpectFrameworkPoolEmpty();
}

// ---- Bags
// --------------------------------------------------------------------------------------------------

int gFreed = 0;
// Frees the item for real besides counting, so a missed free shows in the pool count and a
// repeated one in gFreed.
void CountingFree(PVOID item) {
    ++gFreed;
    ExFreePoolWithTag(item, PoolTag("Item"));
}

TEST(BagTest, ItemsGoOnceWhenTheLastBagGoesOrAtOnceWhenRemovedWithFree) {
    // Declared before the bags, so it is destroyed after them and the pool still exists when they
    // free their items.
    kernel::testing::DeterministicKernel k;
    gFreed = 0;
    {
        ks::Bag first;
        void* shared = ExAllocatePoolWithTag(NonPagedPool, 8, PoolTag("Item"));
        void* own = ExAllocatePoolWithTag(NonPagedPool, 8, PoolTag("Item"));
        void* removed = ExAllocatePoolWithTag(NonPagedPool, 8, PoolTag("Item"));
        {
            ks::Bag second;
            ASSERT_EQ(KsAddItemToObjectBag(first.Handle(), shared, CountingFree), STATUS_SUCCESS);
            ASSERT_EQ(KsAddItemToObjectBag(first.Handle(), shared, CountingFree),
                      STATUS_SUCCESS);  // no double hold
            ASSERT_EQ(KsAddItemToObjectBag(second.Handle(), shared, CountingFree), STATUS_SUCCESS);
            ASSERT_EQ(KsAddItemToObjectBag(second.Handle(), own, CountingFree), STATUS_SUCCESS);
            ASSERT_EQ(KsAddItemToObjectBag(first.Handle(), removed, CountingFree), STATUS_SUCCESS);
            ASSERT_EQ(KsAddItemToObjectBag(second.Handle(), removed, CountingFree), STATUS_SUCCESS);
            // Removal with TRUE frees the item at once although the first bag holds it too. It
            // therefore has to leave that bag as well, or the bag's end would free it a second
            // time.
            EXPECT_EQ(KsRemoveItemFromObjectBag(second.Handle(), removed, TRUE), 0u);
            EXPECT_EQ(gFreed, 1);
            EXPECT_FALSE(first.Contains(removed));
        }
        EXPECT_EQ(gFreed, 2);  // `own` went with the second bag; `shared` is still held by the first
        // The address is stale by now, because the item went with the second bag; asking for a
        // free must not free it again.
        EXPECT_EQ(KsRemoveItemFromObjectBag(first.Handle(), own, TRUE), 0u);  // not in this bag: nothing
        EXPECT_EQ(gFreed, 2);
    }
    // The count in full: `removed` by the explicit removal, `own` with the second bag, `shared`
    // with the first bag, its last holder.
    EXPECT_EQ(gFreed, 3);
    EXPECT_EQ(ks::LiveBagItems(), 0u);
    EXPECT_EQ(kernel::PoolLiveCount(PoolTag("Item")), 0);
    EXPECT_EQ(kernel::PoolLiveCount(ks::kBagTag), 0);
}

TEST(BagTest, AFailedAllocationChangesNothing) {
    kernel::testing::DeterministicKernel k;
    ks::Bag bag;
    void* item = ExAllocatePoolWithTag(NonPagedPool, 8, PoolTag("Item"));
    // Fails just the next allocation with the bag's tag, so the same call succeeds when it is
    // repeated below.
    kernel::PoolFailNext(ks::kBagTag, 1);
    EXPECT_EQ(KsAddItemToObjectBag(bag.Handle(), item, nullptr), STATUS_INSUFFICIENT_RESOURCES);
    // After a failed add the item still belongs to the caller; a bag that kept it would free
    // memory it was never given.
    EXPECT_FALSE(bag.Contains(item));
    EXPECT_EQ(ks::LiveBagItems(), 0u);
    EXPECT_EQ(KsAddItemToObjectBag(bag.Handle(), item, nullptr), STATUS_SUCCESS);
}

}  // namespace
