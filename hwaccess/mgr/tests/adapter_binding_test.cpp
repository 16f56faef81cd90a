// Open (104), close (105) and forwarding through the test adapter library, on slots a scripted walk makes.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hwaccess/mgr/framework/qn_server.h"
#include "hwaccess/mgr/nuvra_mgr.h"
#include "hwaccess/mgr/tests/adapter/script_server.h"
#include "platform/com/testing/environment.h"
#include "platform/win32/ext.h"
#include "platform/win32/testing/seams.h"

namespace {

using com::ComPtr;
using nuvramgr::DeviceSlots;
using nuvramgr::testing::AdapterScript;
using nuvramgr::testing::kTestAdapterLibrary;
using win32::testing::ModuleFaults;

// Preset in the result before a call. It matches neither S_OK nor E_FAIL, so a DoCommand that
// writes no result fails the comparison instead of passing by luck.
constexpr HRESULT kUntouched = static_cast<HRESULT>(0x5EEDF00D);
// A failure code other than E_FAIL and E_INVALIDARG, which the manager answers on its own, so a
// test can tell that the adapter's answer came through.
constexpr HRESULT kRefused = static_cast<HRESULT>(0x80041234);

// A reference, so `gScript = AdapterScript{}` resets the one script in place and does not make a
// second one.
AdapterScript& gScript = nuvramgr::testing::TheScript();

// One slot the walk makes: its row and place.
struct SlotSpec {
    int rowIndex = 0;
    int rowInstance = 0;
    int subIndex = 0;
    int isSecondary = 0;
};

// The walk runs later, during ENUMERATE, so it holds its own copy of the specs. The position in
// `specs` becomes the device number used in later commands. The walk ignores the table it is
// given.
nuvramgr::DeviceWalk MakeSlots(std::vector<SlotSpec> specs) {
    return [specs](NuvraDeviceTable&, DeviceSlots& slots) {
        for (std::size_t i = 0; i < specs.size(); ++i) {
            NuvraDeviceInfo& info = slots[i].info;
            info.deviceKey = static_cast<int>(i);
            info.rowIndex = specs[i].rowIndex;
            info.rowInstance = specs[i].rowInstance;
            info.subIndex = specs[i].subIndex;
            info.isSecondary = specs[i].isSecondary;
            info.pciIds = {0x1C5E, 0x1C5F, 0x2020, 0x2014, 3};
            // Channel numbers count from one: subIndex 1 gives instanceNumber 2.
            info.instanceNumber = 1 + specs[i].subIndex;
            std::snprintf(info.hardwareId, sizeof info.hardwareId, "PCI\\VEN_1C5E&DEV_2020");
            std::snprintf(info.instanceId, sizeof info.instanceId, "PCI\\VEN_1C5E&DEV_2020\\%zu", i);
            std::snprintf(slots[i].mediaInstanceId, sizeof slots[i].mediaInstanceId, "SW\\MEDIA\\%zu", i);
            // Must follow the assignments above, since the name is built from the fields of
            // `info`.
            nuvramgr::FormatMutexName(info, slots[i].mutexName);
        }
        return nuvramgr::WalkResult{S_OK, static_cast<int>(specs.size()), true};
    };
}

// Spells the name out instead of calling FormatMutexName, so the tests check the format too. (2,
// 1) ends in "_03_02_01". Neither the row index nor isSecondary is part of it.
std::string MutexName(int rowInstance, int subIndex) {
    char name[100];
    std::snprintf(name, sizeof name, "qnNuvraMgr_Mutex_RunOneCopy_Global_1c5e_2020_1c5f_2014_03_%02d_%02d",
                  rowInstance, subIndex);
    return name;
}

// The probe's own handle has to be closed again; left open it would keep the mutex alive and later
// checks would still find it.
bool MutexExists(const std::string& name) {
    HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
    if (!mutex) {
        return false;
    }
    CloseHandle(mutex);
    return true;
}

// GetModuleHandleA adds no reference, so asking does not keep the library loaded.
bool LibraryLoaded() {
    return GetModuleHandleA(kTestAdapterLibrary) != nullptr;
}

// DoCommand answers twice. A command sent to a closed slot fails in `returned`; a refused open
// returns S_OK and puts its failure in `result`.
struct Call {
    HRESULT returned;
    HRESULT result;
};

// Each test gets a fresh script and table, may alter the rows, then calls Start, which creates the
// manager and enumerates. TearDown releases the manager and checks that nothing outlived it.
class AdapterBinding : public ::testing::Test {
  protected:
    void SetUp() override {
        nuvramgr::testing::InstallScript();
        FillTable();
    }
    void FillTable() {
        table = std::make_unique<NuvraDeviceTable>();
        table->rowCount = 2;
        for (NuvraDeviceTableRow& row : table->rows) {
            std::snprintf(row.primaryLibrary, sizeof row.primaryLibrary, "%s", kTestAdapterLibrary);
            // Names a library that cannot be found, so an open that picks the secondary library
            // shows itself by failing.
            std::snprintf(row.secondaryLibrary, sizeof row.secondaryLibrary, "qnMissingAdapter.dll");
            row.hasPrimary = 1;
            row.countByFriendlyName = 1;
            row.queryDriver = 0;
        }
    }
    void TearDown() override {
        // The release comes first, because it closes devices a test left open; the checks below
        // count on that.
        manager.Reset();
        ModuleFaults::Clear();
        EXPECT_FALSE(LibraryLoaded()) << "a released manager leaves no adapter library";
        EXPECT_EQ(qnserver::LiveObjects(), 0);
    }

