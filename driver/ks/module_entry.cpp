// The driver as a loadable module: the device host finds it by its entry point.

#include "driver/ks/driver_entry.h"

extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(PDRIVER_OBJECT driver,
                                                                       PUNICODE_STRING registryPath) {
    return zq2avs::DriverEntry(driver, registryPath);
}
