// The capture interface path of one device in a device information set.
#pragma once

#include <optional>
#include <string>

#include "platform/devhost/setupapi/setupapi.h"

namespace qndevice {

// The path of the device's first capture-category interface, or nothing when it has none.
std::optional<std::string> FirstCaptureInterfacePath(HDEVINFO set, SP_DEVINFO_DATA& device);

}  // namespace qndevice
