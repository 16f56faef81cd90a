// A client program of the adapter manager, as the system's programs use it: creates the manager by class id
// and by both ProgIDs, runs 101, 102 and 103, releases it, and checks that the server module is unloaded
// afterwards. One line per step on stdout; exit status 0 when every step went as expected.

#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "hwaccess/mgr/interface/nuvra_mgr.h"

namespace {

const char kModule[] = "qnNuvraMgr_G1.dll";

bool gFailed = false;

void Check(bool ok, const std::string& step) {
    std::printf("%s: %s\n", step.c_str(), ok ? "ok" : "FAILED");
    gFailed = gFailed || !ok;
}

HRESULT Send(INuvraMgr* manager, int device, unsigned command, void* first, HRESULT* result) {
    NuvraParamBlock params{};
    params.p[0] = first;
    return manager->DoCommand(device, command, &params, result);
}

void RunManager(const std::string& how, const CLSID& clsid) {
    INuvraMgr* manager = nullptr;
    Check(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_INuvraMgr,
                           reinterpret_cast<void**>(&manager)) == S_OK &&
              manager,
          how + ": create");
    if (!manager) {
        return;
    }
    Check(GetModuleHandleA(kModule) != nullptr, how + ": module loaded");

    auto table = std::make_unique<NuvraDeviceTable>();
    table->rowCount = 5;
    table->presentCount = 9;
    HRESULT result = E_UNEXPECTED;
    Check(Send(manager, -1, NUVRA_CMD_MGR_INIT_TABLE, table.get(), &result) == S_OK && result == S_OK &&
              table->rowCount == 0 && table->presentCount == 0,
          how + ": 101 zeroes the table");
    table->rowCount = 1;
    std::snprintf(table->rows[0].primaryLibrary, sizeof(table->rows[0].primaryLibrary), "qnNuvra_P4.dll");
    std::snprintf(table->rows[0].friendlyNames[0], sizeof(table->rows[0].friendlyNames[0]),
                  "Kelm Zq2 Capture");
    table->rows[0].pciIdCount = 1;
    table->rows[0].pciIds[0] = {0x1C5E, -1, 0x2020, -1, -1};
    table->rows[0].hasPrimary = 1;
    table->rows[0].countByFriendlyName = 1;
    result = E_UNEXPECTED;
    Check(Send(manager, -1, NUVRA_CMD_MGR_ENUMERATE, table.get(), &result) == S_OK && result == S_OK &&
              table->presentCount == 0,
          how + ": 102 enumerates");
    NuvraDeviceInfo info{};
    result = E_UNEXPECTED;
    Check(Send(manager, 0, NUVRA_CMD_MGR_GET_DEVICE_INFO, &info, &result) == S_OK && result == E_INVALIDARG,
          how + ": 103 refuses a device not present");
    Check(manager->Release() == 0, how + ": released");

    CoFreeUnusedLibraries();
    // Released as a module; its code stays mapped once it enumerated, because the device host's user side it
    // carries registered itself with the process's device-file and device-enumerator services.
    Check(GetModuleHandleA(kModule) == nullptr, how + ": module unloaded");
}

}  // namespace

int main() {
    if (FAILED(CoInitialize(nullptr))) {
        std::printf("CoInitialize failed\n");
        return 1;
    }
    RunManager("class id", CLSID_NuvraMgr);
    const std::pair<const char*, const wchar_t*> progIds[] = {
        {"Quenlor.qnNuvraMgr", L"Quenlor.qnNuvraMgr"}, {"Quenlor.qnNuvraMgr.1", L"Quenlor.qnNuvraMgr.1"}};
    for (const auto& [name, progId] : progIds) {
        CLSID clsid{};
        Check(CLSIDFromProgID(progId, &clsid) == S_OK && clsid == CLSID_NuvraMgr,
              std::string(name) + ": class id");
        RunManager(name, clsid);
    }
    CoUninitialize();
    return gFailed ? 1 : 0;
}
