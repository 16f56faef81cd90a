#pragma once
// CIICDll: the I2C library of one device slot, its entry and the I2C handle it issued (0 when none).

#include "hwaccess/dllloader/dll_loader.h"
#include "hwaccess/iicmgr/interface/iic_entry.h"

namespace iicmgr {

class CIICDll final : public qnloader::CDllLoader {
  public:
    ~CIICDll() override = default;

    HRESULT GetEntry() override;
    HRESULT ResetEntry() override;

    // E_FAIL (result untouched) when the library is not loaded or its entry not resolved, else S_OK with the
    // command's outcome in *result. Open asks for a handle only when none is held (p[2] is pointed at the
    // handle field); close reaches the library only with a handle and drops it; any other code without a
    // handle: E_FAIL.
    HRESULT DoCommand(unsigned command, NuvraParamBlock* params, HRESULT* result);

    bool HasHandle() const { return handle_ != 0; }

  private:
    IicDoCommandProc* entry_ = nullptr;
    IicHandle handle_ = 0;
};

}  // namespace iicmgr
