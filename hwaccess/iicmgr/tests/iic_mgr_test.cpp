// The manager object against a recording stand-in of the I2C library.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "hwaccess/iicmgr/iic_mgr.h"
#include "hwaccess/iicmgr/iic_mgr_server.h"
#include "hwaccess/iicmgr/tests/library_double.h"
#include "hwaccess/mgr/framework/qn_registration.h"
#include "hwaccess/mgr/framework/qn_server.h"
#include "hwaccess/mgr/framework/tests/registry_tree.h"
#include "platform/com/testing/environment.h"

namespace iicmgr::testing {
namespace {

// Marks a result the manager did not write, which sets a refused command apart from one that ran
// and reported an outcome.
constexpr HRESULT kUntouched = static_cast<HRESULT>(0x5EEDF00D);
// The name Desc() must produce: vendor, device, subsystem vendor, subsystem device and revision in
// hex, then row instance 2 and sub-index 1.
constexpr char kDeviceMutex[] = "qnIIC_Mutex_RunOneCopy_Global_1c5e_2020_1c5f_2014_03_02_01";

IicDeviceDesc Desc() {
    IicDeviceDesc desc{};
    desc.deviceKey = 3;
    desc.rowIndex = 0;
    desc.rowInstance = 2;
    desc.subIndex = 1;
    // All five ids differ, so two of them swapped in the mutex name would not match kDeviceMutex.
    desc.pciIds = {0x1C5E, 0x1C5F, 0x2020, 0x2014, 3};  // vendor, subsystem vendor, device, subsystem device
    std::strcpy(desc.instanceId, "PCI\\VEN_1C5E&DEV_2020\\1");
    return desc;
}

bool DeviceMutexExists(const char* name = kDeviceMutex) {
    HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, name);
    if (!mutex) {
        return false;
    }
    CloseHandle(mutex);
    return true;
}

// Gives each test a fresh manager over the recording library. Members are built in declaration
// order, so env exists before the double is installed, and it is destroyed after the destructor
// body has released the manager.
class IicManager : public ::testing::Test {
  protected:
    IicManager() : library(LibraryDouble::Install()) {
        qnserver::CQNUnknown* object = nullptr;
        EXPECT_EQ(qnserver::CreateObject<CIICMgr>(nullptr, &object), S_OK);
        // The downcast holds because CreateObject was asked for this very class. The fixture owns
        // the reference; a test that releases it early must set manager to null.
        manager = static_cast<CIICMgr*>(object);
    }
    ~IicManager() override {
        if (manager) {
            manager->Release();
        }
    }

    // Keeps the two outcomes apart: whether the command was delivered, and what the command itself
    // answered.
    struct Answer {
        HRESULT returned;
        HRESULT result;
    };
    Answer Send(int device, unsigned command, NuvraParamBlock* params) {
        HRESULT result = kUntouched;
        const HRESULT returned = manager->DoCommand(device, command, params, &result);
        return {returned, result};
    }
    // Sends the fixture's desc and spec, so a test changes those members first to open another
    // device.
    Answer Open(int device) {
        NuvraParamBlock params{};
        params.p[0] = &desc;
        params.p[1] = &spec;
        return Send(device, IIC_CMD_OPEN, &params);
    }
    Answer Read(int device) {
        NuvraParamBlock params{};
        return Send(device, IIC_CMD_READ, &params);
    }

