#pragma once
// Stand-ins for the system's own filters that the adapter's graphs create by class id, registered under the
// ids of filters/interface/filter_classes.h until the filters themselves exist: the MPEG-2 splitter (the
// platform's MPEG splitter, which offers "Video", "Audio", "LPCM" and "AC3" for the streams it finds and,
// behind an own reader that follows a recording's writer, reads on until the recording has ended) and the
// stream source ("Kelm Output", whose position is the progress through the file). One module of their own
// ("@platform:adapter-standins"), which also registers the own filters that exist (the file reader) from
// their modules.

#include <cstdint>
#include <optional>

#include "platform/base/status.h"

#define STANDINS_EXPORT __attribute__((visibility("default")))

namespace nuvra::testing {

// Links the module into a program that creates its classes only by class id.
STANDINS_EXPORT void RegisterFilterStandIns();
// Writes the class keys and mapper entries, the own filters' through their modules.
STANDINS_EXPORT HRESULT InstallFilterStandIns();
// Every stream source answers this as its position from now on, whatever it delivered (nullopt: its own).
STANDINS_EXPORT void ScriptStreamSourcePosition(std::optional<std::int64_t> position);
// Live objects of the module, for leak checks.
STANDINS_EXPORT long FilterStandInsActive();

}  // namespace nuvra::testing
