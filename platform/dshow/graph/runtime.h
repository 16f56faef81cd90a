#pragma once
// The shared graph runtime ("@platform:dshow"): the filter graph manager, the system clock and the memory
// allocator as platform classes.

#include "platform/base/status.h"

#define DSHOW_RUNTIME_EXPORT __attribute__((visibility("default")))

namespace dshow {

// Registers the runtime's classes with COM (also done when the library loads); a program that only creates
// them by class id calls this to link the runtime.
DSHOW_RUNTIME_EXPORT void RegisterRuntimeClasses();
// Installs what the system setup puts into the registry: the runtime's classes with their mapper entries
// (FilterData) and the audio renderer devices.
DSHOW_RUNTIME_EXPORT HRESULT InstallMediaGraphSystem();
// Renderers of the runtime render each sample as it arrives (unit tests) or on the clock.
DSHOW_RUNTIME_EXPORT void SetRuntimeRenderTiming(bool immediate);
// Live objects of the runtime module (graphs, clocks, allocators, enumerators), for leak checks.
DSHOW_RUNTIME_EXPORT long RuntimeObjectsActive();

}  // namespace dshow
