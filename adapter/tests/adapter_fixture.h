#pragma once
// A machine for the adapter library as its clients reach it: the driver hosted on cards of chosen boards, the
// platform classes and the kernel-streaming proxy registered, the adapter manager's server registered and
// created, one table row for this card (library "qnNuvra_P4", counted by capture-filter friendly name, the
// primary function present) enumerated, and an I2C manager: the real server when the test registers it, else
// the fake of fake_iic_manager.h. Send(device, code, slots...) sends a command on a zeroed block; the
// recording callback keeps every event; each card's bus log shows what its board chips saw.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "adapter/adapter_handles.h"
#include "adapter/command_entry.h"
#include "adapter/interface/nuvra_adapter_commands.h"
#include "adapter/interface/nuvra_adapter_records.h"
#include "adapter/tests/adapter_machine.h"
#include "adapter/tests/fake_iic_manager.h"
#include "hwaccess/mgr/interface/nuvra_adapter_entry.h"
#include "hwaccess/mgr/interface/nuvra_mgr.h"
#include "platform/com/registration.h"
#include "platform/com/testing/environment.h"
#include "platform/devhost/ksproxy/module.h"
#include "platform/devhost/setupapi/user_side.h"

namespace nuvra::testing {

// Keeps every event the adapter reports.
class RecordingCallback final : public INuvraCallback {
  public:
    struct Event {
        int deviceKey;
        int code;
        int state;
        void* detail;
    };
    HRESULT OnEvent(int deviceKey, int code, NuvraEventData* data) override {
        std::lock_guard lock(mutex_);
        events_.push_back({deviceKey, code, data ? data->state : -1, data ? data->detail : nullptr});
        return S_OK;
    }
    std::vector<Event> Events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

  private:
    std::mutex mutex_;
    std::vector<Event> events_;
};

class AdapterFixture : public ::testing::Test {
  protected:
    static constexpr HRESULT kUntouched = static_cast<HRESULT>(0x5EEDF00D);

    // The cards on the host and the manager over them; nothing opened yet.
    void Start(const std::vector<Board>& boards,
               devhost::testing::HostMode mode = devhost::testing::HostMode::Deterministic,
               bool audioImage = false) {
        ksproxy::RegisterProxyClasses();
        host = DriverHost(mode);
        ASSERT_TRUE(host->Loaded());
        for (Board board : boards) {
            const devhost::DevInst card = AddBoard(*host, board, audioImage);
            ASSERT_NE(card, 0u);
            cards.push_back(card);
            buses.push_back(WatchBus(*host, card));
        }
        devhost::InstallUserSide();
        ASSERT_EQ(com::CallServerRegistration(Wide(NUVRA_MGR_MODULE), com::ServerRegistration::kRegister),
                  S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_NuvraMgr, nullptr, CLSCTX_INPROC_SERVER, IID_INuvraMgr,
                                   manager.ReceiveVoid()),
                  S_OK);
        table = std::make_unique<NuvraDeviceTable>();
        ASSERT_EQ(Manager(-1, NUVRA_CMD_MGR_INIT_TABLE, table.get()), S_OK);
        table->rowCount = 1;
        NuvraDeviceTableRow& row = table->rows[0];
        row.pciIdCount = 1;
        row.pciIds[0] = {0x1C5E, -1, -1, -1, -1};
        std::snprintf(row.primaryLibrary, sizeof row.primaryLibrary, "qnNuvra_P4");
        std::snprintf(row.friendlyNames[0], sizeof row.friendlyNames[0], "Kelm Zq2 Capture");
        row.hasPrimary = 1;
        row.countByFriendlyName = 1;
        ASSERT_EQ(Manager(-1, NUVRA_CMD_MGR_ENUMERATE, table.get()), S_OK);
    }
    void TearDown() override {
        if (manager) {
            for (int d = 0; table && d < table->presentCount; ++d) {
                Manager(d, NUVRA_CMD_MGR_CLOSE_DEVICE, nullptr);
            }
            manager.Reset();
        }
        // The cards go first: their GPIO blocks call the bus watchers until then.
        host.reset();
        buses.clear();
    }

