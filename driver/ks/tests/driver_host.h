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
// Acknowledged I2C writes the card's decoder of `channel` saw since the last call (which forgets them).
std::size_t TakeDecoderWrites(devhost::testing::TestHost& host, devhost::DevInst card, int channel);
// The proc-amp range of control `id` (0 brightness .. 4 sharpness) that the card's decoder module gives;
// false when it has none.
bool DecoderProcAmpRange(devhost::testing::TestHost& host, devhost::DevInst card, int id, long* minimum,
                         long* maximum, long* step);
// Lets the host's kernel run for `time` of its own clock.
void RunHost(devhost::testing::TestHost& host, std::chrono::milliseconds time);

}  // namespace zq2avs::testing