    void Start(std::vector<SlotSpec> specs) {
        qnserver::CQNUnknown* object = nullptr;
        ASSERT_EQ(qnserver::CreateObject<nuvramgr::CNuvraMgr>(nullptr, &object, MakeSlots(std::move(specs))),
                  S_OK);
        // Attach takes over the reference CreateObject handed out without adding one, so
        // manager.Reset() drops the last one.
        manager = ComPtr<INuvraMgr>::Attach(static_cast<nuvramgr::CNuvraMgr*>(object));
        // Enumeration runs the scripted walk and copies the table, so changes to a row must be
        // made before Start to have an effect.
        ASSERT_EQ(Send(-1, NUVRA_CMD_MGR_ENUMERATE, table.get()).result, S_OK);
    }
    Call Send(int device, unsigned command, void* first = nullptr) {
        NuvraParamBlock params{};
        params.p[0] = first;
        HRESULT result = kUntouched;
        const HRESULT returned = manager->DoCommand(device, command, &params, &result);
        return {returned, result};
    }
    HRESULT Open(int device) { return Send(device, NUVRA_CMD_MGR_OPEN_DEVICE).result; }
    HRESULT Close(int device) { return Send(device, NUVRA_CMD_MGR_CLOSE_DEVICE).result; }
    NuvraDeviceInfo Info(int device) {
        NuvraDeviceInfo info{};
        Send(device, NUVRA_CMD_MGR_GET_DEVICE_INFO, &info);
        return info;
    }

