#include "platform/com/testing/environment.h"

#include <gtest/gtest.h>

#include "platform/com/objbase.h"

namespace com::testing {

Environment::Environment()
    : taskMemory_(LiveTaskMemoryBlocks()), bstrs_(LiveBstrCount()), objects_(LiveObjectCount()) {
    EXPECT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
}

Environment::~Environment() {
    CoFreeUnusedLibraries();
    CoUninitialize();
    EXPECT_EQ(LiveTaskMemoryBlocks(), taskMemory_) << "task memory blocks leaked";
    EXPECT_EQ(LiveBstrCount(), bstrs_) << "BSTRs leaked";
    EXPECT_EQ(LiveObjectCount(), objects_) << "COM objects leaked";
}

}  // namespace com::testing
