#include "driver/ks/tests/driver_host.h"

#include "driver/ks/tests/driver_fixture.h"

namespace zq2avs::testing {

std::unique_ptr<devhost::testing::TestHost> DriverHost() {
    return std::make_unique<devhost::testing::TestHost>(
        std::make_unique<devhost::testing::Machine>(DriverOptions()));
}

}  // namespace zq2avs::testing