    com::testing::Environment env;
    LibraryDouble& library;
    CIICMgr* manager = nullptr;
    IicDeviceDesc desc = Desc();
    IicAccessSpec spec{IIC_BACKEND_IOCTL, 0, 0};
};

TEST_F(IicManager, DevicesOutsideTheSlotsAreRefusedWhateverTheCode) {
    for (const int device : {32, -1, 1000}) {
        // 7220 lies one past the last transfer code. It gets the same refusal as the known codes,
        // so the device index is judged before the command.
        for (const unsigned command : {IIC_CMD_OPEN, IIC_CMD_CLOSE, IIC_CMD_READ, 7220u}) {
            SCOPED_TRACE(std::to_string(device) + " " + std::to_string(command));
            NuvraParamBlock params{};
            params.p[0] = &desc;
            params.p[1] = &spec;
            const Answer answer = Send(device, command, &params);
            EXPECT_EQ(answer.returned, E_INVALIDARG);
            EXPECT_EQ(answer.result, kUntouched);
        }
    }
    EXPECT_TRUE(library.Calls().empty());
    // 31 is the last valid index, the counterpart of the refused 32.
    EXPECT_EQ(Open(31).result, S_OK);
    EXPECT_EQ(Read(31).returned, S_OK);
}

TEST_F(IicManager, OpenNamesTheDeviceMutexAndForwardsWithTheLibrarysHandle) {
    const Answer opened = Open(2);
    EXPECT_EQ(opened.returned, S_OK);
    EXPECT_EQ(opened.result, S_OK);
    EXPECT_TRUE(DeviceMutexExists());
    EXPECT_EQ(Read(2).returned, S_OK);
    // Closed slots are refused without reaching the library.
    EXPECT_EQ(Read(5).returned, E_FAIL);
    EXPECT_EQ(Read(5).result, kUntouched);
    // Close reads no slots, so a null block is valid here.
    const Answer closed = Send(2, IIC_CMD_CLOSE, nullptr);
    EXPECT_EQ(closed.returned, S_OK);
    EXPECT_EQ(closed.result, S_OK);
    EXPECT_FALSE(DeviceMutexExists());
    EXPECT_EQ(Read(2).returned, E_FAIL);
    // The open carries the no-handle value and later calls the 0x401 the library handed out. The
    // refused reads of slots 5 and 2 leave no entry.
    EXPECT_EQ(library.Calls(),
              (std::vector<LibraryCall>{
                  {kIicNoHandle, IIC_CMD_OPEN}, {0x401, IIC_CMD_READ}, {0x401, IIC_CMD_CLOSE}}));
}

TEST_F(IicManager, CloseOfASlotNeverOpenedSucceedsWithoutTheLibrary) {
    EXPECT_EQ(Send(4, IIC_CMD_CLOSE, nullptr).result, S_OK);
    EXPECT_TRUE(library.Calls().empty());
}

TEST_F(IicManager, ASecondOpenOfAnOpenSlotFailsAndTheSlotStaysUsable) {
    ASSERT_EQ(Open(2).result, S_OK);
    IicDeviceDesc other = desc;
    // The name would then end in _07_01, which is looked for below to show that the refused open
    // created no mutex.
    other.rowInstance = 7;  // another device: the slot must not take its name
    NuvraParamBlock params{};
    params.p[0] = &other;
    params.p[1] = &spec;
    EXPECT_EQ(Send(2, IIC_CMD_OPEN, &params).result, E_FAIL);
    EXPECT_EQ(Open(2).result, E_FAIL);
    EXPECT_TRUE(DeviceMutexExists());
    EXPECT_FALSE(DeviceMutexExists("qnIIC_Mutex_RunOneCopy_Global_1c5e_2020_1c5f_2014_03_07_01"));
    EXPECT_EQ(Read(2).returned, S_OK);
    // One open entry only: the refusals came from the manager, and the read still uses the first
    // handle.
    EXPECT_EQ(library.Calls(),
              (std::vector<LibraryCall>{{kIicNoHandle, IIC_CMD_OPEN}, {0x401, IIC_CMD_READ}}));
}

// Clears p[0], then p[1], then passes no block at all. The call itself answers S_OK each time,
// since an open reports its failure through the result, and neither mutex nor library is touched.
TEST_F(IicManager, OpenChecksItsSlotsBeforeTakingTheDevice) {
    for (int missing = 0; missing < 2; ++missing) {
        NuvraParamBlock params{};
        params.p[0] = &desc;
        params.p[1] = &spec;
        params.p[missing] = nullptr;
        const Answer answer = Send(2, IIC_CMD_OPEN, &params);
        EXPECT_EQ(answer.returned, S_OK);
        EXPECT_EQ(answer.result, E_POINTER) << missing;
    }
    EXPECT_EQ(Send(2, IIC_CMD_OPEN, nullptr).result, E_POINTER);
    EXPECT_FALSE(DeviceMutexExists());
    EXPECT_TRUE(library.Calls().empty());
}

// The library's error reaches the client unchanged. The device mutex must be dropped on this path,
// or the retry at the end would find the device taken.
TEST_F(IicManager, AFailedLibraryOpenLeavesTheSlotClosedAndTheDeviceFree) {
    library.AnswerOpen(E_ACCESSDENIED);
    EXPECT_EQ(Open(2).result, E_ACCESSDENIED);
    EXPECT_FALSE(DeviceMutexExists());
    EXPECT_EQ(Read(2).returned, E_FAIL);
    library.AnswerOpen(S_OK);
    EXPECT_EQ(Open(2).result, S_OK);
}

// The second manager uses slot 9, so its refusal cannot come from a slot already open. Both run on
// one thread, where waiting on an owned mutex would succeed again; what counts is that the name
// already exists.
TEST_F(IicManager, TheDeviceIsHeldAgainstASecondManager) {
    ASSERT_EQ(Open(2).result, S_OK);
    qnserver::CQNUnknown* object = nullptr;
    ASSERT_EQ(qnserver::CreateObject<CIICMgr>(nullptr, &object), S_OK);
    auto* second = static_cast<CIICMgr*>(object);
    NuvraParamBlock params{};
    params.p[0] = &desc;
    params.p[1] = &spec;
    HRESULT result = kUntouched;
    EXPECT_EQ(second->DoCommand(9, IIC_CMD_OPEN, &params, &result), S_OK);
    EXPECT_EQ(result, E_FAIL);
    // Destroying the refused manager must leave the first one's mutex alone, as its own slot never
    // opened.
    second->Release();
    EXPECT_TRUE(DeviceMutexExists()) << "the refused manager dropped the holder's mutex";
}

TEST_F(IicManager, CloseReportsNotTheLibrarysAnswerAndFreesTheDevice) {
    ASSERT_EQ(Open(2).result, S_OK);
    // Even when the library fails the close, the slot and the mutex are given up; otherwise the
    // device would stay blocked and the reopen below would fail.
    library.AnswerClose(E_FAIL);
    EXPECT_EQ(Send(2, IIC_CMD_CLOSE, nullptr).result, S_OK);
    EXPECT_FALSE(DeviceMutexExists());
    EXPECT_EQ(Open(2).result, S_OK);
}

TEST_F(IicManager, ReleasingTheManagerClosesTheSlotsStillOpen) {
    ASSERT_EQ(Open(2).result, S_OK);
    // A different row instance gives a second mutex name; with the same one, slot 6 would be
    // refused as the same device.
    desc.rowInstance = 4;
    ASSERT_EQ(Open(6).result, S_OK);
    manager->Release();
    // Keeps the fixture's destructor from releasing the destroyed object again.
    manager = nullptr;
    EXPECT_FALSE(DeviceMutexExists());
    EXPECT_FALSE(DeviceMutexExists("qnIIC_Mutex_RunOneCopy_Global_1c5e_2020_1c5f_2014_03_04_01"));
    const auto calls = library.Calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[2].command, IIC_CMD_CLOSE);
    EXPECT_EQ(calls[3].command, IIC_CMD_CLOSE);
}

}  // namespace
}  // namespace iicmgr::testing

