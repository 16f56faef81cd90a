#pragma once
// The graph building services of the runtime: intelligent connect, rendering an output pin and a file
// through the mapper's filters, and the source filter of a file. Installed into the filter graph manager
// when the runtime loads.

#include "platform/dshow/dshow.h"

namespace dshow::detail {

void InstallGraphBuildingServices();

}  // namespace dshow::detail
