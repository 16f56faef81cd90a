#pragma once
// com::testing::Environment: a fresh Win32 test system (registry and all) with the platform classes
// installed, and COM initialised on the test's thread for its lifetime. At the end, unused server modules are
// unloaded, and task memory, BSTRs and objects still alive beyond what was alive at the start are reported
// as test failures.

#include <string_view>

#include "platform/win32/testing/system.h"

namespace com::testing {

// Sets a string value under HKEY_CLASSES_ROOT of the test registry ("" names the default value).
bool WriteClassesRootValue(std::wstring_view keyPath, std::wstring_view name, std::wstring_view value);

class Environment {
  public:
    Environment();
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;
    ~Environment();

    win32::testing::System& system() { return system_; }

  private:
    win32::testing::System system_;
    long taskMemory_;
    long bstrs_;
    long objects_;
};

}  // namespace com::testing
