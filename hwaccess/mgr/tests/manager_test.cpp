/*
 * Drives the manager's commands without hardware, by giving it a walk that fills the device slots
 * itself. MakeManager builds a manager around such a walk, Enumerate makes it clear its slots and
 * run the walk, and later commands are answered from what the walk left. Each command reports
 * twice: the return value says whether the call was accepted, and the separate result carries the
 * answer. Presets in the result and around the records reveal a write that should not have
 * happened. Managers must be released by the end of each test, as the fixture then expects no live
 * objects.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hwaccess/mgr/framework/qn_server.h"
#include "hwaccess/mgr/nuvra_mgr.h"
#include "hwaccess/mgr/nuvra_mgr_server.h"
#include "platform/com/testing/environment.h"

namespace {

using com::ComPtr;
using nuvramgr::DeviceSlots;

constexpr HRESULT kUntouched = static_cast<HRESULT>(0x5EEDF00D);
// Not zero, so that zeroing by a command can be told from memory it never touched.
constexpr std::uint8_t kFill = 0xA5;
constexpr std::size_t kCanary = 64;

// A record of T between two canary runs, every byte preset to kFill.
template <typename T>
class Guarded {
  public:
    // The buffer is 64 + sizeof(T) + 64 bytes, with the record at offset 64.
    Guarded() : bytes_(sizeof(T) + 2 * kCanary, kFill) {}
    // No constructor of T runs; the record is just the preset bytes, so T has to be plain data. An
    // offset of 64 keeps the alignment of the buffer's start for ordinary types.
    T* get() { return reinterpret_cast<T*>(bytes_.data() + kCanary); }
    bool CanariesIntact() const { return Filled(0, kCanary) && Filled(kCanary + sizeof(T), kCanary); }
    // Covers the record as well as both canary runs, for commands that must write nothing at all.
    bool Untouched() const { return Filled(0, bytes_.size()); }
    bool BodyIsZero() const {
        for (std::size_t i = kCanary; i < kCanary + sizeof(T); ++i) {
            if (bytes_[i] != 0) {
                return false;
            }
        }
        return true;
    }

  private:
    bool Filled(std::size_t from, std::size_t count) const {
        for (std::size_t i = from; i < from + count; ++i) {
            if (bytes_[i] != kFill) {
                return false;
            }
        }
        return true;
    }
    std::vector<std::uint8_t> bytes_;
};

// A walk that finds `count` devices with recognisable descriptions.
nuvramgr::DeviceWalk FindDevices(int count, int* walks = nullptr) {
    // The count is copied but the counter is held by pointer, so the caller's int must outlive the
    // manager. Nothing checks the count against the number of slots.
    return [count, walks](NuvraDeviceTable&, DeviceSlots& slots) {
        for (const auto& slot : slots) {
            EXPECT_EQ(slot.info.deviceKey, 0) << "a walk starts on cleared slots";
            // The key alone would not reveal an old slot 0, whose key is 0 in any case; the
            // instance id does.
            EXPECT_EQ(slot.info.instanceId[0], '\0');
        }
        for (int i = 0; i < count; ++i) {
            slots[i].info.deviceKey = i;
            // Offset by 10 so that it cannot be mistaken for the key: slot 1 has key 1 and
            // rowInstance 11.
            slots[i].info.rowInstance = 10 + i;
            std::snprintf(slots[i].info.instanceId, sizeof(slots[i].info.instanceId), "PCI\\DEVICE\\%d", i);
        }
        if (walks) {
            ++*walks;
        }
        // With these values the manager goes on to serve the slots; the failing walk further down
        // returns E_FAIL, -1 and false instead.
        return nuvramgr::WalkResult{S_OK, count, true};
    };
}

ComPtr<INuvraMgr> MakeManager(nuvramgr::DeviceWalk walk) {
    qnserver::CQNUnknown* object = nullptr;
    EXPECT_EQ(qnserver::CreateObject<nuvramgr::CNuvraMgr>(nullptr, &object, std::move(walk)), S_OK);
    // Attach adopts the reference from CreateObject, so the returned pointer is the sole owner.
    return ComPtr<INuvraMgr>::Attach(static_cast<nuvramgr::CNuvraMgr*>(object));
}

// Keeps both reports apart, since a test must tell a refused call from an accepted one that
// failed.
struct Call {
    HRESULT returned;
    HRESULT result;
};

Call Send(INuvraMgr* manager, int device, unsigned command, void* first) {
    NuvraParamBlock params{};
    params.p[0] = first;
    HRESULT result = kUntouched;
    const HRESULT returned = manager->DoCommand(device, command, &params, &result);
    return {returned, result};
}

// The table has no rows and ends with this call. The walks used here ignore it, so the slots alone
// serve the commands that follow.
Call Enumerate(INuvraMgr* manager) {
    NuvraDeviceTable table{};
    return Send(manager, -1, NUVRA_CMD_MGR_ENUMERATE, &table);
}

class ManagerTest : public ::testing::Test {
  protected:
    // Runs after the test body's locals are gone, so managers held there have been released by
    // now.
    void TearDown() override { EXPECT_EQ(qnserver::LiveObjects(), 0); }
    com::testing::Environment env;
};

TEST_F(ManagerTest, InitTableZeroesTheWholeTableAndNothingAround) {
    auto manager = MakeManager(nuvramgr::FindNoDevices);
    Guarded<NuvraDeviceTable> table;
    // Needs neither a device nor an earlier enumeration, hence the index -1 on a new manager.
    const Call call = Send(manager.get(), -1, NUVRA_CMD_MGR_INIT_TABLE, table.get());
    EXPECT_EQ(call.returned, S_OK);
    EXPECT_EQ(call.result, S_OK);
    EXPECT_TRUE(table.BodyIsZero()) << "rows, rowCount and presentCount";
    EXPECT_TRUE(table.CanariesIntact());
}

enum class State { kFresh, kNoDevices, kTwoDevices };

struct CommandCase {
    State state;
    unsigned command;
    int device;
    HRESULT returned;
    HRESULT result;  // kUntouched: the call was refused and wrote nothing
};

// The manager's own commands are accepted and fail through the result. Commands meant for a
// device's library are refused through the return value and leave the result alone. In both groups
// the state is checked before the index: 1001 on device -1 gives E_FAIL when fresh and
// E_INVALIDARG once enumerated.
TEST_F(ManagerTest, CommandsOverDeviceIndexAndState) {
    const CommandCase cases[] = {
        {State::kFresh, NUVRA_CMD_MGR_GET_DEVICE_INFO, 0, S_OK, E_FAIL},
        {State::kFresh, NUVRA_CMD_MGR_OPEN_DEVICE, 0, S_OK, E_FAIL},
        {State::kFresh, NUVRA_CMD_MGR_CLOSE_DEVICE, 0, S_OK, E_FAIL},
        {State::kFresh, NUVRA_CMD_QUERY_SUPPORT, 0, E_FAIL, kUntouched},
        {State::kFresh, 1001, -1, E_FAIL, kUntouched},
        {State::kNoDevices, NUVRA_CMD_MGR_GET_DEVICE_INFO, 0, S_OK, E_INVALIDARG},
        {State::kNoDevices, NUVRA_CMD_MGR_OPEN_DEVICE, 0, S_OK, E_INVALIDARG},
        {State::kNoDevices, NUVRA_CMD_MGR_CLOSE_DEVICE, 0, S_OK, E_INVALIDARG},
        {State::kNoDevices, NUVRA_CMD_QUERY_SUPPORT, 0, E_INVALIDARG, kUntouched},
        {State::kNoDevices, 1001, -1, E_INVALIDARG, kUntouched},
        {State::kTwoDevices, NUVRA_CMD_MGR_GET_DEVICE_INFO, 2, S_OK, E_INVALIDARG},
        {State::kTwoDevices, NUVRA_CMD_MGR_GET_DEVICE_INFO, -1, S_OK, E_INVALIDARG},
        {State::kTwoDevices, NUVRA_CMD_MGR_OPEN_DEVICE, 2, S_OK, E_INVALIDARG},
        {State::kTwoDevices, NUVRA_CMD_MGR_CLOSE_DEVICE, -1, S_OK, E_INVALIDARG},
        {State::kTwoDevices, NUVRA_CMD_MGR_CLOSE_DEVICE, 1, S_OK, E_FAIL},     // never opened
        {State::kTwoDevices, NUVRA_CMD_QUERY_SUPPORT, 1, E_FAIL, kUntouched},  // closed: library not called
        {State::kTwoDevices, NUVRA_CMD_QUERY_SUPPORT, 2, E_INVALIDARG, kUntouched},
        {State::kTwoDevices, NUVRA_CMD_QUERY_SUPPORT, -1, E_INVALIDARG, kUntouched},
        {State::kTwoDevices, NUVRA_CMD_CREATE, 0, E_FAIL, kUntouched},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE("state " + std::to_string(static_cast<int>(c.state)) + ", command " +
                     std::to_string(c.command) + ", device " + std::to_string(c.device));
        // A new manager per case, so no state leaks from one row to the next. A fresh one gets a
        // walk too, but it is never run.
        auto manager = MakeManager(FindDevices(c.state == State::kTwoDevices ? 2 : 0));
        if (c.state != State::kFresh) {
            ASSERT_EQ(Enumerate(manager.get()).result, S_OK);
        }
        // The block's first slot points at a guarded record that a refused command must leave alone.
        Guarded<NuvraDeviceTable> block;
        const Call call = Send(manager.get(), c.device, c.command, block.get());
        EXPECT_EQ(call.returned, c.returned);
        EXPECT_EQ(call.result, c.result);
        EXPECT_TRUE(block.Untouched());
    }
}

TEST_F(ManagerTest, GetDeviceInfoCopiesTheSlotsRecord) {
    auto manager = MakeManager(FindDevices(2));
    ASSERT_EQ(Enumerate(manager.get()).result, S_OK);
    Guarded<NuvraDeviceInfo> info;
    const Call call = Send(manager.get(), 1, NUVRA_CMD_MGR_GET_DEVICE_INFO, info.get());
    EXPECT_EQ(call.returned, S_OK);
    EXPECT_EQ(call.result, S_OK);
    EXPECT_EQ(info.get()->deviceKey, 1);
    EXPECT_EQ(info.get()->rowInstance, 11);
    EXPECT_STREQ(info.get()->instanceId, "PCI\\DEVICE\\1");
    // The string ends long before this byte. A copy that stopped with it would leave the preset A5
    // here, whereas the cleared slot supplies 0.
    EXPECT_EQ(info.get()->instanceId[199], '\0') << "all 448 bytes copied";
    EXPECT_TRUE(info.CanariesIntact());
}

TEST_F(ManagerTest, EnumerationWritesThePresentCountAndStartsAgainOnRepeat) {
    int walks = 0;
    auto manager = MakeManager(FindDevices(2, &walks));
    NuvraDeviceTable table{};
    // A value no walk here produces, so the 2 below must have been written by the command.
    table.presentCount = 77;
    EXPECT_EQ(Send(manager.get(), -1, NUVRA_CMD_MGR_ENUMERATE, &table).result, S_OK);
    EXPECT_EQ(table.presentCount, 2);
    // The repeat discards every slot first (the walk checks it starts on cleared slots).
    EXPECT_EQ(Send(manager.get(), -1, NUVRA_CMD_MGR_ENUMERATE, &table).result, S_OK);
    EXPECT_EQ(walks, 2);

    auto empty = MakeManager(nuvramgr::FindNoDevices);
    NuvraDeviceTable zeroRows{};
    EXPECT_EQ(Send(empty.get(), -1, NUVRA_CMD_MGR_ENUMERATE, &zeroRows).result, S_OK);
    EXPECT_EQ(zeroRows.presentCount, 0);
    NuvraDeviceInfo info{};
    // Finding nothing still counts as enumerated: the index is out of range, which is E_INVALIDARG
    // and not E_FAIL.
    EXPECT_EQ(Send(empty.get(), 0, NUVRA_CMD_MGR_GET_DEVICE_INFO, &info).result, E_INVALIDARG);
}

TEST_F(ManagerTest, FailedWalkLeavesTheManagerNotEnumerated) {
    auto manager = MakeManager([](NuvraDeviceTable&, DeviceSlots& slots) {
        // The walk touches a slot before it fails, to show that a partly filled slot is not served
        // afterwards.
        slots[0].info.deviceKey = 0;
        return nuvramgr::WalkResult{E_FAIL, -1, false};
    });
    EXPECT_EQ(Enumerate(manager.get()).result, E_FAIL);
    NuvraDeviceInfo info{};
    EXPECT_EQ(Send(manager.get(), 0, NUVRA_CMD_MGR_GET_DEVICE_INFO, &info).result, E_FAIL);
}

TEST_F(ManagerTest, MissingBlocksAndResultPointers) {
    auto manager = MakeManager(FindDevices(1));
    ASSERT_EQ(Enumerate(manager.get()).result, S_OK);
    for (unsigned command :
         {NUVRA_CMD_MGR_INIT_TABLE, NUVRA_CMD_MGR_ENUMERATE, NUVRA_CMD_MGR_GET_DEVICE_INFO}) {
        SCOPED_TRACE(command);
        HRESULT result = kUntouched;
        // First no block at all, then a block whose first pointer is null. Both are accepted calls
        // that answer E_POINTER, although the device index is valid.
        EXPECT_EQ(manager->DoCommand(0, command, nullptr, &result), S_OK);
        EXPECT_EQ(result, E_POINTER);
        NuvraParamBlock empty{};
        result = kUntouched;
        EXPECT_EQ(manager->DoCommand(0, command, &empty, &result), S_OK);
        EXPECT_EQ(result, E_POINTER);
    }
    // The enumeration above still stands: the null 102 discarded nothing.
    NuvraDeviceInfo info{};
    EXPECT_EQ(Send(manager.get(), 0, NUVRA_CMD_MGR_GET_DEVICE_INFO, &info).result, S_OK);

    NuvraParamBlock params{};
    for (unsigned command : {101u, 102u, 103u, 104u, 105u, 106u, 5101u}) {
        SCOPED_TRACE(command);
        // With nowhere to put an answer the return value has to carry the error, for the manager's
        // own commands and the others alike.
        EXPECT_EQ(manager->DoCommand(0, command, &params, nullptr), E_POINTER);
    }
}

TEST_F(ManagerTest, ConstructionInitialisesComAndDestructionUndoesIt) {
    // Read after the fixture's environment exists, so the difference is the manager's own share.
    // COM initialisation is counted per thread, so the release has to happen on this one.
    const int before = com::ThreadInitCount();
    auto manager = MakeManager(nuvramgr::FindNoDevices);
    EXPECT_EQ(com::ThreadInitCount(), before + 1);
    manager.Reset();
    EXPECT_EQ(com::ThreadInitCount(), before);
}

// An aggregating object that counts what reaches it.
class Outer final : public IUnknown {
  public:
    // Answers IUnknown itself, as COM identity requires of an aggregate, and passes other
    // interfaces to the inner object.
    HRESULT QueryInterface(REFIID iid, void** object) override {
        ++queries;
        if (iid == IID_IUnknown) {
            *object = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return inner->QueryInterface(iid, object);
    }
    // Both counts only rise and nothing is deleted, as the object lives on the test's stack. The
    // values returned are tallies and not a reference count.
    ULONG AddRef() override { return ++addRefs; }
    ULONG Release() override { return ++releases; }

    IUnknown* inner = nullptr;
    int queries = 0, addRefs = 0, releases = 0;
};

TEST_F(ManagerTest, AggregatedManagerReachesTheOuterObject) {
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(qnserver::ServerGetClassObject(nuvramgr::kFactoryTable, CLSID_NuvraMgr, IID_IClassFactory,
                                             factory.ReceiveVoid()),
              S_OK);
    Outer outer;
    void* refused = nullptr;
    // An aggregating caller may ask for IUnknown alone, because it needs the inner object's own,
    // non-delegating one.
    EXPECT_EQ(factory->CreateInstance(&outer, IID_INuvraMgr, &refused), CLASS_E_NOAGGREGATION);
    ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)), S_OK);

    INuvraMgr* manager = nullptr;
    // Asked on the inner pointer, so the outer object sees no query, only the AddRef for the
    // interface handed out.
    ASSERT_EQ(outer.inner->QueryInterface(IID_INuvraMgr, reinterpret_cast<void**>(&manager)), S_OK);
    IUnknown* identity = nullptr;
    // Asked through the manager's interface, the query goes to the outer object, which makes the
    // single query and the second AddRef counted below.
    EXPECT_EQ(manager->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
    manager->AddRef();
    manager->Release();
    EXPECT_EQ(outer.queries, 1);
    EXPECT_EQ(outer.addRefs, 3);  // the interface handed out, the identity, the explicit AddRef
    EXPECT_EQ(outer.releases, 1);

    NuvraDeviceTable table{};
    EXPECT_EQ(Send(manager, -1, NUVRA_CMD_MGR_ENUMERATE, &table).returned, S_OK);
    // The inner pointer holds the one real reference, so this destroys the manager, and the raw
    // interface pointer must not be used after it.
    EXPECT_EQ(outer.inner->Release(), 0u);
}

}  // namespace
