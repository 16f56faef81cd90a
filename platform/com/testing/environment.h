#pragma once
// com::testing::Environment: COM initialised on the test's thread for its lifetime; at the end, task
// memory, BSTRs and objects still alive beyond what was alive at the start are reported as test failures.

namespace com::testing {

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
