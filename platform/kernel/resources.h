#pragma once
// Hardware resources of a device as the plug-and-play manager hands them over at start: a full list of
// per-bus lists of partial descriptors (this system has one bus list per device).

#include "platform/base/types.h"

enum INTERFACE_TYPE : LONG {
    InterfaceTypeUndefined = -1,
    Internal = 0,
    Isa = 1,
    Eisa = 2,
    MicroChannel = 3,
    TurboChannel = 4,
    PCIBus = 5
};

enum CM_RESOURCE_TYPE : UCHAR {
    CmResourceTypeNull = 0,
    CmResourceTypePort = 1,
    CmResourceTypeInterrupt = 2,
    CmResourceTypeMemory = 3
};

enum CM_SHARE_DISPOSITION : UCHAR {
    CmResourceShareUndetermined = 0,
    CmResourceShareDeviceExclusive = 1,
    CmResourceShareDriverExclusive = 2,
    CmResourceShareShared = 3
};

struct CM_PARTIAL_RESOURCE_DESCRIPTOR {
    UCHAR Type = CmResourceTypeNull;
    UCHAR ShareDisposition = 0;
    USHORT Flags = 0;
    union {
        struct {
            PHYSICAL_ADDRESS Start;
            ULONG Length;
        } Port;
        struct {
            ULONG Level;
            ULONG Vector;
            ULONG_PTR Affinity;
        } Interrupt;
        struct {
            PHYSICAL_ADDRESS Start;
            ULONG Length;
        } Memory;
    } u{};
};
using PCM_PARTIAL_RESOURCE_DESCRIPTOR = CM_PARTIAL_RESOURCE_DESCRIPTOR*;

// The stand-in keeps a fixed number of descriptors inline instead of a trailing variable array.
struct CM_PARTIAL_RESOURCE_LIST {
    USHORT Version = 1;
    USHORT Revision = 1;
    ULONG Count = 0;
    CM_PARTIAL_RESOURCE_DESCRIPTOR PartialDescriptors[8];
};
using PCM_PARTIAL_RESOURCE_LIST = CM_PARTIAL_RESOURCE_LIST*;

struct CM_FULL_RESOURCE_DESCRIPTOR {
    INTERFACE_TYPE InterfaceType = PCIBus;
    ULONG BusNumber = 0;
    CM_PARTIAL_RESOURCE_LIST PartialResourceList;
};
using PCM_FULL_RESOURCE_DESCRIPTOR = CM_FULL_RESOURCE_DESCRIPTOR*;

struct CM_RESOURCE_LIST {
    ULONG Count = 1;
    CM_FULL_RESOURCE_DESCRIPTOR List[1];
};
using PCM_RESOURCE_LIST = CM_RESOURCE_LIST*;
