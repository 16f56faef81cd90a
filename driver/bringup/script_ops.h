#pragma once
// Read-modify-write helpers: every update reads the register just before writing it.

#include "driver/bringup/boot_script_host.h"

namespace bringup {

inline void SetBits(BootScriptHost& host, ULONG offset, ULONG bits) {
    host.WriteRegister(offset, host.ReadRegister(offset) | bits);
}

inline void ClearBits(BootScriptHost& host, ULONG offset, ULONG bits) {
    host.WriteRegister(offset, host.ReadRegister(offset) & ~bits);
}

// new value = (v & keep) | value
inline void UpdateMasked(BootScriptHost& host, ULONG offset, ULONG keep, ULONG value) {
    host.WriteRegister(offset, (host.ReadRegister(offset) & keep) | value);
}

}  // namespace bringup
