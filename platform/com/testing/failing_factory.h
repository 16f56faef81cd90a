#pragma once
// FailingFactory(clsid, hr): registers, for its lifetime, a class object whose every creation answers hr.

#include "platform/com/objbase.h"

namespace com::testing {

class FailingFactory {
  public:
    FailingFactory(const CLSID& clsid, HRESULT hr);
    FailingFactory(const FailingFactory&) = delete;
    FailingFactory& operator=(const FailingFactory&) = delete;
    ~FailingFactory();

    HRESULT registration() const { return registration_; }

  private:
    DWORD cookie_ = 0;
    HRESULT registration_;
};

}  // namespace com::testing