    // Declared first and so destroyed last, after the manager and the table.
    com::testing::Environment env;
    std::unique_ptr<NuvraDeviceTable> table;
    ComPtr<INuvraMgr> manager;
};

TEST_F(AdapterBinding, OpenCreatesForwardsAndCloseDestroys) {
    // Row 1, instance 2 and sub-index 1 differ from the key 0 and from zeroed memory where it
    // matters, so a field left unfilled shows in the block comparison.
    Start({{1, 2, 1, 0}});
    ASSERT_EQ(Open(0), S_OK);
    EXPECT_EQ(Info(0).isOpen, 1);
    EXPECT_TRUE(MutexExists(MutexName(2, 1)));
    EXPECT_TRUE(LibraryLoaded());

    ASSERT_EQ(gScript.calls.size(), 1u);
    const auto& create = gScript.calls[0];
    // No handle exists before the create, so the call carries all ones in its place.
    EXPECT_EQ(create.adapter, 0xFFFFFFFFu);
    EXPECT_EQ(create.command, NUVRA_CMD_CREATE);
    EXPECT_NE(create.handleField, nullptr);
    NuvraCreateBlock expected{};
    // The block is compared byte by byte, padding and the rest of each string field included, so
    // every byte not set below has to be zero.
    std::memset(&expected, 0, sizeof expected);
    expected.deviceKey = 0;
    expected.rowIndex = 1;
    expected.rowInstance = 2;
    expected.subIndex = 1;
    expected.pciIds = {0x1C5E, 0x1C5F, 0x2020, 0x2014, 3};
    std::snprintf(expected.hardwareId, sizeof expected.hardwareId, "PCI\\VEN_1C5E&DEV_2020");
    std::snprintf(expected.instanceId, sizeof expected.instanceId, "PCI\\VEN_1C5E&DEV_2020\\0");
    expected.instanceNumber = 2;
    expected.countByFriendlyName = 1;
    expected.queryDriver = 0;
    std::snprintf(expected.mediaInstanceId, sizeof expected.mediaInstanceId, "SW\\MEDIA\\0");
    ASSERT_EQ(create.createBlock.size(), sizeof expected);
    for (std::size_t i = 0; i < sizeof expected; ++i) {
        EXPECT_EQ(create.createBlock[i], reinterpret_cast<const std::uint8_t*>(&expected)[i]) << "byte " << i;
    }

    // Every other code reaches the library unchanged, with the handle it issued.
    NuvraParamBlock params{};
    int value = 7;
    params.p[0] = &value;
    // One pointer in the first slot and one further back, with p[1] left null: a create uses p[1]
    // for its handle, and a forwarded command must not have it filled.
    params.p[5] = &value;
    gScript.results[NUVRA_CMD_QUERY_SUPPORT] = kRefused;
    HRESULT result = kUntouched;
    // The adapter's refusal arrives in `result` alone; the forwarding itself succeeded, so the
    // return value is S_OK.
    EXPECT_EQ(manager->DoCommand(0, NUVRA_CMD_QUERY_SUPPORT, &params, &result), S_OK);
    EXPECT_EQ(result, kRefused);
    ASSERT_EQ(gScript.calls.size(), 2u);
    EXPECT_EQ(gScript.calls[1].adapter, 0x100u);
    EXPECT_EQ(gScript.calls[1].command, NUVRA_CMD_QUERY_SUPPORT);
    // The same address, so the library gets the caller's own block and can write answers into it.
    EXPECT_EQ(gScript.calls[1].params, &params);
    EXPECT_EQ(params.p[0], &value);
    EXPECT_EQ(params.p[1], nullptr);
    EXPECT_EQ(params.p[5], &value);

    gScript.results[NUVRA_CMD_DESTROY] = kRefused;  // not reported
    EXPECT_EQ(Close(0), S_OK);
    ASSERT_EQ(gScript.calls.size(), 3u);
    EXPECT_EQ(gScript.calls[2].adapter, 0x100u);
    EXPECT_EQ(gScript.calls[2].command, NUVRA_CMD_DESTROY);
    EXPECT_EQ(Info(0).isOpen, 0);
    EXPECT_FALSE(MutexExists(MutexName(2, 1)));
    EXPECT_FALSE(LibraryLoaded());
    // A closed slot reaches nothing.
    EXPECT_EQ(Send(0, NUVRA_CMD_QUERY_SUPPORT).returned, E_FAIL);
    EXPECT_EQ(gScript.calls.size(), 3u);
    EXPECT_EQ(Close(0), E_FAIL) << "nothing loaded any more";

    // Each open loads the library again.
    ASSERT_EQ(Open(0), S_OK);
    EXPECT_EQ(gScript.calls.back().adapter, 0xFFFFFFFFu);
    EXPECT_EQ(Close(0), S_OK);
}

// The secondary library is chosen only when the slot is secondary and its row has a secondary
// function. {1, 0, 1} therefore falls back to the primary and opens.
TEST_F(AdapterBinding, LibraryChoiceFollowsTheRowsFunctions) {
    struct Case {
        int hasPrimary, hasSecondary, isSecondary;
        bool secondaryLibrary;
    };
    const Case cases[] = {
        {1, 0, 0, false}, {1, 1, 0, false}, {1, 1, 1, true}, {0, 1, 1, true}, {1, 0, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.hasPrimary) + std::to_string(c.hasSecondary) +
                     std::to_string(c.isSecondary));
        table->rows[0].hasPrimary = c.hasPrimary;
        table->rows[0].hasSecondary = c.hasSecondary;
        Start({{0, 0, 0, c.isSecondary}});
        EXPECT_EQ(Open(0), c.secondaryLibrary ? E_FAIL : S_OK);
        EXPECT_EQ(Info(0).isOpen, c.secondaryLibrary ? 0 : 1);
        // All cases use the same mutex name, so the manager has to go, closing its device, before
        // the next one opens.
        manager.Reset();
    }
}

