#pragma once
// For the end-to-end test's child programs: the create block the adapter manager would hand the library for
// an enumerated capture device, found with the manager registered in the test's system.

#include "hwaccess/mgr/interface/nuvra_adapter_entry.h"

namespace nuvra::testing {

bool DescribeDevice(int device, NuvraCreateBlock& block);

}  // namespace nuvra::testing
