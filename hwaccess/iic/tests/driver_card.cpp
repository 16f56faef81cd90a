/*
 * Starts the driver host and sets a card's power state for tests, turning a plain int into the
 * kernel's enum so that callers need no kernel headers.
 */
#include "hwaccess/iic/tests/driver_card.h"

#include "driver/ks/tests/driver_host.h"
#include "platform/devhost/host.h"
#include "platform/devhost/testing/machine.h"

namespace qniic::testing {

std::unique_ptr<devhost::testing::TestHost> HostWithDriver() {
    return zq2avs::testing::DriverHost();
}

bool SetCardPower(devhost::testing::TestHost& host, devhost::DevInst card, int deviceState) {
    // Only 3 selects D3; any other number, 1 and 2 included, asks for D0.
    const DEVICE_POWER_STATE state = deviceState == 3 ? PowerDeviceD3 : PowerDeviceD0;
    return host.machine().host().setDevicePower(card, state) == STATUS_SUCCESS;
}

}  // namespace qniic::testing