TEST_F(AdapterBinding, ExclusiveOpen) {
    // Two functions of one position share a mutex name; a second card of the row has its own.
    Start({{0, 0, 0, 0}, {0, 0, 0, 1}, {0, 1, 0, 0}});
    table->rows[0].hasSecondary = 1;
    ASSERT_EQ(Open(0), S_OK);
    EXPECT_EQ(Open(0), E_FAIL) << "open already";
    EXPECT_EQ(Open(1), E_FAIL) << "the other function of the same position";
    EXPECT_EQ(Open(2), S_OK);
    // Devices 0 and 2 only: the refused opens stopped at the mutex and never reached the library.
    EXPECT_EQ(gScript.Count(NUVRA_CMD_CREATE), 2);
    // The first open stands: its mutex and its adapter.
    EXPECT_EQ(Info(0).isOpen, 1);
    EXPECT_TRUE(MutexExists(MutexName(0, 0)));
    EXPECT_EQ(Send(0, 1001).result, S_OK);

    // Another manager object of the process is kept out as well.
    qnserver::CQNUnknown* object = nullptr;
    ASSERT_EQ(qnserver::CreateObject<nuvramgr::CNuvraMgr>(nullptr, &object, MakeSlots({{0, 0, 0, 0}})), S_OK);
    auto other = ComPtr<INuvraMgr>::Attach(static_cast<nuvramgr::CNuvraMgr*>(object));
    NuvraParamBlock params{};
    params.p[0] = table.get();
    HRESULT result = kUntouched;
    ASSERT_EQ(other->DoCommand(-1, NUVRA_CMD_MGR_ENUMERATE, &params, &result), S_OK);
    params = {};
    // The command was carried out, so the return value is S_OK; the refusal is in `result`.
    EXPECT_EQ(other->DoCommand(0, NUVRA_CMD_MGR_OPEN_DEVICE, &params, &result), S_OK);
    EXPECT_EQ(result, E_FAIL);
    other.Reset();
    // Releasing the manager that was refused must not take away the mutex the first one holds.
    EXPECT_TRUE(MutexExists(MutexName(0, 0)));
}

