#pragma once
// The configuration-manager calls user mode walks the device tree with, served by the device host's door.
// DEVINST values are the host's node numbers: stable while the host runs, never reused.

#include "platform/devhost/setupapi/setupapi.h"

using CONFIGRET = DWORD;

inline constexpr CONFIGRET CR_SUCCESS = 0x00;
inline constexpr CONFIGRET CR_INVALID_POINTER = 0x03;
inline constexpr CONFIGRET CR_INVALID_FLAG = 0x04;
inline constexpr CONFIGRET CR_INVALID_DEVNODE = 0x05;
inline constexpr CONFIGRET CR_NO_SUCH_DEVNODE = 0x0D;
inline constexpr CONFIGRET CR_FAILURE = 0x13;
inline constexpr CONFIGRET CR_BUFFER_SMALL = 0x1A;

extern "C" {

// The node's parent; CR_NO_SUCH_DEVNODE for an unknown node or the root. CR_FAILURE when the door fails.
CONFIGRET CM_Get_Parent(PDEVINST parent, DEVINST node, ULONG flags);
// The node's instance id with its terminating zero; CR_BUFFER_SMALL (nothing written) when `length`
// characters do not hold both.
CONFIGRET CM_Get_Device_IDA(DEVINST node, PSTR buffer, ULONG length, ULONG flags);
// The instance id's length without the terminating zero.
CONFIGRET CM_Get_Device_ID_Size(PULONG length, DEVINST node, ULONG flags);

}  // extern "C"

#define CM_Get_Device_ID CM_Get_Device_IDA
