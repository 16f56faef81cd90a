#pragma once
// CQNClassFactory: the class object of one row of a server's factory table. Factories do not count as
// live objects of the server.

#include <atomic>

#include "hwaccess/mgr/framework/qn_server.h"

namespace qnserver {

class CQNClassFactory final : public IClassFactory {
  public:
    explicit CQNClassFactory(const CFactoryEntry& entry);
    CQNClassFactory(const CQNClassFactory&) = delete;
    CQNClassFactory& operator=(const CQNClassFactory&) = delete;

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override;
    HRESULT LockServer(BOOL lock) override;

  private:
    ~CQNClassFactory();

    std::atomic<LONG> refs_{1};
    const CFactoryEntry& entry_;
};

}  // namespace qnserver
