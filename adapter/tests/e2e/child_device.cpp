/*
 * Builds the create block for one capture device by driving the registered manager through its
 * command call. The order is fixed: initialise the table, enumerate with one row filled in by
 * hand, then query the device, and a failed command skips the ones after it. The info answer is
 * cut down to the block's leading bytes.
 */
#include "adapter/tests/e2e/child_device.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "hwaccess/mgr/interface/nuvra_mgr.h"

namespace nuvra::testing {
namespace {

HRESULT Manager(INuvraMgr* manager, int device, unsigned command, void* first) {
    NuvraParamBlock params{};
    params.p[0] = first;
    HRESULT result = E_UNEXPECTED;
    const HRESULT returned = manager->DoCommand(device, command, &params, &result);
    // A failed call outranks the command's own result, which starts as E_UNEXPECTED so that an
    // unwritten one counts as failure.
    return FAILED(returned) ? returned : result;
}

}  // namespace

bool DescribeDevice(int device, NuvraCreateBlock& block) {
    INuvraMgr* manager = nullptr;
    if (FAILED(CoCreateInstance(CLSID_NuvraMgr, nullptr, CLSCTX_INPROC_SERVER, IID_INuvraMgr,
                                reinterpret_cast<void**>(&manager)))) {
        return false;
    }
    auto table = std::make_unique<NuvraDeviceTable>();
    bool ok = Manager(manager, -1, NUVRA_CMD_MGR_INIT_TABLE, table.get()) == S_OK;
    table->rowCount = 1;
    NuvraDeviceTableRow& row = table->rows[0];
    row.pciIdCount = 1;
    row.pciIds[0] = {0x1C5E, -1, -1, -1, -1};
    std::snprintf(row.primaryLibrary, sizeof row.primaryLibrary, "qnNuvra_P4");
    std::snprintf(row.friendlyNames[0], sizeof row.friendlyNames[0], "Kelm Zq2 Capture");
    row.hasPrimary = 1;
    row.countByFriendlyName = 1;
    NuvraDeviceInfo info{};
    ok = ok && Manager(manager, -1, NUVRA_CMD_MGR_ENUMERATE, table.get()) == S_OK &&
         Manager(manager, device, NUVRA_CMD_MGR_GET_DEVICE_INFO, &info) == S_OK;
    manager->Release();
    // Overwritten even when ok is false, so only the return value tells whether a device was
    // described.
    block = NuvraCreateBlock{};
    std::memcpy(&block, &info, offsetof(NuvraCreateBlock, reserved));
    block.countByFriendlyName = 1;
    return ok;
}

}  // namespace nuvra::testing
