/*
 * Resolves the library's single exported entry and sends commands through it, keeping the handle
 * the library issued. The entry must be resolved before a command can be delivered, and create
 * must succeed before other codes reach the library.
 */
#include "hwaccess/mgr/nuvra_dll.h"

#include "hwaccess/mgr/interface/nuvra_commands.h"
#include "platform/win32/ext.h"

namespace nuvramgr {

HRESULT CNuvraDll::GetEntry() {
    if (!IsLoaded()) {
        return E_FAIL;
    }
    if (IsEntryReady()) {
        return S_OK;
    }
    entry_ = win32ext::ProcAs<NuvraDoCommandProc>(GetProcAddress(module(), kNuvraEntryName));
    SetEntryReady(entry_ != nullptr);
    return entry_ ? S_OK : E_FAIL;
}

HRESULT CNuvraDll::ResetEntry() {
    entry_ = nullptr;
    SetEntryReady(false);
    return S_OK;
}

HRESULT CNuvraDll::DoCommand(unsigned command, NuvraParamBlock* params, HRESULT* result) {
    if (!IsLoaded() || !IsEntryReady()) {
        return E_FAIL;
    }
    switch (command) {
        case NUVRA_CMD_CREATE:
            if (HasAdapter()) {
                *result = S_OK;
            } else {
                // Replaces whatever the caller had in p[1], so the library writes the new handle
                // straight into this object.
                params->p[1] = &adapter_;
                *result = entry_(kNuvraNoAdapter, command, params);
                if (FAILED(*result)) {
                    adapter_ = 0;  // a refused create leaves no adapter to destroy or to forward to
                }
            }
            break;
        case NUVRA_CMD_DESTROY:
            if (HasAdapter()) {
                *result = entry_(adapter_, command, params);
                // The handle is dropped whatever the library answered, so a repeated destroy gets
                // S_OK without a call.
                adapter_ = 0;
            } else {
                *result = S_OK;
            }
            break;
        default:
            *result = HasAdapter() ? entry_(adapter_, command, params) : E_FAIL;
            break;
    }
    return S_OK;
}

}  // namespace nuvramgr
