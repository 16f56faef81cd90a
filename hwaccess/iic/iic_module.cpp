// The shared library qnIIC_G1: its one entry, exported by name, and the process attach and detach.

#include "hwaccess/iic/iic_library.h"
#include "platform/win32/windows.h"

#define QN_IIC_EXPORT extern "C" __attribute__((visibility("default")))

QN_IIC_EXPORT BOOL DllMain(HINSTANCE, DWORD reason, void*) {
    if (reason == DLL_PROCESS_ATTACH) {
        qniic::AttachProcess();
    } else if (reason == DLL_PROCESS_DETACH) {
        qniic::DetachProcess();
    }
    return TRUE;
}

QN_IIC_EXPORT HRESULT qnIIC_DoCommand(IicHandle handle, unsigned command, NuvraParamBlock* params) {
    return qniic::DoCommand(handle, command, params);
}
