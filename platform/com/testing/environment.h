#pragma once
// com::testing::Environment: COM initialised on the test's thread for its lifetime; at the end, task
// memory, BSTRs and objects still alive beyond what was alive at the start are reported as test failures.

#include <string_view>

namespace com::testing {

// Sets a string value under HKEY_CLASSES_ROOT of the test registry ("" names the default value).
bool WriteClassesRootValue(std::wstring_view keyPath, std::wstring_view name, std::wstring_view value);

class Environment {
  public:
    Environment();
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;
    ~Environment();

  private:
    long taskMemory_;
    long bstrs_;
    long objects_;
};

}  // namespace com::testing
