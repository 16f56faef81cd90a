// The sample driver loaded as a module by its entry point, as the device host loads a driver.

#include <dlfcn.h>

#include "platform/ks/tests/sample_fixture.h"

namespace ks::testing {
namespace {

TEST(SampleModuleTest, LoadsByItsEntryPointAndServesItsFilter) {
    void* module = dlopen(KS_SAMPLE_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto entry = reinterpret_cast<PDRIVER_INITIALIZE>(dlsym(module, "DriverEntry"));
    ASSERT_NE(entry, nullptr);
    SampleDriver::Reset();
    {
        Harness h(entry);
        ASSERT_EQ(h.StartStatus(), STATUS_SUCCESS);
        PFILE_OBJECT filter = nullptr;
        ASSERT_EQ(h.OpenFilter(SampleDriver::kFilterReference, &filter), STATUS_SUCCESS);
        LONG level = 0;
        EXPECT_EQ(h.Get(filter, SampleDriver::kVendorSet, SampleDriver::kLevel, level), STATUS_SUCCESS);
        EXPECT_EQ(level, SampleDriver::kLevelDefault);
    }
    dlclose(module);
    EXPECT_EQ(kernel::PoolLiveCount(kDeviceTag), 0);
}

}  // namespace
}  // namespace ks::testing
