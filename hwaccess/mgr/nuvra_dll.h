#pragma once
// CNuvraDll: one TV-adapter library of a device slot, its entry and the adapter handle it issued.

#include "hwaccess/dllloader/dll_loader.h"
#include "hwaccess/mgr/interface/nuvra_adapter_entry.h"

namespace nuvramgr {

class CNuvraDll final : public qnloader::CDllLoader {
  public:
    ~CNuvraDll() override = default;

    HRESULT GetEntry() override;
    HRESULT ResetEntry() override;

    // E_FAIL (result untouched) when the library is not loaded or its entry not resolved, else S_OK with the
    // command's outcome in *result. Create asks for a handle only when none is held; destroy reaches the
    // library only with a handle and drops it; any other code without a handle: E_FAIL.
    HRESULT DoCommand(unsigned command, NuvraParamBlock* params, HRESULT* result);

    bool HasAdapter() const { return adapter_ != 0; }

  private:
    NuvraDoCommandProc* entry_ = nullptr;
    NuvraHandle adapter_ = 0;
};

}  // namespace nuvramgr
