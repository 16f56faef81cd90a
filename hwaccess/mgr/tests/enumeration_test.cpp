// Command 102 over the device host's in-process machine (the sample driver's capture filter on each card),
// and the pieces of the walk that need no machine.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hwaccess/devlookup/moniker_names.h"
#include "hwaccess/mgr/device_enumeration.h"
#include "hwaccess/mgr/driver_query.h"
#include "hwaccess/mgr/framework/qn_server.h"
#include "hwaccess/mgr/nuvra_mgr.h"
#include "hwaccess/mgr/tests/adapter/script_server.h"
#include "platform/com/testing/environment.h"
#include "platform/com/testing/failing_factory.h"
#include "platform/devhost/setupapi/testing/test_host.h"
#include "platform/dshow/uuids.h"
#include "platform/win32/ext.h"

namespace {

using com::ComPtr;
using devhost::DevInst;
using devhost::testing::CardIds;
using nuvramgr::MatchRow;
using nuvramgr::ParsePciIds;

// Preset into the result before each command, so a command that writes no answer shows up as this
// value rather than as a success or one of the errors tested for.
constexpr HRESULT kUntouched = static_cast<HRESULT>(0x5EEDF00D);
// CardIds lists vendor, device, subsystem vendor, subsystem device, revision. NuvraPciIds puts the
// subsystem vendor second, so the same card reads in a different order in the expectations below.
constexpr CardIds kDualCx{0x1C5E, 0x2020, 0x1C5E, 0x2020, 0x03};
constexpr CardIds kCrossbarCard{0x1C5E, 0x2020, 0x1C5F, 0x2014, 0x03};
// Device 2010 fails the fixture row's device id of 2020, so this card tests a mismatch.
constexpr CardIds kFirstGeneration{0x1C5E, 0x2010, 0x1C5E, 0x2010, 0x01};
constexpr char kCompanion[] = "Kelm Zq2 Audio Companion";

// Compares raw bytes, wildcards included as plain values, and so relies on the record having no
// padding between its five numbers.
bool operator==(const NuvraPciIds& a, const NuvraPciIds& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Each number follows an underscore. The subsystem part holds the device first and the vendor
// second: SUBSYS_20141C5F gives device 2014 and vendor 1C5F. A number that cannot be read ends the
// parse, and it and the later fields stay 0 while the earlier ones keep their values.
TEST(PciIds, ParseStopsAtTheFirstMissingMarkOrCutNumber) {
    struct Case {
        const char* id;
        NuvraPciIds ids;  // vendor, subsystem vendor, device, subsystem device, revision
    };
    // In the last case the first mark is at index 1, so the search resumes at index 6 and finds
    // the first of the two underscores. The text after it, _202, is no number, so the device stays
    // 0.
    const Case cases[] = {
        {"PCI\\VEN_1C5E&DEV_2020&SUBSYS_20141C5F&REV_03\\4&1A2B&0&00F0", {0x1C5E, 0x1C5F, 0x2020, 0x2014, 3}},
        {"pci\\ven_1c5e&dev_2020&subsys_2014abcd&rev_0a", {0x1C5E, 0xABCD, 0x2020, 0x2014, 0x0A}},
        {"PCI\\VEN_1C5E&DEV_2020\\3&11583659&0&68", {0x1C5E, 0, 0x2020, 0, 0}},  // no subsystem part
        {"PCI\\VEN_1C5E&DEV_2020&SUBSYS_2014", {0x1C5E, 0, 0x2020, 0x2014, 0}},
        {"PCI\\VEN_1C5E&DEV_20G0&SUBSYS_20141C5F&REV_03", {0x1C5E, 0, 0, 0, 0}},
        {"PCI\\VEN_1C5", {0, 0, 0, 0, 0}},
        {"ROOT\\MEDIA\\0000", {0, 0, 0, 0, 0}},
        {"", {0, 0, 0, 0, 0}},
        // The next mark is searched from the fifth character after the last one.
        {"X_1C5E_2020_20141C5F_03", {0x1C5E, 0x1C5F, 0x2020, 0x2014, 3}},
        {"X_1C5E__2020", {0x1C5E, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const NuvraPciIds ids = ParsePciIds(c.id);
        EXPECT_EQ(ids.vendorId, c.ids.vendorId);
        EXPECT_EQ(ids.subsystemVendorId, c.ids.subsystemVendorId);
        EXPECT_EQ(ids.deviceId, c.ids.deviceId);
        EXPECT_EQ(ids.subsystemDeviceId, c.ids.subsystemDeviceId);
        EXPECT_EQ(ids.revision, c.ids.revision);
    }
}

// The table is changed step by step, and each expectation depends on the rows left by the steps
// before it. A field of -1 accepts any value, and a row matches when one of its counted tuples
// does.
TEST(PciIds, RowsMatchInOrderWithWildcards) {
    auto table = std::make_unique<NuvraDeviceTable>();
    const NuvraPciIds card{0x1C5E, 0x1C5F, 0x2020, 0x2014, 3};
    EXPECT_EQ(MatchRow(*table, card), -1) << "no rows";
    table->rowCount = 3;
    table->rows[0].pciIdCount = 0;
    table->rows[0].pciIds[0] = {-1, -1, -1, -1, -1};  // not counted
    table->rows[1].pciIdCount = 8;
    // Tuple 3 has the card's revision and tuple 4 the revision of the second lookup, yet both fail
    // on the subsystem vendor: one equal field is not enough.
    for (int t = 0; t < 7; ++t) {
        table->rows[1].pciIds[t] = {0x1C5E, 0x1C5E, 0x2020, 0x2014, t};  // never subsystem vendor 1C5F
    }
    table->rows[1].pciIds[7] = {0x1C5E, -1, 0x2020, -1, 3};
    table->rows[2].pciIdCount = 1;
    table->rows[2].pciIds[0] = {-1, -1, -1, -1, -1};
    EXPECT_EQ(MatchRow(*table, card), 1) << "the last of eight tuples; the first matching row wins";
    // Revision 4 fails the last tuple of row 1, which wants 3, so the search goes on to the
    // all-wildcard row 2.
    EXPECT_EQ(MatchRow(*table, {0x1C5E, 0x1C5F, 0x2020, 0x2014, 4}), 2);
    table->rows[1].pciIdCount = 7;
    EXPECT_EQ(MatchRow(*table, card), 2) << "tuples past the count do not match";
    table->rowCount = 2;
    EXPECT_EQ(MatchRow(*table, card), -1) << "rows past the count do not match";
    // Counts out of range are read within the table.
    table->rowCount = 1000;
    table->rows[0].pciIdCount = 1000;
    // Row 0's wildcard tuple, ignored while its count was 0, is now counted and wins as the first
    // row.
    EXPECT_EQ(MatchRow(*table, card), 0);
}

// The channel is the two hex digits before the closing brace, high digit times 16 plus low digit.
// A character that is no hex digit counts as 255 and the sum is not cut to a byte: 1g gives 16 +
// 255 = 271, and an absent high digit gives 16 * 255 + 1 = 4081.
TEST(PciIds, ChannelFromTheDisplayNamesEnd) {
    EXPECT_EQ(qndevice::ChannelOfDisplayName(L"@device:pnp:x\\{50AA4604-ABDA-4E3D-A224-B9A3A9820602}"), 2);
    EXPECT_EQ(qndevice::ChannelOfDisplayName(L"x{...-B9A3A98206ff}"), 0xFF);
    EXPECT_EQ(qndevice::ChannelOfDisplayName(L"x{...-B9A3A982061g}"), 16 * 1 + 255);
    EXPECT_EQ(qndevice::ChannelOfDisplayName(L"1}"), 16 * 255 + 1) << "nothing before the name is read";
}

// A manager on the in-process machine with one row of the capture card.
class Enumeration : public ::testing::Test {
  protected:
    // The row accepts vendor 1C5E with device 2020 and leaves subsystem and revision open, so both
    // dual-decoder cards match it. The friendly name differs in case from the other names used
    // here, which the count must ignore.
    void SetUp() override {
        ASSERT_TRUE(host.Loaded());
        script = &nuvramgr::testing::InstallScript();
        table = std::make_unique<NuvraDeviceTable>();
        table->rowCount = 1;
        NuvraDeviceTableRow& row = table->rows[0];
        row.pciIdCount = 1;
        row.pciIds[0] = {0x1C5E, -1, 0x2020, -1, -1};
        std::snprintf(row.primaryLibrary, sizeof row.primaryLibrary, "%s",
                      nuvramgr::testing::kTestAdapterLibrary);
        std::snprintf(row.friendlyNames[0], sizeof row.friendlyNames[0], "kelm zq2 CAPTURE");
        row.hasPrimary = 1;
        row.countByFriendlyName = 1;
    }
    // The manager is itself a live object, so it has to be released before the count is read.
    void TearDown() override {
        manager.Reset();
        EXPECT_EQ(qnserver::LiveObjects(), 0);
    }
    // Creates the manager on the first call and keeps it, so a repeated call in one test is a
    // second pass over the same manager and the same table. The counters in the rows carry over
    // unless the test resets them.
    HRESULT Enumerate() {
        if (!manager) {
            qnserver::CQNUnknown* object = nullptr;
            EXPECT_EQ(qnserver::CreateObject<nuvramgr::CNuvraMgr>(nullptr, &object), S_OK);
            // Attach takes over the reference CreateObject handed out; adding another would leave
            // a live object for TearDown to report.
            manager = ComPtr<INuvraMgr>::Attach(static_cast<nuvramgr::CNuvraMgr*>(object));
        }
        return Send(-1, NUVRA_CMD_MGR_ENUMERATE, table.get());
    }
    // Fits the manager's own commands, which return S_OK even when they fail and put their answer
    // in the result. Callers therefore see just that answer.
    HRESULT Send(int device, unsigned command, void* first = nullptr) {
        NuvraParamBlock params{};
        params.p[0] = first;
        HRESULT result = kUntouched;
        EXPECT_EQ(manager->DoCommand(device, command, &params, &result), S_OK);
        return result;
    }
    NuvraDeviceInfo Info(int device) {
        NuvraDeviceInfo info{};
        EXPECT_EQ(Send(device, NUVRA_CMD_MGR_GET_DEVICE_INFO, &info), S_OK);
        return info;
    }
    // An unknown card gives an empty node, so comparisons against it fail and hardwareIds.at(0)
    // throws instead of matching by accident.
    devhost::NodeInfo Node(DevInst card) {
        for (const devhost::NodeInfo& node : host.Nodes()) {
            if (node.devInst == card) {
                return node;
            }
        }
        return {};
    }

    // Members are destroyed from the bottom up, so the manager goes before the COM environment,
    // and that before the host.
    devhost::testing::TestHost host;
    com::testing::Environment env;
    nuvramgr::testing::AdapterScript* script = nullptr;
    std::unique_ptr<NuvraDeviceTable> table;
    ComPtr<INuvraMgr> manager;
};

TEST_F(Enumeration, CardsOfOneRowCountInOrder) {
    const DevInst other = host.AddCard(kFirstGeneration);  // served by the driver, accepted by no row
    const DevInst first = host.AddCard(kDualCx);
    const DevInst second = host.AddCard(kCrossbarCard);
    ASSERT_TRUE(other && first && second);
    EXPECT_EQ(Enumerate(), S_OK);
    // Three cards are present but the first-generation one matches no row, so it takes neither a
    // slot nor a rowInstance, although it was added first.
    ASSERT_EQ(table->presentCount, 2);
    EXPECT_EQ(table->rows[0].instanceCounter, 2);
    EXPECT_EQ(table->rows[0].instanceTotal, 2);

    const std::pair<DevInst, NuvraPciIds> expected[] = {{first, {0x1C5E, 0x1C5E, 0x2020, 0x2020, 3}},
                                                        {second, {0x1C5E, 0x1C5F, 0x2020, 0x2014, 3}}};
    for (int slot = 0; slot < 2; ++slot) {
        SCOPED_TRACE(slot);
        const NuvraDeviceInfo info = Info(slot);
        const devhost::NodeInfo node = Node(expected[slot].first);
        EXPECT_EQ(info.deviceKey, slot);
        EXPECT_EQ(info.rowIndex, 0);
        EXPECT_EQ(info.rowInstance, slot);
        EXPECT_EQ(info.subIndex, 0);
        EXPECT_TRUE(info.pciIds == expected[slot].second);
        EXPECT_EQ(info.instanceId, node.instanceId);
        EXPECT_EQ(info.hardwareId, node.hardwareIds.at(0));
        EXPECT_EQ(info.instanceNumber, 1) << "the sample filter's reference GUID ends in 01";
        EXPECT_EQ(info.isSecondary, 0);
        EXPECT_EQ(info.isOpen, 0);
    }

    // The crossbar card's mutex, while it is open.
    ASSERT_EQ(Send(1, NUVRA_CMD_MGR_OPEN_DEVICE), S_OK);
    // The name spells the card's ids in lower-case hex, in the order vendor, device, subsystem
    // vendor, subsystem device, revision. OpenMutexA never creates a mutex, so a handle proves
    // that the open device holds one of this name.
    HANDLE mutex =
        OpenMutexA(SYNCHRONIZE, FALSE, "qnNuvraMgr_Mutex_RunOneCopy_Global_1c5e_2020_1c5f_2014_03_01_00");
    ASSERT_NE(mutex, nullptr);
    // The test's own handle would otherwise keep the mutex alive after the device is closed.
    CloseHandle(mutex);
    NuvraCreateBlock create{};
    // The script records the block as bytes; checking the length first keeps the copy below within
    // them.
    ASSERT_EQ(script->calls.at(0).createBlock.size(), sizeof create);
    std::memcpy(&create, script->calls[0].createBlock.data(), sizeof create);
    EXPECT_EQ(create.instanceId, Node(second).instanceId);
    EXPECT_EQ(create.countByFriendlyName, 1);
    EXPECT_EQ(Send(1, NUVRA_CMD_MGR_CLOSE_DEVICE), S_OK);

    // A second 102 without 101 goes on counting in the caller's rows.
    EXPECT_EQ(Enumerate(), S_OK);
    // The counter enters this pass at 2, so the cards get rowInstance 2 and 3 and it ends at 4.
    // The slots themselves are filled again from 0.
    EXPECT_EQ(table->rows[0].instanceCounter, 4);
    EXPECT_EQ(Info(1).rowInstance, 3);
}

TEST_F(Enumeration, SlotsStopAtTheLimit) {
    // Two functions per card: sixteen cards fill the 32 slots; the seventeenth is matched but gets none.
    NuvraDeviceTableRow& row = table->rows[0];
    // Each card now takes two neighbouring slots, the primary function on the even one and the
    // secondary on the odd one.
    row.hasSecondary = 1;
    row.countByFriendlyName = 0;
    for (int card = 0; card < 17; ++card) {
        ASSERT_NE(host.AddCard(kDualCx), 0u);
    }
    EXPECT_EQ(Enumerate(), S_OK);
    EXPECT_EQ(table->presentCount, 32);
    // The counter goes up for each matching card, the total just for cards that got slots. Card 17
    // raises the first and not the second.
    EXPECT_EQ(row.instanceCounter, 17);
    EXPECT_EQ(row.instanceTotal, 16);
    const NuvraDeviceInfo last = Info(31);
    // Slot 31 belongs to card 31 / 2 = 15, counted from 0, and is its second function.
    EXPECT_EQ(last.rowInstance, 15);
    EXPECT_EQ(last.isSecondary, 1);
    EXPECT_EQ(last.instanceNumber, 0) << "not counted";
    EXPECT_EQ(Info(30).isSecondary, 0);
    EXPECT_EQ(Send(31, NUVRA_CMD_MGR_OPEN_DEVICE), E_INVALIDARG) << "the row names no secondary library";
    // Both functions of a position share the mutex.
    std::snprintf(row.secondaryLibrary, sizeof row.secondaryLibrary, "%s",
                  nuvramgr::testing::kTestAdapterLibrary);
    ASSERT_EQ(Enumerate(), S_OK);
    // Slots 30 and 31 are the two functions of card 15, so the second open is refused while the
    // first is held. Slot 29 belongs to card 14 and opens. Both open slots are left for the
    // manager's release in TearDown.
    ASSERT_EQ(Send(30, NUVRA_CMD_MGR_OPEN_DEVICE), S_OK);
    EXPECT_EQ(Send(31, NUVRA_CMD_MGR_OPEN_DEVICE), E_FAIL);
    EXPECT_EQ(Send(29, NUVRA_CMD_MGR_OPEN_DEVICE), S_OK);
}

TEST_F(Enumeration, ARowWithoutFiltersOrWithOnlyASecondaryFunction) {
    host.AddCard(kDualCx);
    NuvraDeviceTableRow& row = table->rows[0];
    std::snprintf(row.friendlyNames[0], sizeof row.friendlyNames[0], "Kelm Zq2 Capture Encoder");
    EXPECT_EQ(Enumerate(), S_OK);
    EXPECT_EQ(table->presentCount, 0) << "no filter of that name";
    // The card matched the row, so it is counted, but a name with no filters gives it no position
    // and therefore no slot.
    EXPECT_EQ(row.instanceCounter, 1);
    EXPECT_EQ(row.instanceTotal, 0);

    // Without the primary function the secondary name counts, and every slot is secondary.
    row.hasPrimary = 0;
    row.hasSecondary = 1;
    // The friendly name still matches nothing, so the slot found below can come only from this
    // name. It is shorter than the name in SetUp that finds the same filter, so part of the
    // filter's name is enough.
    std::snprintf(row.secondaryCaptureName, sizeof row.secondaryCaptureName, "Kelm Zq2");
    EXPECT_EQ(Enumerate(), S_OK);
    ASSERT_EQ(table->presentCount, 1);
    EXPECT_EQ(Info(0).isSecondary, 1);
    EXPECT_EQ(Info(0).instanceNumber, 1);
}

// The answer an outside capture driver gives to the instance-number query.
class InstanceNumberSession final : public win32ext::DeviceSession {
  public:
    // The string is borrowed and must outlive the session.
    explicit InstanceNumberSession(std::u16string* seen) : seen_(seen) {}
    DWORD IoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                    DWORD* returned) override {
        // The query works in place on one buffer of 1004 bytes: zero-terminated UTF-16 text at the
        // start and a 32-bit number at offset 1000, which fills the last four bytes.
        if (code != nuvramgr::kInstanceNumberIoctl || inSize != 1004 || outSize != 1004 || in != out) {
            return ERROR_INVALID_PARAMETER;
        }
        const auto* text = static_cast<const char16_t*>(in);
        *seen_ = std::u16string(text);
        const std::int32_t number = 7;
        std::memcpy(static_cast<std::uint8_t*>(out) + 1000, &number, sizeof number);
        *returned = outSize;
        return ERROR_SUCCESS;
    }

  private:
    std::u16string* seen_;
};

TEST_F(Enumeration, CompanionDevicesAndTheDriversInstanceNumber) {
    const DevInst plain = host.AddCard(kDualCx);
    const DevInst withCompanion = host.AddCard(kCrossbarCard, {kCompanion});
    ASSERT_TRUE(plain && withCompanion);
    NuvraDeviceTableRow& row = table->rows[0];
    // Counting by friendly name stays on, yet the plain card ends with 0 and not the filter's 1:
    // with this flag the number comes from the driver's answer, and a refused query leaves 0.
    row.queryDriver = 1;
    std::snprintf(row.friendlyNames[3], sizeof row.friendlyNames[3], "KELM ZQ2 AUDIO COMPANION");

    // The second card's capture file answers the query; the door itself refuses the code.
    std::string link;
    for (const devhost::InterfaceInfo& i : host.Interfaces(AM_KSCATEGORY_CAPTURE)) {
        if (i.devInst == withCompanion) {
            link = i.link;
        }
    }
    ASSERT_FALSE(link.empty());
    std::u16string seen;
    win32ext::RegisterDeviceBackend(link, [&seen](const std::string&, DWORD, DWORD, DWORD*) {
        return std::make_unique<InstanceNumberSession>(&seen);
    });
    EXPECT_EQ(Enumerate(), S_OK);
    // The backend refers to the local string, so it is removed before the next ASSERT can leave
    // the test. The query has been made by then, as it belongs to the enumeration.
    win32ext::UnregisterDeviceBackend(link);

    ASSERT_EQ(table->presentCount, 2);
    EXPECT_EQ(Info(0).instanceNumber, 0);
    EXPECT_EQ(Info(1).instanceNumber, 7);
    const std::string pdo = Node(withCompanion).pdoName;
    // The query names the card by its physical device object. Widening char by char is right for
    // plain ASCII names.
    EXPECT_EQ(seen, std::u16string(pdo.begin(), pdo.end()));

    std::string companionId;
    for (const devhost::NodeInfo& node : host.Nodes()) {
        if (node.parent == withCompanion) {
            companionId = node.instanceId;
        }
    }
    ASSERT_FALSE(companionId.empty());
    // Slot 1 is opened first, so call 0 in the script belongs to the card with the companion and
    // call 1 to the plain one.
    ASSERT_EQ(Send(1, NUVRA_CMD_MGR_OPEN_DEVICE), S_OK);
    ASSERT_EQ(Send(0, NUVRA_CMD_MGR_OPEN_DEVICE), S_OK);
    NuvraCreateBlock created[2]{};
    for (int i = 0; i < 2; ++i) {
        std::memcpy(&created[i], script->calls.at(i).createBlock.data(), sizeof created[i]);
    }
    EXPECT_EQ(created[0].mediaInstanceId, companionId);
    EXPECT_EQ(created[0].queryDriver, 1);
    EXPECT_EQ(created[0].instanceNumber, 7);
    EXPECT_STREQ(created[1].mediaInstanceId, "");
}

TEST_F(Enumeration, SetFailures) {
    host.AddCard(kDualCx);
    // No capture set: nothing changes.
    table->presentCount = 77;
    // The argument is the number of listings that still succeed before one fails; 0 fails the very
    // first.
    host.FailEnumeration(0);
    EXPECT_EQ(Enumerate(), E_FAIL);
    EXPECT_EQ(table->presentCount, 77);
    EXPECT_EQ(table->rows[0].instanceCounter, 0);
    NuvraDeviceInfo before{};
    // The answer is E_FAIL, as for a manager never enumerated, and not the E_INVALIDARG of a bad
    // index.
    EXPECT_EQ(Send(0, NUVRA_CMD_MGR_GET_DEVICE_INFO, &before), E_FAIL);

    // No media set (after the capture set's two listings): the slots are counted, the manager is not usable.
    table->rows[0].queryDriver = 1;
    table->rows[0].countByFriendlyName = 0;
    host.FailEnumeration(2);
    EXPECT_EQ(Enumerate(), E_FAIL);
    // The count reaches the caller's table although the pass failed, so a present count above 0
    // does not prove that the slots can be used.
    EXPECT_EQ(table->presentCount, 1);
    EXPECT_EQ(Send(0, NUVRA_CMD_MGR_GET_DEVICE_INFO, &before), E_FAIL);
    EXPECT_EQ(Send(0, NUVRA_CMD_MGR_OPEN_DEVICE), E_FAIL);
    EXPECT_TRUE(script->calls.empty());

    // The failure was used up by the pass before. That pass had counted the card as rowInstance 0,
    // so this one gives it 1.
    EXPECT_EQ(Enumerate(), S_OK);
    EXPECT_EQ(Info(0).rowInstance, 1) << "the pass without a capture set counted nothing";
}

TEST_F(Enumeration, AFailedCountGivesOnePositionAndIsTheAnswer) {
    host.AddCard(kDualCx);
    host.AddCard(kDualCx);
    // While this object lives, creating the system device enumerator fails, so filters cannot be
    // counted. Unlike a count that finds none, which gives no slot, a failed count still gives
    // each card one.
    com::testing::FailingFactory failing(CLSID_SystemDeviceEnum, E_OUTOFMEMORY);
    ASSERT_EQ(failing.registration(), S_OK);
    EXPECT_EQ(Enumerate(), E_OUTOFMEMORY);
    ASSERT_EQ(table->presentCount, 2);
    EXPECT_EQ(Info(1).instanceNumber, 0);
    EXPECT_EQ(table->rows[0].instanceTotal, 2);
    EXPECT_EQ(Send(1, NUVRA_CMD_MGR_OPEN_DEVICE), S_OK) << "the manager is enumerated";
}

}  // namespace
