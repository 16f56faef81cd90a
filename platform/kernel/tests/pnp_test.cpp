/*
 * Builds a two-level device stack, a physical device with a small function driver attached above
 * it, and sends plug-and-play and power requests to the top. FdoPnp and FdoPower note what they
 * see in the global gSeen and pass the same IRP down, so a test can check both the answer and the
 * path it took. SetUp clears gSeen, loads the driver and attaches its device; TearDown undoes this
 * and expects the live counts to match an empty LiveCounts. The property, interface and DMA tests
 * call the kernel routines on the physical device directly.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/kernel/live_counts.h"
#include "platform/kernel/testing/deterministic_kernel.h"
#include "platform/kernel/wdm.h"

namespace {

struct ConfigSpace : PciConfigHandler {
    UCHAR bytes[256] = {0xC5, 0x1B, 0x10, 0x20};
    ULONG ReadConfig(ULONG offset, void* buffer, ULONG length) override {
        // An access that crosses the end moves nothing and reports 0 bytes instead of a partial
        // copy: offset 254 with length 4 gives 258, above 256.
        if (offset + length > sizeof(bytes)) {
            return 0;
        }
        std::memcpy(buffer, bytes + offset, length);
        return length;
    }
    ULONG WriteConfig(ULONG offset, const void* buffer, ULONG length) override {
        if (offset + length > sizeof(bytes)) {
            return 0;
        }
        std::memcpy(bytes + offset, buffer, length);
        return length;
    }
};

// What the function driver saw of plug-and-play and power requests.
struct Seen {
    PCM_RESOURCE_LIST raw = nullptr;
    PCM_RESOURCE_LIST translated = nullptr;
    DEVICE_POWER_STATE power = PowerDeviceUnspecified;
    POWER_ACTION action = PowerActionNone;
    int pnp = 0;
};
// Global because the dispatch routines are plain functions with no route to the fixture. It
// outlives each test, so SetUp must reset it.
Seen gSeen;

struct FdoExtension {
    PDEVICE_OBJECT lower;
};

// Counts each plug-and-play request, whatever its minor code. For a start it keeps only the list
// pointers, which stay valid no longer than the sender's lists.
NTSTATUS FdoPnp(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
    gSeen.pnp++;
    if (s->MinorFunction == IRP_MN_START_DEVICE) {
        gSeen.raw = s->Parameters.StartDevice.AllocatedResources;
        gSeen.translated = s->Parameters.StartDevice.AllocatedResourcesTranslated;
    }
    // Skipping hands the lower device this same stack location, parameters included. No completion
    // routine is set, so the lower device's status goes back to the sender unchanged.
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(static_cast<FdoExtension*>(device->DeviceExtension)->lower, irp);
}

NTSTATUS FdoPower(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
    // State is a union and Type tells which member is valid. Requests for a system state therefore
    // leave gSeen as it was.
    if (s->Parameters.Power.Type == DevicePowerState) {
        gSeen.power = s->Parameters.Power.State.DeviceState;
        gSeen.action = s->Parameters.Power.ShutdownType;
    }
    // Has to come before the skip, while the current stack location is still this driver's.
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(static_cast<FdoExtension*>(device->DeviceExtension)->lower, irp);
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
    PDEVICE_OBJECT fdo;
    NTSTATUS s = IoCreateDevice(driver, sizeof(FdoExtension), nullptr, FILE_DEVICE_KS, 0, FALSE, &fdo);
    if (!NT_SUCCESS(s)) {
        return s;
    }
    // The attach returns the device that was on top until now, which is where FdoPnp and FdoPower
    // forward their requests.
    static_cast<FdoExtension*>(fdo->DeviceExtension)->lower = IoAttachDeviceToDeviceStack(fdo, pdo);
    // A device created in AddDevice must clear this flag itself; the I/O manager does so only for
    // devices created in the driver's entry routine.
    fdo->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

NTSTATUS Entry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    driver->DriverExtension->AddDevice = AddDevice;
    driver->MajorFunction[IRP_MJ_PNP] = FdoPnp;
    driver->MajorFunction[IRP_MJ_POWER] = FdoPower;
    return STATUS_SUCCESS;
}

class PnpTest : public ::testing::Test {
  protected:
    PnpTest() : pdo(config) {}
    void SetUp() override {
        gSeen = Seen{};
        ASSERT_EQ(kernel::LoadedDriver::Load(L"card", Entry, driver), STATUS_SUCCESS);
        ASSERT_EQ(driver->AddDevice(pdo.Object()), STATUS_SUCCESS);
        // AddDevice keeps its new device in a local variable, so the test finds it through the
        // physical device's upward link.
        fdo = pdo.Object()->AttachedDevice;
        ASSERT_NE(fdo, nullptr);
        // Attaching gives the upper device one stack location more than the lower one: 1 + 1 = 2.
        EXPECT_EQ(fdo->StackSize, 2);
    }
    void TearDown() override {
        // IoDetachDevice takes the lower device of the pair. The upper one is detached before it
        // is deleted, and the driver unloads only once its device is gone; the counts are compared
        // last.
        IoDetachDevice(pdo.Object());
        IoDeleteDevice(fdo);
        driver->Unload();
        EXPECT_EQ(kernel::CurrentLiveCounts(), kernel::LiveCounts{});
    }

    // Declaration order matters: members are destroyed in reverse, so the kernel outlives
    // everything below it and config outlives the pdo built on it.
    kernel::testing::DeterministicKernel k;
    ConfigSpace config;
    kernel::PhysicalDevice pdo;
    std::unique_ptr<kernel::LoadedDriver> driver;
    PDEVICE_OBJECT fdo = nullptr;
};

TEST_F(PnpTest, ConfigurationSpaceAnswersDownTheStackBeforeStart) {
    ULONG ids = 0;
    ULONG_PTR moved = 0;
    EXPECT_EQ(kernel::SendPnpIrp(
                  fdo, IRP_MN_READ_CONFIG,
                  [&](IO_STACK_LOCATION& s) {
                      s.Parameters.ReadWriteConfig = {PCI_WHICHSPACE_CONFIG, &ids, 0, 4};
                  },
                  &moved),
              STATUS_SUCCESS);
    // The first four bytes, C5 1B 10 20, read as one little-endian value.
    EXPECT_EQ(ids, 0x20101BC5u);
    EXPECT_EQ(moved, 4u);
    EXPECT_EQ(gSeen.pnp, 1);  // it went through the function driver
    const UCHAR latency = 0x40;
    EXPECT_EQ(
        kernel::SendPnpIrp(
            fdo, IRP_MN_WRITE_CONFIG,
            [&](IO_STACK_LOCATION& s) {
                // Reads and writes share this parameter block, so its buffer pointer is not const
                // and the cast is needed even though the write only reads from it.
                s.Parameters.ReadWriteConfig = {PCI_WHICHSPACE_CONFIG, const_cast<UCHAR*>(&latency), 13, 1};
            }),
        STATUS_SUCCESS);
    EXPECT_EQ(config.bytes[13], 0x40);
    // Past the end of the space, and another space: refused.
    EXPECT_EQ(kernel::SendPnpIrp(fdo, IRP_MN_READ_CONFIG,
                                 [&](IO_STACK_LOCATION& s) {
                                     s.Parameters.ReadWriteConfig = {PCI_WHICHSPACE_CONFIG, &ids, 254, 4};
                                 }),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(kernel::SendPnpIrp(fdo, IRP_MN_READ_CONFIG,
                                 [&](IO_STACK_LOCATION& s) {
                                     s.Parameters.ReadWriteConfig = {PCI_WHICHSPACE_ROM, &ids, 0, 4};
                                 }),
              STATUS_INVALID_PARAMETER);
}

// The pointer comparisons show that the function driver receives the caller's own lists, raw and
// translated each in its own place.
TEST_F(PnpTest, StartCarriesBothListsAndTheBusAnswersWhatReachesIt) {
    CM_RESOURCE_LIST raw, translated;
    translated.List[0].PartialResourceList.Count = 1;
    translated.List[0].PartialResourceList.PartialDescriptors[0].Type = CmResourceTypeInterrupt;
    EXPECT_EQ(kernel::SendStartDevice(fdo, &raw, &translated), STATUS_SUCCESS);
    EXPECT_EQ(gSeen.raw, &raw);
    EXPECT_EQ(gSeen.translated, &translated);
    EXPECT_EQ(kernel::SendPnpIrp(fdo, IRP_MN_QUERY_ID), STATUS_NOT_SUPPORTED);  // nobody answers it
    EXPECT_EQ(kernel::SendPnpIrp(fdo, IRP_MN_QUERY_REMOVE_DEVICE), STATUS_SUCCESS);

    POWER_STATE d3;
    d3.DeviceState = PowerDeviceD3;
    EXPECT_EQ(kernel::SendPowerIrp(fdo, IRP_MN_SET_POWER, DevicePowerState, d3, PowerActionSleep),
              STATUS_SUCCESS);
    EXPECT_EQ(gSeen.power, PowerDeviceD3);
    EXPECT_EQ(gSeen.action, PowerActionSleep);
    POWER_STATE s3;
    s3.SystemState = PowerSystemSleeping3;
    // FdoPower forwards this without recording it, since its type is a system state.
    EXPECT_EQ(kernel::SendPowerIrp(fdo, IRP_MN_QUERY_POWER, SystemPowerState, s3), STATUS_SUCCESS);
    EXPECT_EQ(kernel::SendPowerIrp(fdo, IRP_MN_WAIT_WAKE, SystemPowerState, s3), STATUS_NOT_SUPPORTED);
}

TEST_F(PnpTest, PropertiesOfThePhysicalDevice) {
    // Starts at a value the query should not return, so the check below proves that the call wrote
    // it.
    ULONG bus = 99;
    ULONG length = 0;
    EXPECT_EQ(IoGetDeviceProperty(pdo.Object(), DevicePropertyLegacyBusType, sizeof(bus), &bus, &length),
              STATUS_SUCCESS);
    EXPECT_EQ(bus, static_cast<ULONG>(PCIBus));
    pdo.SetStringProperty(DevicePropertyFriendlyName, L"Capture");
    wchar_t small[3];
    EXPECT_EQ(IoGetDeviceProperty(pdo.Object(), DevicePropertyFriendlyName, sizeof(small), small, &length),
              STATUS_BUFFER_TOO_SMALL);
    // The failed call still reports the size needed, terminator included: 7 characters of
    // "Capture" plus 1.
    EXPECT_EQ(length, 8 * sizeof(wchar_t));
    EXPECT_EQ(IoGetDeviceProperty(pdo.Object(), DevicePropertyUINumber, sizeof(bus), &bus, &length),
              STATUS_OBJECT_NAME_NOT_FOUND);
    // The function driver's device is not a physical device, so it is refused outright, unlike the
    // property above that merely has no value.
    EXPECT_EQ(IoGetDeviceProperty(fdo, DevicePropertyLegacyBusType, sizeof(bus), &bus, &length),
              STATUS_INVALID_DEVICE_REQUEST);
}

TEST_F(PnpTest, EnabledInterfacesComeInRegistrationOrder) {
    pdo.SetInterfaceNamer([](const GUID& category, const std::wstring& reference) {
        return L"\\??\\card#" + std::to_wstring(category.Data1) + L"#" + reference;
    });
    const GUID capture{1}, render{2};
    std::vector<UNICODE_STRING> links(3);
    const wchar_t* references[] = {L"a", L"b", L"c"};
    for (int i = 0; i < 3; ++i) {
        UNICODE_STRING reference;
        RtlInitUnicodeString(&reference, references[i]);
        // Links 0 and 2 belong to the capture category and link 1 to render. Link 1 is never
        // enabled, so it must not show up in the list.
        ASSERT_EQ(IoRegisterDeviceInterface(pdo.Object(), i == 1 ? &render : &capture, &reference, &links[i]),
                  STATUS_SUCCESS);
    }
    EXPECT_EQ(std::wstring(links[1].Buffer), L"\\??\\card#2#b");
    // Enabled in the order c, a, so that the expected result a, c can only come from registration
    // order.
    EXPECT_EQ(IoSetDeviceInterfaceState(&links[2], TRUE), STATUS_SUCCESS);
    EXPECT_EQ(IoSetDeviceInterfaceState(&links[0], TRUE), STATUS_SUCCESS);
    EXPECT_EQ(IoSetDeviceInterfaceState(&links[0], TRUE), STATUS_OBJECT_NAME_EXISTS);
    auto enabled = kernel::EnabledInterfaces();
    ASSERT_EQ(enabled.size(), 2u);
    EXPECT_EQ(enabled[0].reference, L"a");
    EXPECT_EQ(enabled[1].reference, L"c");
    EXPECT_EQ(enabled[1].physicalDevice, pdo.Object());
    EXPECT_EQ(IoSetDeviceInterfaceState(&links[0], FALSE), STATUS_SUCCESS);
    EXPECT_EQ(kernel::EnabledInterfaces().size(), 1u);
    UNICODE_STRING unknown;
    RtlInitUnicodeString(&unknown, L"\\??\\nothing");
    EXPECT_EQ(IoSetDeviceInterfaceState(&unknown, TRUE), STATUS_OBJECT_NAME_NOT_FOUND);
    // Registration allocated these strings and the caller owns them, so they are freed here.
    for (auto& link : links) {
        RtlFreeUnicodeString(&link);
    }
}

TEST_F(PnpTest, ZeroMapRegisterGrantAndTime) {
    // With a grant of zero the adapter is still returned, so a caller has to look at the count as
    // well as the pointer.
    kernel::SetMapRegisterGrant(0);
    ULONG granted = 99;
    DEVICE_DESCRIPTION description;
    PDMA_ADAPTER adapter = IoGetDmaAdapter(pdo.Object(), &description, &granted);
    ASSERT_NE(adapter, nullptr);
    EXPECT_EQ(granted, 0u);
    EXPECT_EQ(kernel::CurrentLiveCounts().adapters, 1);
    // The adapter has to go back before TearDown, which compares the live counts, adapters among
    // them, with an empty set.
    adapter->DmaOperations->PutDmaAdapter(adapter);

    LARGE_INTEGER frequency;
    const LONGLONG before = KeQueryPerformanceCounter(&frequency).QuadPart;
    EXPECT_EQ(frequency.QuadPart, 10'000'000);
    k.Clock().Advance(std::chrono::milliseconds(3));
    // At 10,000,000 ticks a second one tick is 100 ns, so 3 ms makes 30,000 ticks.
    EXPECT_EQ(KeQueryPerformanceCounter(nullptr).QuadPart - before, 30'000);
    LARGE_INTEGER now;
    // System time counts 100 ns units from 1601: Unix seconds times 10,000,000, plus the span from
    // 1601 to 1970, plus the virtual clock's nanoseconds divided by 100.
    KeQuerySystemTime(&now);
    // 2026-01-01 00:00:00 UTC, the virtual clock's wall time at zero, plus the time run so far.
    EXPECT_EQ(now.QuadPart,
              1'767'225'600LL * 10'000'000 + 116'444'736'000'000'000LL + k.Clock().Now().count() / 100);
}

}  // namespace

TEST_F(PnpTest, CapabilitiesMapEverySleepingStateToD3AndKeepUnsetAddresses) {
    DEVICE_CAPABILITIES caps;
    ASSERT_EQ(kernel::QueryCapabilities(fdo, caps), STATUS_SUCCESS);
    // Checked before the second query, since the counter runs on through the whole test.
    EXPECT_EQ(gSeen.pnp, 1);  // through the function driver
    EXPECT_EQ(caps.DeviceState[PowerSystemWorking], PowerDeviceD0);
    // The range also takes in hibernate and shutdown, which come before PowerSystemMaximum.
    for (int s = PowerSystemSleeping1; s < PowerSystemMaximum; ++s) {
        EXPECT_EQ(caps.DeviceState[s], PowerDeviceD3) << s;
    }
    EXPECT_EQ(caps.DeviceWake, PowerDeviceUnspecified);
    EXPECT_EQ(caps.SurpriseRemovalOK, 0u);
    EXPECT_EQ(caps.Address, 0xFFFFFFFFu);
    EXPECT_EQ(caps.UINumber, 0xFFFFFFFFu);

    pdo.SetUlongProperty(DevicePropertyAddress, 0x00050000);
    pdo.SetUlongProperty(DevicePropertyUINumber, 3);
    ASSERT_EQ(kernel::QueryCapabilities(fdo, caps), STATUS_SUCCESS);
    EXPECT_EQ(caps.Address, 0x00050000u);
    EXPECT_EQ(caps.UINumber, 3u);

    // A request without a capabilities block, or with one of another version, is refused.
    EXPECT_EQ(kernel::SendPnpIrp(fdo, IRP_MN_QUERY_CAPABILITIES), STATUS_INVALID_PARAMETER);
    // The block was accepted by the query above, so the changed Version alone accounts for the
    // refusal.
    caps.Version = 2;
    EXPECT_EQ(kernel::SendPnpIrp(fdo, IRP_MN_QUERY_CAPABILITIES,
                                 [&](IO_STACK_LOCATION& s) { s.Parameters.DeviceCapabilities.Capabilities = &caps; }),
              STATUS_INVALID_PARAMETER);
}
