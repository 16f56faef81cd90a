#pragma once
// The shared graph runtime ("@platform:dshow"): the filter graph manager, the system clock and the memory
// allocator as platform classes.

#define DSHOW_RUNTIME_EXPORT __attribute__((visibility("default")))

namespace dshow {

// Registers the runtime's classes with COM (also done when the library loads); a program that only creates
// them by class id calls this to link the runtime.
DSHOW_RUNTIME_EXPORT void RegisterRuntimeClasses();
// Live objects of the runtime module (graphs, clocks, allocators, enumerators), for leak checks.
DSHOW_RUNTIME_EXPORT long RuntimeObjectsActive();

}  // namespace dshow
