/*
 * Forwards commands to the I2C library's single entry and looks after the handle they run on.
 * GetEntry has to resolve the entry first; after that an open fills handle_, other commands send
 * it along, and a close clears it.
 */
#include "hwaccess/iicmgr/iic_dll.h"

#include "hwaccess/iicmgr/interface/iic_commands.h"
#include "platform/win32/ext.h"

namespace iicmgr {

HRESULT CIICDll::GetEntry() {
    if (!IsLoaded()) {
        return E_FAIL;
    }
    if (IsEntryReady()) {
        return S_OK;
    }
    entry_ = win32ext::ProcAs<IicDoCommandProc>(GetProcAddress(module(), kIicEntryName));
    SetEntryReady(entry_ != nullptr);
    return entry_ ? S_OK : E_FAIL;
}

HRESULT CIICDll::ResetEntry() {
    entry_ = nullptr;
    SetEntryReady(false);
    return S_OK;
}

HRESULT CIICDll::DoCommand(unsigned command, NuvraParamBlock* params, HRESULT* result) {
    if (!IsLoaded() || !IsEntryReady()) {
        return E_FAIL;
    }
    switch (command) {
        case IIC_CMD_OPEN:
            if (HasHandle()) {
                *result = S_OK;
            } else {
                // The library writes the handle straight into the field, replacing whatever the
                // caller had put in p[2].
                params->p[2] = &handle_;
                *result = entry_(kIicNoHandle, command, params);
                if (FAILED(*result)) {
                    handle_ = 0;  // a refused open leaves no handle to close or to send to
                }
            }
            break;
        case IIC_CMD_CLOSE:
            if (HasHandle()) {
                *result = entry_(handle_, command, params);
                // Dropped whatever the library answered, so a repeated close gives S_OK without
                // calling it again.
                handle_ = 0;
            } else {
                *result = S_OK;
            }
            break;
        default:
            *result = HasHandle() ? entry_(handle_, command, params) : E_FAIL;
            break;
    }
    return S_OK;
}

}  // namespace iicmgr
