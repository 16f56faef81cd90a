/*
 * Brackets a test with two readings of the live-object counters. The first is taken before the
 * platform classes are installed, so whatever installation leaves alive counts as well.
 */
#include "platform/com/testing/environment.h"

#include <gtest/gtest.h>

#include "platform/com/objbase.h"
#include "platform/com/platform_glue.h"

namespace com::testing {

bool WriteClassesRootValue(std::wstring_view keyPath, std::wstring_view name, std::wstring_view value) {
    return detail::WriteClassesRootValue(keyPath, name, value);
}

Environment::Environment()
    : system_(win32::testing::System::ClockKind::Real),
      taskMemory_(LiveTaskMemoryBlocks()),
      bstrs_(LiveBstrCount()),
      objects_(LiveObjectCount()) {
    EXPECT_EQ(InstallPlatformClasses(), S_OK);
    EXPECT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
}

Environment::~Environment() {
    // Unloading comes first, while COM is still initialised, and both calls precede the counts so
    // that what they release is not reported.
    CoFreeUnusedLibraries();
    CoUninitialize();
    EXPECT_EQ(LiveTaskMemoryBlocks(), taskMemory_) << "task memory blocks leaked";
    EXPECT_EQ(LiveBstrCount(), bstrs_) << "BSTRs leaked";
    EXPECT_EQ(LiveObjectCount(), objects_) << "COM objects leaked";
}

}  // namespace com::testing