TEST_F(AdapterBinding, FailedOpensCloseTheMutex) {
    struct Case {
        const char* what;
        std::function<void(NuvraDeviceTableRow&)> prepare;
        HRESULT answer;
        // True only for the refused create, the one case where both the load and the entry lookup
        // succeeded before the failure.
        bool libraryStaysLoaded;
    };
    const Case cases[] = {
        {"empty name", [](NuvraDeviceTableRow& row) { row.primaryLibrary[0] = '\0'; }, E_INVALIDARG, false},
        {"no terminator in the field",
         [](NuvraDeviceTableRow& row) { std::memset(row.primaryLibrary, 'a', sizeof row.primaryLibrary); },
         E_INVALIDARG, false},
        {"library not found",
         [](NuvraDeviceTableRow& row) { std::snprintf(row.primaryLibrary, 260, "qnMissingAdapter.dll"); },
         E_FAIL, false},
        {"library refused by the loader",
         [](NuvraDeviceTableRow&) { ModuleFaults::FailLoad(kTestAdapterLibrary, ERROR_DLL_INIT_FAILED); },
         E_FAIL, false},
        {"no entry",
         [](NuvraDeviceTableRow&) { ModuleFaults::HideExport(kTestAdapterLibrary, "qnNuvra_DoCommand"); },
         E_FAIL, false},
        {"create refused", [](NuvraDeviceTableRow&) { gScript.createResult = kRefused; }, kRefused, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Drops the createResult and the recorded calls of the case before, so the counts below
        // belong to this case.
        gScript = AdapterScript{};
        FillTable();
        // Before Start, which copies the row.
        c.prepare(table->rows[0]);
        Start({{0, 0, 0, 0}});
        EXPECT_EQ(Open(0), c.answer);
        EXPECT_EQ(Info(0).isOpen, 0);
        EXPECT_FALSE(MutexExists(MutexName(0, 0)));
        EXPECT_EQ(LibraryLoaded(), c.libraryStaysLoaded);
        EXPECT_EQ(Send(0, NUVRA_CMD_QUERY_SUPPORT).returned, E_FAIL);
        // A close unloads what a failed open left, without a destroy; with nothing loaded it fails.
        EXPECT_EQ(Close(0), c.libraryStaysLoaded ? S_OK : E_FAIL);
        // No create succeeded, so there is no adapter to destroy.
        EXPECT_EQ(gScript.Count(NUVRA_CMD_DESTROY), 0);
        EXPECT_FALSE(LibraryLoaded());
        ModuleFaults::Clear();
        // The device opens once the cause is gone.
        if (c.libraryStaysLoaded) {
            gScript.createResult = S_OK;
            EXPECT_EQ(Open(0), S_OK);
        }
        manager.Reset();
    }
}

// The script writes a handle even though it refuses. Had the manager kept it, the slot would look
// as if it had an adapter; two creates and a single destroy show that it was dropped.
TEST_F(AdapterBinding, ARefusedCreateLeavesNoHandleBehind) {
    Start({{0, 0, 0, 0}});
    gScript.createResult = kRefused;
    gScript.handleOnFailedCreate = true;
    EXPECT_EQ(Open(0), kRefused);
    gScript.createResult = S_OK;
    ASSERT_EQ(Open(0), S_OK);
    EXPECT_EQ(gScript.Count(NUVRA_CMD_CREATE), 2) << "the second open creates again";
    EXPECT_EQ(Close(0), S_OK);
    EXPECT_EQ(gScript.Count(NUVRA_CMD_DESTROY), 1);
}

TEST_F(AdapterBinding, AMutexThatCannotBeMadeRefusesTheOpen) {
    Start({{0, 0, 0, 0}});
    // Events and mutexes share one namespace, so an event under this name makes creating the mutex
    // fail.
    HANDLE squatter = CreateEventA(nullptr, TRUE, FALSE, MutexName(0, 0).c_str());
    ASSERT_NE(squatter, nullptr);
    EXPECT_EQ(Open(0), E_FAIL);
    // The mutex is taken before the library is loaded, so a failure here leaves nothing to unload.
    EXPECT_EQ(gScript.calls.size(), 0u);
    EXPECT_FALSE(LibraryLoaded());
    CloseHandle(squatter);
    EXPECT_EQ(Open(0), S_OK);
}

TEST_F(AdapterBinding, ALibraryThatCannotBeFreedFailsTheCloseAfterTheDestroy) {
    Start({{0, 0, 0, 0}});
    ASSERT_EQ(Open(0), S_OK);
    ModuleFaults::FailFree(kTestAdapterLibrary);
    // The failure comes from the last step. The destroy has been sent and the mutex closed by
    // then, so the device counts as closed and can be opened again.
    EXPECT_EQ(Close(0), E_FAIL);
    EXPECT_EQ(gScript.Count(NUVRA_CMD_DESTROY), 1);
    EXPECT_EQ(Info(0).isOpen, 0);
    EXPECT_FALSE(MutexExists(MutexName(0, 0)));
    EXPECT_TRUE(LibraryLoaded());
    EXPECT_EQ(Send(0, NUVRA_CMD_QUERY_SUPPORT).returned, E_FAIL);
    ModuleFaults::Clear();
    // The library is still the slot's, without its entry: a close reaches nothing, the next open takes it up.
    EXPECT_EQ(Close(0), E_FAIL);
    ASSERT_EQ(Open(0), S_OK);
    EXPECT_EQ(Close(0), S_OK);
    // One close is enough to unload it, so the open above reused the load left over and did not
    // add a second.
    EXPECT_FALSE(LibraryLoaded());
}

TEST_F(AdapterBinding, RepeatedEnumerationAndReleaseCloseOpenDevices) {
    Start({{0, 0, 0, 0}, {0, 1, 0, 0}});
    ASSERT_EQ(Open(0), S_OK);
    ASSERT_EQ(Open(1), S_OK);
    // Enumerating again rebuilds the slots, so both open devices are destroyed first and their
    // mutexes and library loads given back.
    ASSERT_EQ(Send(-1, NUVRA_CMD_MGR_ENUMERATE, table.get()).result, S_OK);
    EXPECT_EQ(gScript.Count(NUVRA_CMD_DESTROY), 2);
    EXPECT_FALSE(MutexExists(MutexName(0, 0)));
    EXPECT_FALSE(LibraryLoaded());
    EXPECT_EQ(Info(0).isOpen, 0);

    ASSERT_EQ(Open(1), S_OK);
    // Released without a close: the manager sends the third destroy itself.
    manager.Reset();
    EXPECT_EQ(gScript.Count(NUVRA_CMD_DESTROY), 3);
    EXPECT_FALSE(MutexExists(MutexName(1, 0)));
}

TEST_F(AdapterBinding, ATableFreedAfterEnumerationIsNeverRead) {
    Start({{1, 0, 0, 0}});
    table.reset();  // the client breaks the contract; the manager works from its own copy
    // The library name and the row's flags are needed only now, after the client's table is gone.
    ASSERT_EQ(Open(0), S_OK);
    EXPECT_EQ(Send(0, 1001).result, S_OK);
    EXPECT_EQ(Close(0), S_OK);
    EXPECT_EQ(gScript.Count(NUVRA_CMD_CREATE), 1);
}

}  // namespace
