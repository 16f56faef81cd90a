#pragma once
// The driver hosted as in driver_fixture.h, handed to user-side tests behind a header without the kernel's
// names.

#include <chrono>
#include <memory>

#include "platform/devhost/setupapi/testing/test_host.h"

namespace zq2avs::testing {

std::unique_ptr<devhost::testing::TestHost> DriverHost();

// Gives the card's chip the firmware's streams, so that its pins deliver frames.
void InstallStreams(devhost::testing::TestHost& host, devhost::DevInst card);
// Lets the host's kernel run for `time` of its own clock.
void RunHost(devhost::testing::TestHost& host, std::chrono::milliseconds time);

}  // namespace zq2avs::testing