namespace iicmgr::testing {
namespace {

// Registers the table row directly and compares whole key trees, so an extra key fails the test as
// surely as a missing one.
TEST(IicManagerServer, ItsRowRegistersTheClassAndBothProgIds) {
    com::testing::Environment env;
    const std::string module = "C:\\Windows\\System32\\qnIICMgr_G1.dll";
    ASSERT_EQ(qnserver::RegisterRow(kFactoryTable[0], module.c_str()), S_OK);
    const std::string key = "CLSID\\{1B3B97BA-EEF4-4277-B713-4EED50206700}";
    using Tree = std::map<std::string, std::string>;
    EXPECT_EQ(qnserver::testing::ClassesTree(key),
              (Tree{
                  {key, "Quenlor IIC Manager (Varen)"},
                  {key + "\\InprocServer32", module},
                  {key + "\\ProgID", "Quenlor.qnIICMgr.1"},
                  {key + "\\VersionIndependentProgID", "Quenlor.qnIICMgr"},
              }));
    // The version-independent name points to the current version. Its GUID key holds the interface
    // id, ending in 701, while CLSID holds the class id, ending in 700.
    EXPECT_EQ(qnserver::testing::ClassesTree("Quenlor.qnIICMgr"),
              (Tree{
                  {"Quenlor.qnIICMgr", "Quenlor IIC Manager (Varen)"},
                  {"Quenlor.qnIICMgr\\CLSID", "{1B3B97BA-EEF4-4277-B713-4EED50206700}"},
                  {"Quenlor.qnIICMgr\\CurVer", "Quenlor.qnIICMgr.1"},
                  {"Quenlor.qnIICMgr\\GUID", "{1B3B97BA-EEF4-4277-B713-4EED50206701}"},
              }));
    // The versioned name has neither CurVer nor GUID, just the class id.
    EXPECT_EQ(qnserver::testing::ClassesTree("Quenlor.qnIICMgr.1"),
              (Tree{
                  {"Quenlor.qnIICMgr.1", "Quenlor IIC Manager (Varen)"},
                  {"Quenlor.qnIICMgr.1\\CLSID", "{1B3B97BA-EEF4-4277-B713-4EED50206700}"},
              }));
}

}  // namespace
}  // namespace iicmgr::testing
