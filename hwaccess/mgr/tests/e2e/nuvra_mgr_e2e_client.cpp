// A client program of the adapter manager over the device host: one row for the capture channels of the
// card maker's cards (counted by capture-filter friendly name, the test adapter library), each device opened,
// a value of its own written to its channel's decoder through the adapter, read back once all have written,
// then closed. One line per step on stdout ("device N: <instance id>" for each device found); exit status 0
// when every step went as expected.

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "hwaccess/mgr/interface/nuvra_mgr.h"
#include "hwaccess/mgr/tests/adapter/test_adapter_script.h"

namespace {

constexpr char kManagerModule[] = "qnNuvraMgr_G1.dll";
// The device mutex of the selectable-crossbar card's first channel, the row's second card.
constexpr char kCrossbarCardMutex[] = "qnNuvraMgr_Mutex_RunOneCopy_Global_1c5e_2020_1c5f_2014_03_01_00";

bool gFailed = false;

void Check(bool ok, const std::string& step) {
    std::printf("%s: %s\n", step.c_str(), ok ? "ok" : "FAILED");
    std::fflush(stdout);
    gFailed = gFailed || !ok;
}

HRESULT Send(INuvraMgr* manager, int device, unsigned command, void* first) {
    NuvraParamBlock params{};
    params.p[0] = first;
    HRESULT result = E_UNEXPECTED;
    const HRESULT returned = manager->DoCommand(device, command, &params, &result);
    return FAILED(returned) ? returned : result;
}

bool MutexExists(const std::string& name) {
    HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
    if (mutex) {
        CloseHandle(mutex);
    }
    return mutex != nullptr;
}

// The device mutex as the manager names it: the five ids in lower-case hex, row instance and sub-index.
std::string DeviceMutex(const NuvraDeviceInfo& info) {
    char name[128];
    const NuvraPciIds& ids = info.pciIds;
    std::snprintf(name, sizeof name, "qnNuvraMgr_Mutex_RunOneCopy_Global_%04x_%04x_%04x_%04x_%02x_%02d_%02d",
                  static_cast<unsigned>(ids.vendorId), static_cast<unsigned>(ids.deviceId),
                  static_cast<unsigned>(ids.subsystemVendorId), static_cast<unsigned>(ids.subsystemDeviceId),
                  static_cast<unsigned>(ids.revision), info.rowInstance, info.subIndex);
    return name;
}

std::uint8_t OwnValue(int device) {
    return static_cast<std::uint8_t>(0x31 + 0x22 * device);
}

void Run(INuvraMgr* manager) {
    auto table = std::make_unique<NuvraDeviceTable>();
    Check(Send(manager, -1, NUVRA_CMD_MGR_INIT_TABLE, table.get()) == S_OK, "101");
    table->rowCount = 1;
    NuvraDeviceTableRow& row = table->rows[0];
    row.pciIdCount = 1;
    row.pciIds[0] = {0x1C5E, -1, -1, -1, -1};
    std::snprintf(row.primaryLibrary, sizeof row.primaryLibrary, "%s",
                  nuvramgr::testing::kTestAdapterLibrary);
    std::snprintf(row.friendlyNames[0], sizeof row.friendlyNames[0], "Kelm Zq2 Capture");
    row.hasPrimary = 1;
    row.countByFriendlyName = 1;
    Check(Send(manager, -1, NUVRA_CMD_MGR_ENUMERATE, table.get()) == S_OK && table->presentCount == 4,
          "102 finds four devices (" + std::to_string(table->presentCount) + ")");
    const int count = table->presentCount;
    std::string numbers;
    std::string mutexes[kNuvraMaxDevices];
    for (int d = 0; d < count; ++d) {
        NuvraDeviceInfo info{};
        Check(Send(manager, d, NUVRA_CMD_MGR_GET_DEVICE_INFO, &info) == S_OK, "103 of " + std::to_string(d));
        std::printf("device %d: %.*s\n", d, static_cast<int>(sizeof info.instanceId), info.instanceId);
        numbers += " " + std::to_string(info.instanceNumber) + "/" + std::to_string(info.rowInstance);
        mutexes[d] = DeviceMutex(info);
    }
    Check(numbers == " 1/0 2/0 1/1 2/1", "channel/card numbers" + numbers);
    for (int d = 0; d < count; ++d) {
        Check(Send(manager, d, NUVRA_CMD_MGR_OPEN_DEVICE, nullptr) == S_OK && MutexExists(mutexes[d]),
              "104 of " + std::to_string(d) + " holds " + mutexes[d]);
    }
    Check(count > 2 && mutexes[2] == kCrossbarCardMutex, "the crossbar card's device mutex");
    Check(GetModuleHandleA(nuvramgr::testing::kTestAdapterLibrary) != nullptr, "adapter library loaded");
    for (int d = 0; d < count; ++d) {
        std::uint8_t value = OwnValue(d);
        Check(Send(manager, d, nuvramgr::testing::kTestWriteBrightness, &value) == S_OK,
              "device " + std::to_string(d) + " writes its decoder");
    }
    for (int d = 0; d < count; ++d) {
        std::uint8_t value = 0;
        Check(
            Send(manager, d, nuvramgr::testing::kTestReadBrightness, &value) == S_OK && value == OwnValue(d),
            "device " + std::to_string(d) + " reads its own value back");
    }
    for (int d = 0; d < count; ++d) {
        Check(Send(manager, d, NUVRA_CMD_MGR_CLOSE_DEVICE, nullptr) == S_OK && !MutexExists(mutexes[d]),
              "105 of " + std::to_string(d) + " leaves no mutex");
    }
    Check(GetModuleHandleA(nuvramgr::testing::kTestAdapterLibrary) == nullptr, "adapter library unloaded");
}

}  // namespace

int main() {
    if (FAILED(CoInitialize(nullptr))) {
        std::printf("CoInitialize failed\n");
        return 1;
    }
    INuvraMgr* manager = nullptr;
    Check(CoCreateInstance(CLSID_NuvraMgr, nullptr, CLSCTX_INPROC_SERVER, IID_INuvraMgr,
                           reinterpret_cast<void**>(&manager)) == S_OK,
          "manager created by class id");
    if (manager) {
        Run(manager);
        Check(manager->Release() == 0, "manager released");
    }
    CoFreeUnusedLibraries();
    Check(GetModuleHandleA(kManagerModule) == nullptr, "manager module unloaded");
    CoUninitialize();
    return gFailed ? 1 : 0;
}
