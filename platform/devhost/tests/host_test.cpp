/*
 * Drives a whole device host through a Machine: a test loads a driver, adds cards, then compares
 * what a client sees through the door with what the host reports about card state, status and
 * driver key. Most tests plug in DualChannel, whose callbacks share static fields with the test:
 * the test sets a status for a callback to return and reads back what the callbacks logged.
 * Options() resets those fields, so it has to run before the Machine is built, and a failure has
 * to be set after it. One Machine may live at a time, since a second host in the process throws.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/devhost/testing/machine.h"
#include "platform/kernel/registry_backend.h"
#include "platform/ks/testing/sample_driver.h"

namespace devhost {
namespace {

using ks::testing::SampleDriver;
using testing::Machine;

// A driver with two capture channels per card (the sample filter under two reference GUIDs whose last
// byte is the channel) whose start and query-remove can be made to fail.
constexpr GUID kChannel1{0x5A3B0001, 0x7C21, 0x4E5D, {0x9A, 0x10, 0x3C, 0x44, 0x21, 0x82, 0x06, 0x01}};
constexpr GUID kChannel2{0x5A3B0001, 0x7C21, 0x4E5D, {0x9A, 0x10, 0x3C, 0x44, 0x21, 0x82, 0x06, 0x02}};
// Windows' setup class GUID for MEDIA. A card node has to carry both this and the class name.
constexpr GUID kMediaClass{0x4D36E96C, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
// Named by the manifest's "name" line, and expected back both from the door and from the
// registry's MediaCategories key.
constexpr GUID kPinName{0x5A3B0300, 0x7C21, 0x4E5D, {0x9A, 0x10, 0x3C, 0x44, 0x21, 0x6E, 0x80, 0x01}};

// The callbacks are plain static functions with no test object passed in, so everything they share
// with a test is static and outlives each Machine.
struct DualChannel {
    // Used up by one start: the first card added after it is set fails and the next one starts.
    static inline NTSTATUS failStart = STATUS_SUCCESS;
    // Unlike failStart this one stays in force, as does refusePower, until a test or Options()
    // puts STATUS_SUCCESS back.
    static inline NTSTATUS refuseRemove = STATUS_SUCCESS;
    static inline NTSTATUS refusePower = STATUS_SUCCESS;
    // Written by Stop, QueryPower and SetPower alone, so tests can compare the whole list without
    // filtering out start or removal entries.
    static inline std::vector<std::string> log;
    static inline std::vector<bool> privileged;  // of each device control the driver saw
    // Null until Entry has run; Control forwards through it.
    static inline PDRIVER_DISPATCH frameworkControl = nullptr;

    static NTSTATUS Start(PKSDEVICE, PIRP, PCM_RESOURCE_LIST translated, PCM_RESOURCE_LIST raw) {
        // Both lists hold the card's four resources.
        if (translated->List[0].PartialResourceList.Count != 4 ||
            raw->List[0].PartialResourceList.Count != 4) {
            return STATUS_DEVICE_CONFIGURATION_ERROR;
        }
        // Returns the planned status and resets it in one step, which is what lets a second card
        // start after a failed first one.
        return std::exchange(failStart, STATUS_SUCCESS);
    }
    static NTSTATUS QueryRemove(PKSDEVICE, PIRP) { return refuseRemove; }
    static void Stop(PKSDEVICE, PIRP) { log.push_back("stop"); }
    static NTSTATUS QueryPower(PKSDEVICE, PIRP, DEVICE_POWER_STATE to, DEVICE_POWER_STATE from,
                               SYSTEM_POWER_STATE, SYSTEM_POWER_STATE, POWER_ACTION) {
        // The enumeration starts with an unspecified state at 0, so D0 is 1 and D3 is 4;
        // subtracting one gives the digit in the name. A move from 1 to 4 is logged as "query
        // D0>D3".
        log.push_back("query D" + std::to_string(from - 1) + ">D" + std::to_string(to - 1));
        // The entry is already logged here, so a refused query still leaves its trace.
        return refusePower;
    }
    static void SetPower(PKSDEVICE, PIRP, DEVICE_POWER_STATE to, DEVICE_POWER_STATE from) {
        log.push_back("set D" + std::to_string(from - 1) + ">D" + std::to_string(to - 1));
    }
    // The driver's own device-control hook in front of the framework's, as a real driver installs it.
    static NTSTATUS Control(PDEVICE_OBJECT device, PIRP irp) {
        // Recorded before forwarding, so the request counts whatever status the framework then
        // gives it.
        privileged.push_back(kernel::IsRequestorPrivileged(irp));
        return frameworkControl(device, irp);
    }

    // Registers one device descriptor with two filters, then hooks device control. The descriptors
    // are static because the framework goes on using them after this function returns.
    static NTSTATUS Entry(PDRIVER_OBJECT driver, PUNICODE_STRING path) {
        // Two copies of the same sample filter that differ in their reference GUID, which is what
        // makes one card publish two separate capture interfaces.
        static KSFILTER_DESCRIPTOR first = SampleDriver::Filter();
        static KSFILTER_DESCRIPTOR second = SampleDriver::Filter();
        first.ReferenceGuid = &kChannel1;
        second.ReferenceGuid = &kChannel2;
        static const KSFILTER_DESCRIPTOR* const filters[] = {&first, &second};
        static KSDEVICE_DISPATCH dispatch{};
        dispatch.Start = Start;
        dispatch.QueryRemove = QueryRemove;
        dispatch.Stop = Stop;
        dispatch.QueryPower = QueryPower;
        dispatch.SetPower = SetPower;
        // The 2 is the length of filters and has to change with it.
        static const KSDEVICE_DESCRIPTOR device{&dispatch, 2, filters, KSDEVICE_DESCRIPTOR_VERSION, 0};
        const NTSTATUS s = KsInitializeDriver(driver, path, &device);
        // Must come after KsInitializeDriver, which fills the dispatch table: earlier, there would
        // be no framework routine to save and the hook would be overwritten.
        frameworkControl = driver->MajorFunction[IRP_MJ_DEVICE_CONTROL];
        driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = Control;
        return s;
    }

    // Clears what an earlier test left behind, then builds on the sample options with this
    // driver's entry and some extra manifest lines. Call it once per Machine, before setting any
    // failure.
    static HostOptions Options() {
        failStart = STATUS_SUCCESS;
        refuseRemove = STATUS_SUCCESS;
        refusePower = STATUS_SUCCESS;
        log.clear();
        privileged.clear();
        HostOptions options = testing::SampleOptions();
        options.driver.entry = Entry;
        // Each manifest statement needs its own newline. The BoardFlags value 7 is a default that
        // a card's own seed can override.
        options.manifest += "filter " + base::FormatGuid(kChannel1) + " Kelm Zq2 Capture\n" + "filter " +
                            base::FormatGuid(kChannel2) + " Kelm Zq2 Capture 2\n" + "name " +
                            base::FormatGuid(kPinName) + " Video Port\n" +
                            "setting dword BoardFlags 7\nsetting sz Name from manifest\n";
        return options;
    }
};

// Needs a link that ends in a braced GUID: one ending in "0602}" gives 2, the second channel.
int LastByteOfLink(const std::string& link) {
    // "...xxxxxxxxxxNN}": the two hex digits before the brace.
    return std::stoi(link.substr(link.size() - 3, 2), nullptr, 16);
}

// The first card has a fixed suffix and a companion, the second takes the defaults, so both the
// given and the host's own choices are covered.
TEST(Host, TwoDualChannelCardsAndACompanion) {
    Machine m(DualChannel::Options());
    ASSERT_EQ(m.loadStatus(), STATUS_SUCCESS);
    CardSpec first;
    first.instanceSuffix = "4&1c8e3a10&0&08";
    first.companions = {"Kelm Zq2 Audio"};
    const DevInst a = m.addCard(first);
    const DevInst b = m.addCard({});
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);

    std::vector<NodeInfo> nodes;
    ASSERT_EQ(m.door().enumerateNodes(nodes), STATUS_SUCCESS);
    ASSERT_EQ(nodes.size(), 5u);  // root, bus, card, companion, card
    // Returns a copy, so bus below does not point into the vector, which is refilled later in the
    // test.
    auto node = [&](DevInst id) { return *std::ranges::find(nodes, id, &NodeInfo::devInst); };
    const NodeInfo& bus = node(node(a).parent);
    EXPECT_EQ(bus.parent, nodes.front().devInst);
    EXPECT_EQ(node(b).parent, bus.devInst);
    // The instance ID is the hardware ID, a backslash and the suffix, with the suffix put in upper
    // case.
    EXPECT_EQ(node(a).instanceId, "PCI\\VEN_1C5E&DEV_2020&SUBSYS_20201C5E&REV_03\\4&1C8E3A10&0&08");
    EXPECT_EQ(node(a).hardwareIds.front(), "PCI\\VEN_1C5E&DEV_2020&SUBSYS_20201C5E&REV_03");
    EXPECT_EQ(node(a).className, "MEDIA");
    EXPECT_EQ(node(a).classGuid, kMediaClass);
    EXPECT_EQ(node(a).description, "Kelm Zq2 PCI Capture");
    // addCard returns the card's number and not the companion's, so the companion is looked up by
    // its description.
    const auto companion = std::ranges::find(nodes, std::string("Kelm Zq2 Audio"), &NodeInfo::description);
    ASSERT_NE(companion, nodes.end());
    EXPECT_EQ(companion->parent, a);
    EXPECT_EQ(companion->className, "MEDIA");

    std::vector<InterfaceInfo> captures;
    ASSERT_EQ(m.door().enumerateInterfaces(KSCATEGORY_CAPTURE, captures), STATUS_SUCCESS);
    ASSERT_EQ(captures.size(), 4u);
    // Interfaces are expected card by card, and within a card in filter order, so i % 2 + 1 runs
    // 1, 2, 1, 2 over the four links.
    const DevInst owners[] = {a, a, b, b};
    const char* names[] = {"Kelm Zq2 Capture", "Kelm Zq2 Capture 2", "Kelm Zq2 Capture",
                           "Kelm Zq2 Capture 2"};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(captures[i].link);
        EXPECT_EQ(captures[i].devInst, owners[i]);
        EXPECT_EQ(LastByteOfLink(captures[i].link), i % 2 + 1);
        EXPECT_EQ(captures[i].friendlyName, names[i]);
        EXPECT_LT(kMonikerPrefix.size() + captures[i].link.size(), kMonikerLimit);
        EXPECT_EQ(captures[i].link, InterfaceLink(node(owners[i]).instanceId, KSCATEGORY_CAPTURE,
                                                  base::FormatGuid(captures[i].reference)));
    }
    // rfind with position 0 matches at the start or not at all, making this a prefix test. The
    // link is in lower case, with # where the instance ID has backslashes.
    EXPECT_EQ(captures[0].link.rfind(
                  "\\\\?\\pci#ven_1c5e&dev_2020&subsys_20201c5e&rev_03#4&1c8e3a10&0&08#{65e8773d", 0),
              0u);
    EXPECT_EQ(m.door().categoryName(kPinName), "Video Port");
    const std::string pinText = base::FormatGuid(kPinName);
    auto name = kernel::BuiltInRegistry().GetValue(
        L"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\MediaCategories\\" +
            std::wstring(pinText.begin(), pinText.end()),
        L"Name");
    ASSERT_TRUE(name);
    // The string is read up to its terminator, so the stored value has to include one.
    EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(name->data.data())), L"Video Port");

    // Removing the first card keeps the second's number; a new card gets a new one.
    ASSERT_EQ(m.host().removeCard(a), STATUS_SUCCESS);
    ASSERT_EQ(m.door().enumerateInterfaces(KSCATEGORY_CAPTURE, captures), STATUS_SUCCESS);
    ASSERT_EQ(captures.size(), 2u);
    EXPECT_EQ(captures[0].devInst, b);
    ASSERT_EQ(m.door().enumerateNodes(nodes), STATUS_SUCCESS);
    EXPECT_EQ(nodes.size(), 3u);  // the companion went with its card
    EXPECT_GT(m.addCard({}), b);
}

TEST(Host, SuffixTooLongForTheMonikerIsRefused) {
    Machine m(DualChannel::Options());
    CardSpec spec;
    // With 60 characters a capture link is 187 long: 4 for the prefix, 44 for the hardware ID, 60,
    // two GUIDs of 38 and three separators. That is the longest accepted; one more is refused with
    // device number 0.
    spec.instanceSuffix = std::string(61, 'A');
    EXPECT_EQ(m.addCard(spec), 0u);
    spec.instanceSuffix = std::string(60, 'A');
    EXPECT_NE(m.addCard(spec), 0u);
}

TEST(Host, FailedStartLeavesTheCardUnpublished) {
    Machine m(DualChannel::Options());
    // Set after the Machine exists, because Options() clears it, and consumed by the first addCard
    // below.
    DualChannel::failStart = STATUS_DEVICE_CONFIGURATION_ERROR;
    const DevInst bad = m.addCard({});
    const DevInst good = m.addCard({});
    EXPECT_EQ(m.host().cardState(bad), CardState::StartFailed);
    EXPECT_EQ(m.host().startStatus(bad), STATUS_DEVICE_CONFIGURATION_ERROR);
    EXPECT_EQ(m.host().functionalDevice(bad), nullptr);  // the driver let go of it
    EXPECT_EQ(m.host().cardState(good), CardState::Started);
    std::vector<InterfaceInfo> captures;
    m.door().enumerateInterfaces(KSCATEGORY_CAPTURE, captures);
    ASSERT_EQ(captures.size(), 2u);
    EXPECT_EQ(captures[0].devInst, good);
    std::vector<NodeInfo> nodes;
    m.door().enumerateNodes(nodes);
    EXPECT_EQ(nodes.size(), 4u);  // the card is still on the bus
    EXPECT_EQ(m.host().removeCard(bad), STATUS_SUCCESS);
}

// Uses the plain sample driver. The identity and the seed differ from the other tests' values, so
// defaults cannot pass for them.
TEST(Host, ConfigurationAndDriverKeyAreThereBeforeStart) {
    Machine m;
    CardSpec spec;
    spec.board = hardware::BoardKind::DualCx2584xCrossbar;
    spec.pci = hardware::PciIdentity{0x1C5E, 0x2020, 0x1C5E, 0x2035, 0x02};
    spec.driverKey = {{"BoardFlags", RegistrySeed::Type::Dword, 9, {}}};
    const DevInst card = m.addCard(spec);
    ASSERT_EQ(m.host().cardState(card), CardState::Started);
    const SampleDriver::Ids ids =
        SampleDriver::IdsOf(KsGetDeviceForDeviceObject(m.host().functionalDevice(card)));
    EXPECT_EQ(ids.vendor, 0x1C5E);
    EXPECT_EQ(ids.device, 0x2020);
    EXPECT_EQ(ids.subsystem, 0x2035);
    EXPECT_EQ(SampleDriver::Log().front(), "add");
    auto flags = kernel::BuiltInRegistry().GetValue(m.host().driverKey(card), L"BoardFlags");
    ASSERT_TRUE(flags);
    // A dword is stored low byte first, so its first byte holds the whole of a small value such as
    // 9.
    EXPECT_EQ(flags->data[0], 9);
}

TEST(Host, SeedsFromTheManifestAndTheCard) {
    Machine m(DualChannel::Options());
    CardSpec spec;
    spec.driverKey = {{"BoardFlags", RegistrySeed::Type::Dword, 3, {}}};
    const DevInst card = m.addCard(spec);
    auto& registry = kernel::BuiltInRegistry();
    // The manifest says 7 and the card 3. The lower-case spelling also shows that value names are
    // matched without regard to case.
    EXPECT_EQ(registry.GetValue(m.host().driverKey(card), L"boardflags")->data[0], 3);  // the card's wins
    auto name = registry.GetValue(m.host().driverKey(card), L"Name");
    ASSERT_TRUE(name);
    EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(name->data.data())), L"from manifest");
}

TEST(Host, PowerDownAndBack) {
    Machine m(DualChannel::Options());
    const DevInst card = m.addCard({});
    EXPECT_EQ(m.host().setDevicePower(card, PowerDeviceD3), STATUS_SUCCESS);
    EXPECT_EQ(m.host().setDevicePower(card, PowerDeviceD0), STATUS_SUCCESS);
    // A refused query leaves the device where it is.
    DualChannel::refusePower = STATUS_DEVICE_BUSY;
    EXPECT_EQ(m.host().setDevicePower(card, PowerDeviceD3), STATUS_DEVICE_BUSY);
    // Each completed change gives a query and a set; the refused one ends the list with a query
    // and no set.
    EXPECT_EQ(DualChannel::log,
              (std::vector<std::string>{"query D0>D3", "set D0>D3", "query D3>D0", "set D3>D0", "query D0>D3"}));
    std::vector<InterfaceInfo> captures;
    m.door().enumerateInterfaces(KSCATEGORY_CAPTURE, captures);
    Handle filter;
    ASSERT_EQ(captures.size(), 2u);
    EXPECT_EQ(m.door().open(captures[0].link, &filter), STATUS_SUCCESS);
}

TEST(Host, StopClosesTheClientsObjectsOnTheCard) {
    Machine m(DualChannel::Options());
    const DevInst card = m.addCard({});
    std::vector<InterfaceInfo> captures;
    m.door().enumerateInterfaces(KSCATEGORY_CAPTURE, captures);
    ASSERT_EQ(captures.size(), 2u);
    Handle filter = 0;
    ASSERT_EQ(m.door().open(captures[0].link, &filter), STATUS_SUCCESS);
    EXPECT_EQ(m.host().stopDevice(card), STATUS_SUCCESS);
    EXPECT_EQ(m.host().cardState(card), CardState::Stopped);
    EXPECT_EQ(DualChannel::log, std::vector<std::string>{"stop"});
    // Stopping has already closed the filter, so the client's handle no longer names anything.
    EXPECT_EQ(m.door().close(filter), STATUS_INVALID_HANDLE);
    // A stopped card takes neither a second stop nor power requests.
    EXPECT_EQ(m.host().stopDevice(card), STATUS_INVALID_DEVICE_STATE);
    EXPECT_EQ(m.host().setDevicePower(card, PowerDeviceD3), STATUS_INVALID_DEVICE_STATE);
}

TEST(Host, OnlyAPrivilegedDoorMarksItsRequestsPrivileged) {
    // Each pass builds and destroys its own Machine, and Options() empties the record, so the two
    // settings do not mix.
    for (const bool privileged : {false, true}) {
        HostOptions options = DualChannel::Options();
        options.privilegedDoor = privileged;
        Machine m(options);
        m.addCard({});
        std::vector<InterfaceInfo> captures;
        m.door().enumerateInterfaces(KSCATEGORY_CAPTURE, captures);
        ASSERT_EQ(captures.size(), 2u);
        Handle filter = 0;
        ASSERT_EQ(m.door().open(captures[0].link, &filter), STATUS_SUCCESS);
        const KSPROPERTY level{SampleDriver::kVendorSet, SampleDriver::kLevel, KSPROPERTY_TYPE_GET};
        std::vector<std::uint8_t> out(4);
        m.door().ioctl(filter, IOCTL_KS_PROPERTY,
                       {reinterpret_cast<const std::uint8_t*>(&level), sizeof level}, out);
        // Exactly one entry is expected: opening the filter adds none, and the property request
        // adds one.
        EXPECT_EQ(DualChannel::privileged, std::vector<bool>{privileged});
    }
}

TEST(Host, RefusedRemovalKeepsTheCard) {
    Machine m(DualChannel::Options());
    const DevInst card = m.addCard({});
    DualChannel::refuseRemove = STATUS_DEVICE_BUSY;
    EXPECT_EQ(m.host().removeCard(card), STATUS_DEVICE_BUSY);
    EXPECT_EQ(m.host().cardState(card), CardState::Started);
    std::vector<InterfaceInfo> captures;
    m.door().enumerateInterfaces(KSCATEGORY_CAPTURE, captures);
    Handle filter;
    ASSERT_EQ(captures.size(), 2u);
    EXPECT_EQ(m.door().open(captures[0].link, &filter), STATUS_SUCCESS);
    // Cleared while the Machine still exists, so a removal during its destruction is not refused.
    DualChannel::refuseRemove = STATUS_SUCCESS;
}

TEST(Host, SampleDriverAsAModule) {
    HostOptions options = testing::SampleOptions();
    // With no entry function given, the driver has to come from the module file.
    options.driver.entry = nullptr;
    options.driver.module = KS_SAMPLE_MODULE;
    Machine m(options);
    ASSERT_EQ(m.loadStatus(), STATUS_SUCCESS);
    const DevInst card = m.addCard({});
    EXPECT_EQ(m.host().cardState(card), CardState::Started);
    std::vector<InterfaceInfo> captures;
    m.door().enumerateInterfaces(KSCATEGORY_CAPTURE, captures);
    ASSERT_EQ(captures.size(), 1u);
    EXPECT_EQ(captures[0].friendlyName, "Kelm Zq2 Capture");
    Handle filter;
    EXPECT_EQ(m.door().open(captures[0].link, &filter), STATUS_SUCCESS);
}

TEST(Host, OneHostPerProcessAndManifestErrorsNameTheLine) {
    Machine m;
    // The Machine above already holds a host and stays alive to the end of the test.
    EXPECT_THROW(Host{testing::SampleOptions()}, std::runtime_error);
    HostOptions bad = testing::SampleOptions();
    bad.manifest += "frobnicate\n";
    try {
        Host host(bad);
        FAIL();
    } catch (const std::runtime_error& e) {
        // Both faults are present here, a second host and a bad manifest. Expecting the manifest
        // message pins down that the text is parsed before the one-host rule is applied.
        EXPECT_NE(std::string(e.what()).find("manifest line"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace devhost
