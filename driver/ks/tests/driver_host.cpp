#include "driver/ks/tests/driver_host.h"

#include "driver/ks/tests/driver_fixture.h"
#include "hardware/streams/firmware_streams.h"

namespace zq2avs::testing {

std::unique_ptr<devhost::testing::TestHost> DriverHost() {
    return std::make_unique<devhost::testing::TestHost>(
        std::make_unique<devhost::testing::Machine>(DriverOptions()));
}

void InstallStreams(devhost::testing::TestHost& host, devhost::DevInst card) {
    host.machine().host().card(card)->Chip().Install<hardware::FirmwareStreams>(
        hardware::FirmwareStreamsConfig{});
}

void RunHost(devhost::testing::TestHost& host, std::chrono::milliseconds time) {
    host.machine().host().runUntil([] { return false; }, time);
}

}  // namespace zq2avs::testing
