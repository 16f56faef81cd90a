#pragma once
// The driver hosted in the test process on the deterministic kernel, behind a header without the kernel's
// names: a card's power state set as the power manager would.

#include <memory>

#include "platform/devhost/setupapi/testing/test_host.h"

namespace qniic::testing {

std::unique_ptr<devhost::testing::TestHost> HostWithDriver();
// 0 for D0, 3 for D3; true when the host accepted it.
bool SetCardPower(devhost::testing::TestHost& host, devhost::DevInst card, int deviceState);

}  // namespace qniic::testing
