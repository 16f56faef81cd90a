#pragma once
// The driver hosted by the device host on the deterministic kernel, with the installation's own manifest.

#include <fstream>
#include <sstream>
#include <string>

#include "driver/ks/driver_entry.h"
#include "platform/devhost/testing/machine.h"

namespace zq2avs::testing {

inline std::string InstallManifest() {
    std::ifstream file(ZQ2AVS_MANIFEST);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

inline devhost::HostOptions DriverOptions() {
    devhost::HostOptions options;
    options.driver.entry = zq2avs::DriverEntry;
    options.manifest = InstallManifest();
    options.mode = kernel::RunMode::Deterministic;
    return options;
}

}  // namespace zq2avs::testing
