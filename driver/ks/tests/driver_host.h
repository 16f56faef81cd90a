#pragma once
// The driver hosted as in driver_fixture.h, handed to user-side tests behind a header without the kernel's
// names.

#include <memory>

#include "platform/devhost/setupapi/testing/test_host.h"

namespace zq2avs::testing {

std::unique_ptr<devhost::testing::TestHost> DriverHost();

}  // namespace zq2avs::testing
