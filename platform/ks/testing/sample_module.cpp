// The sample driver as a loadable module: the host finds it by its entry point.

#include "platform/ks/testing/sample_driver.h"

extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(PDRIVER_OBJECT driver,
                                                                       PUNICODE_STRING registryPath) {
    return ks::testing::SampleDriver::DriverEntry(driver, registryPath);
}