    HRESULT Manager(int device, unsigned code, void* first) {
        NuvraParamBlock p{};
        p.p[0] = first;
        HRESULT result = kUntouched;
        const HRESULT call = manager->DoCommand(device, code, &p, &result);
        return FAILED(call) ? call : result;
    }
    HRESULT Open(int device) { return Manager(device, NUVRA_CMD_MGR_OPEN_DEVICE, nullptr); }
    HRESULT Close(int device) { return Manager(device, NUVRA_CMD_MGR_CLOSE_DEVICE, nullptr); }
    NuvraDeviceInfo Info(int device) {
        NuvraDeviceInfo info{};
        EXPECT_EQ(Manager(device, NUVRA_CMD_MGR_GET_DEVICE_INFO, &info), S_OK);
        return info;
    }
    // The create block of the device as the manager fills it from the device's description.
    NuvraCreateBlock CreateBlock(int device, bool countByFriendlyName = true) {
        const NuvraDeviceInfo info = Info(device);
        NuvraCreateBlock block{};
        block.deviceKey = info.deviceKey;
        block.pciIds = info.pciIds;
        std::memcpy(block.hardwareId, info.hardwareId, sizeof block.hardwareId);
        std::memcpy(block.instanceId, info.instanceId, sizeof block.instanceId);
        block.instanceNumber = info.instanceNumber;
        block.countByFriendlyName = countByFriendlyName ? 1 : 0;
        return block;
    }
    // A command on a zeroed block with the given slots; the adapter's answer.
    template <class... Slots>
    HRESULT Send(int device, unsigned code, Slots*... slots) {
        NuvraParamBlock p{};
        int i = 0;
        ((p.p[i++] = const_cast<void*>(static_cast<const void*>(slots))), ...);
        HRESULT result = kUntouched;
        const HRESULT call = manager->DoCommand(device, code, &p, &result);
        return FAILED(call) ? call : result;
    }
    CardBus& Bus(std::size_t card) { return *buses.at(card); }

    static std::wstring Wide(const char* text) { return std::wstring(text, text + std::strlen(text)); }

    com::testing::Environment env;
    FakeIicBus fakeBus;
    std::unique_ptr<devhost::testing::TestHost> host;
    std::vector<devhost::DevInst> cards;
    std::vector<std::unique_ptr<CardBus>> buses;
    com::ComPtr<INuvraMgr> manager;
    std::unique_ptr<NuvraDeviceTable> table;
    RecordingCallback callback;
};

// The machine with the real I2C manager server registered (its I2C library found by the module search), and
// adapters of this test program made as the manager makes them, for the card-level operations no command of
// their own reaches yet.
class CardAccessFixture : public AdapterFixture {
  protected:
    void SetUp() override {
        setenv("VEMBA_MODULE_PATH", QN_IIC_MODULE_DIR, 1);
        ASSERT_EQ(com::CallServerRegistration(Wide(IIC_MGR_MODULE), com::ServerRegistration::kRegister),
                  S_OK);
    }
    void TearDown() override {
        for (NuvraHandle id : adapters) {
            NuvraParamBlock p{};
            EXPECT_EQ(DoCommand(id, NUVRA_CMD_DESTROY, &p), S_OK);
        }
        adapters.clear();
        EXPECT_EQ(AdapterHandles::Instance().LiveCount(), 0);
        AdapterFixture::TearDown();
    }
    // An adapter for enumerated device `d`, made from the device's description as the manager makes its
    // create block.
    NuvraHandle StaticAdapter(int d) {
        const NuvraDeviceInfo info = Info(d);
        NuvraCreateBlock block{};
        std::memcpy(&block, &info, offsetof(NuvraCreateBlock, reserved));
        block.countByFriendlyName = 1;
        NuvraHandle id = 0;
        NuvraParamBlock p{};
        p.p[0] = &block;
        p.p[1] = &id;
        EXPECT_EQ(DoCommand(kNuvraNoAdapter, NUVRA_CMD_CREATE, &p), S_OK);
        adapters.push_back(id);
        return id;
    }
    CIICLock& Access(NuvraHandle id) {
        AdapterHandles::Hold hold = AdapterHandles::Instance().Enter(id);
        return *hold.get()->Owners().iicAccess;
    }
    HRESULT TunerStatus(NuvraHandle id, std::uint8_t* status) {
        NuvraParamBlock p{};
        p.p[0] = status;
        return DoCommand(id, NUVRA_CMD_GET_TUNER_STATUS, &p);
    }

    std::vector<NuvraHandle> adapters;
};

}  // namespace nuvra::testing
