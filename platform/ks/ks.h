#pragma once
// The kernel-streaming framework as a minidriver sees it: device, filter factory, filter and pin objects,
// their descriptors and dispatch tables, object bags, property sets and the calls on them. Records that
// travel to or from user mode come from user_records.h, which the user side shares; descriptors and objects
// stay in the driver's process and keep native pointers.

#include <cstddef>
#include <iterator>
#include <type_traits>

#include "platform/base/guid.h"
#include "platform/base/status.h"
#include "platform/kernel/dma.h"
#include "platform/kernel/wdm.h"
#include "platform/ks/user_records.h"

// Results the framework and its minidrivers answer.
inline constexpr NTSTATUS STATUS_INVALID_BUFFER_SIZE = NtStatus(0xC0000206);
inline constexpr NTSTATUS STATUS_NOT_FOUND = NtStatus(0xC0000225);
inline constexpr NTSTATUS STATUS_FAIL_CHECK = NtStatus(0xC0000229);
inline constexpr NTSTATUS STATUS_PROPSET_NOT_FOUND = NtStatus(0xC0000230);
inline constexpr NTSTATUS STATUS_NO_MATCH = NtStatus(0xC0000272);
inline constexpr NTSTATUS STATUS_TOO_MANY_OPENED_FILES = NtStatus(0xC000011F);

inline constexpr GUID GUID_NULL{};

// ---- Property tables
// -------------------------------------------------------------------------------------------------

struct KSPROPERTY_MEMBERSLIST {
    KSPROPERTY_MEMBERSHEADER MembersHeader;
    const void* Members;
};

struct KSPROPERTY_VALUES {
    KSIDENTIFIER PropTypeSet;
    ULONG MembersListCount;
    const KSPROPERTY_MEMBERSLIST* MembersList;
};

// Property types (KSPROPTYPESETID_General, Id = the variant type).
inline constexpr GUID KSPROPTYPESETID_General{
    0x97E99BA0, 0xBDEA, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
inline constexpr ULONG VT_EMPTY = 0;
inline constexpr ULONG VT_I4 = 3;
inline constexpr ULONG VT_UI4 = 19;
inline constexpr ULONG VT_I8 = 20;
inline constexpr ULONG VT_UI8 = 21;

using PFNKSHANDLER = NTSTATUS (*)(PIRP Irp, PKSIDENTIFIER Request, PVOID Data);

struct KSPROPERTY_ITEM {
    ULONG PropertyId;
    PFNKSHANDLER GetPropertyHandler;
    ULONG MinProperty;
    ULONG MinData;
    PFNKSHANDLER SetPropertyHandler;
    const KSPROPERTY_VALUES* Values;
    ULONG RelationsCount;
    const KSPROPERTY* Relations;
    PFNKSHANDLER SupportHandler;
    ULONG SerializedSize;
};
using PKSPROPERTY_ITEM = KSPROPERTY_ITEM*;

struct KSFASTPROPERTY_ITEM;

struct KSPROPERTY_SET {
    const GUID* Set;
    ULONG PropertiesCount;
    const KSPROPERTY_ITEM* PropertyItem;
    ULONG FastIoCount;
    const KSFASTPROPERTY_ITEM* FastIoTable;
};
using PKSPROPERTY_SET = KSPROPERTY_SET*;

struct KSMETHOD_SET;
struct KSEVENT_SET;

struct KSAUTOMATION_TABLE {
    ULONG PropertySetsCount;
    ULONG PropertyItemSize;
    const KSPROPERTY_SET* PropertySets;
    ULONG MethodSetsCount;
    ULONG MethodItemSize;
    const KSMETHOD_SET* MethodSets;
    ULONG EventSetsCount;
    ULONG EventItemSize;
    const KSEVENT_SET* EventSets;
};
using PKSAUTOMATION_TABLE = KSAUTOMATION_TABLE*;

// ---- Data ranges, topology, allocator framing
// -------------------------------------------------------------------------------------------------

// Wildcards of a data range.
inline constexpr GUID KSDATAFORMAT_TYPE_WILDCARD = GUID_NULL;
inline constexpr GUID KSDATAFORMAT_SUBTYPE_WILDCARD = GUID_NULL;
inline constexpr GUID KSDATAFORMAT_SPECIFIER_WILDCARD = GUID_NULL;

struct KSTOPOLOGY_CONNECTION {
    ULONG FromNode;
    ULONG FromNodePin;
    ULONG ToNode;
    ULONG ToNodePin;
};
inline constexpr ULONG KSFILTER_NODE = 0xFFFFFFFF;

inline constexpr GUID KSMEMORY_TYPE_KERNEL_NONPAGED{
    0x4A6D5FC4, 0x7895, 0x11D3, {0xB5, 0x1B, 0x00, 0xC0, 0x4F, 0x68, 0x8E, 0x1B}};
inline constexpr GUID KS_TYPE_DONT_CARE = GUID_NULL;
inline constexpr ULONG KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY = 0x2;
inline constexpr ULONG KSALLOCATOR_REQUIREMENTF_MUST_ALLOCATE = 0x8;
inline constexpr ULONG FILE_16_BYTE_ALIGNMENT = 0x0000000F;

// ---- Stream headers, stream pointers, clocks
// -------------------------------------------------------------------------------

using PLONGLONG = LONGLONG*;
struct KSPIN;
using PKSPIN = KSPIN*;

// The native header of one frame; an extended header the pin declared may follow it (Size counts both).
struct KSSTREAM_HEADER {
    ULONG Size;
    ULONG TypeSpecificFlags;
    KSTIME PresentationTime;
    LONGLONG Duration;
    ULONG FrameExtent;
    ULONG DataUsed;
    PVOID Data;
    ULONG OptionsFlags;
    ULONG Reserved;
};
using PKSSTREAM_HEADER = KSSTREAM_HEADER*;
static_assert(offsetof(KSSTREAM_HEADER, PresentationTime) == 8 && offsetof(KSSTREAM_HEADER, Duration) == 24 &&
              offsetof(KSSTREAM_HEADER, FrameExtent) == 32 && offsetof(KSSTREAM_HEADER, Data) == 40);

struct KSMAPPING;

struct KSSTREAM_POINTER_OFFSET {
    union {
        PUCHAR Data;
        KSMAPPING* Mappings;
    };
    union {
        ULONG Count;
        ULONG Alignment;
    };
    ULONG Remaining;
};
using PKSSTREAM_POINTER_OFFSET = KSSTREAM_POINTER_OFFSET*;

// A view of the frame at a pin's leading edge. Input pins move OffsetIn, output pins OffsetOut; Offset names
// the one that applies.
struct KSSTREAM_POINTER {
    PVOID Context;
    PKSPIN Pin;
    PKSSTREAM_HEADER StreamHeader;
    PKSSTREAM_POINTER_OFFSET Offset;
    KSSTREAM_POINTER_OFFSET OffsetIn;
    KSSTREAM_POINTER_OFFSET OffsetOut;
};
using PKSSTREAM_POINTER = KSSTREAM_POINTER*;

enum KSSTREAM_POINTER_STATE { KSSTREAM_POINTER_STATE_UNLOCKED = 0, KSSTREAM_POINTER_STATE_LOCKED = 1 };

struct KSRESOLUTION {
    LONGLONG Granularity;
    LONGLONG Error;
};
using PKSRESOLUTION = KSRESOLUTION*;

using PFNKSPINSETTIMER = BOOLEAN (*)(PKSPIN Pin, PKTIMER Timer, LARGE_INTEGER DueTime, PKDPC Dpc);
using PFNKSPINCANCELTIMER = BOOLEAN (*)(PKSPIN Pin, PKTIMER Timer);
// The pin's time in 100 ns units; *SystemTime receives the system time it corresponds to.
using PFNKSPINCORRELATEDTIME = LONGLONG (*)(PKSPIN Pin, PLONGLONG SystemTime);
using PFNKSPINRESOLUTION = void (*)(PKSPIN Pin, PKSRESOLUTION Resolution);

// A pin whose dispatch names one offers a clock.
struct KSCLOCK_DISPATCH {
    PFNKSPINSETTIMER SetTimer;
    PFNKSPINCANCELTIMER CancelTimer;
    PFNKSPINCORRELATEDTIME CorrelatedTime;
    PFNKSPINRESOLUTION Resolution;
};

// The pin's master clock, counted; every call may be made at DISPATCH_LEVEL. Times are in 100 ns units;
// system times are the 10 MHz performance counter.
struct IKsReferenceClock {
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    virtual LONGLONG GetTime() = 0;
    virtual LONGLONG GetPhysicalTime() = 0;
    virtual LONGLONG GetCorrelatedTime(PLONGLONG SystemTime) = 0;
    virtual LONGLONG GetCorrelatedPhysicalTime(PLONGLONG SystemTime) = 0;
    virtual NTSTATUS GetResolution(PKSRESOLUTION Resolution) = 0;
    virtual NTSTATUS GetState(PKSSTATE State) = 0;

  protected:
    ~IKsReferenceClock() = default;
};
using PIKSREFERENCECLOCK = IKsReferenceClock*;

// ---- Objects
// -----------------------------------------------------------------------------------------------

using KSOBJECT_BAG = PVOID;
using PFNKSFREE = void (*)(PVOID Data);

struct KSDEVICE;
struct KSFILTERFACTORY;
struct KSFILTER;
struct KSPIN;
struct KSPROCESSPIN_INDEXENTRY;
struct KSATTRIBUTE_LIST;
struct KSCLOCK_DISPATCH;
struct KSALLOCATOR_DISPATCH;
struct KSNODE_DESCRIPTOR;
struct KSCOMPONENTID;
struct DEVICE_CAPABILITIES;
using PKSDEVICE = KSDEVICE*;
using PKSFILTERFACTORY = KSFILTERFACTORY*;
using PKSFILTER = KSFILTER*;
using PKSPIN = KSPIN*;
using PDEVICE_CAPABILITIES = DEVICE_CAPABILITIES*;
using PSECURITY_DESCRIPTOR = PVOID;
using PWSTR = wchar_t*;

struct KSDEVICE_DISPATCH {
    NTSTATUS (*Add)(PKSDEVICE Device);
    NTSTATUS(*Start)
    (PKSDEVICE Device, PIRP Irp, PCM_RESOURCE_LIST TranslatedResourceList,
     PCM_RESOURCE_LIST UntranslatedResourceList);
    NTSTATUS (*PostStart)(PKSDEVICE Device);
    NTSTATUS (*QueryStop)(PKSDEVICE Device, PIRP Irp);
    void (*CancelStop)(PKSDEVICE Device, PIRP Irp);
    void (*Stop)(PKSDEVICE Device, PIRP Irp);
    NTSTATUS (*QueryRemove)(PKSDEVICE Device, PIRP Irp);
    void (*CancelRemove)(PKSDEVICE Device, PIRP Irp);
    void (*Remove)(PKSDEVICE Device, PIRP Irp);
    NTSTATUS (*QueryCapabilities)(PKSDEVICE Device, PIRP Irp, PDEVICE_CAPABILITIES Capabilities);
    void (*SurpriseRemoval)(PKSDEVICE Device, PIRP Irp);
    NTSTATUS(*QueryPower)
    (PKSDEVICE Device, PIRP Irp, DEVICE_POWER_STATE DeviceTo, DEVICE_POWER_STATE DeviceFrom,
     SYSTEM_POWER_STATE SystemTo, SYSTEM_POWER_STATE SystemFrom, POWER_ACTION Action);
    void (*SetPower)(PKSDEVICE Device, PIRP Irp, DEVICE_POWER_STATE To, DEVICE_POWER_STATE From);
    NTSTATUS (*QueryInterface)(PKSDEVICE Device, PIRP Irp);
};

struct KSFILTER_DESCRIPTOR;
struct KSPIN_DESCRIPTOR_EX;

inline constexpr ULONG KSDEVICE_DESCRIPTOR_VERSION = 0x100;

struct KSDEVICE_DESCRIPTOR {
    const KSDEVICE_DISPATCH* Dispatch;
    ULONG FilterDescriptorsCount;
    const KSFILTER_DESCRIPTOR* const* FilterDescriptors;
    ULONG Version;
    ULONG Flags;
};

struct KSFILTER_DISPATCH {
    NTSTATUS (*Create)(PKSFILTER Filter, PIRP Irp);
    NTSTATUS (*Close)(PKSFILTER Filter, PIRP Irp);
    NTSTATUS (*Process)(PKSFILTER Filter, KSPROCESSPIN_INDEXENTRY* Index);
    NTSTATUS (*Reset)(PKSFILTER Filter);
};

// Intersection handler: Context is the filter; Pin the request; DataRange the caller's range;
// MatchingDataRange the pin's. A zero DataBufferSize asks for the size (STATUS_BUFFER_OVERFLOW with
// *DataSize).
using PFNKSINTERSECTHANDLEREX = NTSTATUS (*)(PVOID Context, PIRP Irp, PKSP_PIN Pin, PKSDATARANGE DataRange,
                                             PKSDATARANGE MatchingDataRange, ULONG DataBufferSize, PVOID Data,
                                             PULONG DataSize);

struct KSPIN_DISPATCH {
    NTSTATUS (*Create)(PKSPIN Pin, PIRP Irp);
    NTSTATUS (*Close)(PKSPIN Pin, PIRP Irp);
    NTSTATUS (*Process)(PKSPIN Pin);
    void (*Reset)(PKSPIN Pin);
    NTSTATUS(*SetDataFormat)
    (PKSPIN Pin, PKSDATAFORMAT OldFormat, PKSMULTIPLE_ITEM OldAttributeList, const KSDATARANGE* DataRange,
     const KSATTRIBUTE_LIST* AttributeRange);
    NTSTATUS (*SetDeviceState)(PKSPIN Pin, KSSTATE ToState, KSSTATE FromState);
    NTSTATUS (*Connect)(PKSPIN Pin);
    void (*Disconnect)(PKSPIN Pin);
    const KSCLOCK_DISPATCH* Clock;
    const KSALLOCATOR_DISPATCH* Allocator;
};

struct KSPIN_DESCRIPTOR {
    ULONG InterfacesCount;
    const KSPIN_INTERFACE* Interfaces;
    ULONG MediumsCount;
    const KSPIN_MEDIUM* Mediums;
    ULONG DataRangesCount;
    const PKSDATARANGE* DataRanges;
    KSPIN_DATAFLOW DataFlow;
    KSPIN_COMMUNICATION Communication;
    const GUID* Category;
    const GUID* Name;
    ULONG ConstrainedDataRangesCount;
    PKSDATARANGE* ConstrainedDataRanges;
};

struct KSPIN_DESCRIPTOR_EX {
    const KSPIN_DISPATCH* Dispatch;
    const KSAUTOMATION_TABLE* AutomationTable;
    KSPIN_DESCRIPTOR PinDescriptor;
    ULONG Flags;
    ULONG InstancesPossible;
    ULONG InstancesNecessary;
    const KSALLOCATOR_FRAMING_EX* AllocatorFraming;
    PFNKSINTERSECTHANDLEREX IntersectHandler;
};

inline constexpr ULONG KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING = 0x00000001;
inline constexpr ULONG KSPIN_FLAG_CRITICAL_PROCESSING = 0x00000002;
inline constexpr ULONG KSPIN_FLAG_HYPERCRITICAL_PROCESSING = 0x00000004;
inline constexpr ULONG KSPIN_FLAG_FRAMES_NOT_REQUIRED_FOR_PROCESSING = 0x00000040;
inline constexpr ULONG KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY = 0x00010000;
inline constexpr ULONG KSPIN_FLAG_USE_STANDARD_TRANSPORT = 0x00040000;
inline constexpr ULONG KSPIN_FLAG_DO_NOT_USE_STANDARD_TRANSPORT = 0x00080000;
inline constexpr ULONG KSPIN_FLAG_FIXED_FORMAT = 0x00100000;

inline constexpr ULONG KSFILTER_FLAG_DISPATCH_LEVEL_PROCESSING = 0x00000001;
inline constexpr ULONG KSFILTER_FLAG_CRITICAL_PROCESSING = 0x00000002;
inline constexpr ULONG KSFILTER_FLAG_HYPERCRITICAL_PROCESSING = 0x00000004;
inline constexpr ULONG KSFILTER_DESCRIPTOR_VERSION = 0xFFFFFFFF;

struct KSFILTER_DESCRIPTOR {
    const KSFILTER_DISPATCH* Dispatch;
    const KSAUTOMATION_TABLE* AutomationTable;
    ULONG Version;
    ULONG Flags;
    const GUID* ReferenceGuid;
    ULONG PinDescriptorsCount;
    ULONG PinDescriptorSize;
    const KSPIN_DESCRIPTOR_EX* PinDescriptors;
    ULONG CategoriesCount;
    const GUID* Categories;
    ULONG NodeDescriptorsCount;
    ULONG NodeDescriptorSize;
    const KSNODE_DESCRIPTOR* NodeDescriptors;
    ULONG ConnectionsCount;
    const KSTOPOLOGY_CONNECTION* Connections;
    const KSCOMPONENTID* ComponentId;
};

struct KSDEVICE {
    const KSDEVICE_DESCRIPTOR* Descriptor;
    KSOBJECT_BAG Bag;
    PVOID Context;
    PDEVICE_OBJECT FunctionalDeviceObject;
    PDEVICE_OBJECT PhysicalDeviceObject;
    PDEVICE_OBJECT NextDeviceObject;
    BOOLEAN Started;
    SYSTEM_POWER_STATE SystemPowerState;
    DEVICE_POWER_STATE DevicePowerState;
};

struct KSFILTERFACTORY {
    const KSFILTER_DESCRIPTOR* FilterDescriptor;
    KSOBJECT_BAG Bag;
    PVOID Context;
};

struct KSFILTER {
    const KSFILTER_DESCRIPTOR* Descriptor;
    KSOBJECT_BAG Bag;
    PVOID Context;
};

struct KSPIN {
    const KSPIN_DESCRIPTOR_EX* Descriptor;
    KSOBJECT_BAG Bag;
    PVOID Context;
    ULONG Id;
    KSPIN_COMMUNICATION Communication;
    BOOLEAN ConnectionIsExternal;
    KSPIN_INTERFACE ConnectionInterface;
    KSPIN_MEDIUM ConnectionMedium;
    KSPRIORITY ConnectionPriority;
    PKSDATAFORMAT ConnectionFormat;
    PKSMULTIPLE_ITEM AttributeList;
    ULONG StreamHeaderSize;
    KSPIN_DATAFLOW DataFlow;
    KSSTATE DeviceState;
    KSRESET ResetState;
    KSSTATE ClientState;
};

// Create-item flags of a filter factory.
inline constexpr ULONG KSCREATE_ITEM_SECURITYCHANGED = 0x00000001;
inline constexpr ULONG KSCREATE_ITEM_WILDCARD = 0x00000002;
inline constexpr ULONG KSCREATE_ITEM_NOPARAMETERS = 0x00000004;
inline constexpr ULONG KSCREATE_ITEM_FREEONSTOP = 0x00000008;

using PFNKSFILTERFACTORYPOWER = void (*)(PKSFILTERFACTORY FilterFactory, DEVICE_POWER_STATE State);

// ---- Device-control codes
// ----------------------------------------------------------------------------------

// The codes user mode sends are the framework's own.
static_assert(IOCTL_KS_PROPERTY == CTL_CODE(FILE_DEVICE_KS, 0x000, METHOD_NEITHER, FILE_ANY_ACCESS) &&
              IOCTL_KS_ENABLE_EVENT == CTL_CODE(FILE_DEVICE_KS, 0x001, METHOD_NEITHER, FILE_ANY_ACCESS) &&
              IOCTL_KS_DISABLE_EVENT == CTL_CODE(FILE_DEVICE_KS, 0x002, METHOD_NEITHER, FILE_ANY_ACCESS) &&
              IOCTL_KS_METHOD == CTL_CODE(FILE_DEVICE_KS, 0x003, METHOD_NEITHER, FILE_ANY_ACCESS) &&
              IOCTL_KS_WRITE_STREAM == CTL_CODE(FILE_DEVICE_KS, 0x004, METHOD_NEITHER, FILE_WRITE_ACCESS) &&
              IOCTL_KS_READ_STREAM == CTL_CODE(FILE_DEVICE_KS, 0x005, METHOD_NEITHER, FILE_READ_ACCESS) &&
              IOCTL_KS_RESET_STATE == CTL_CODE(FILE_DEVICE_KS, 0x006, METHOD_NEITHER, FILE_ANY_ACCESS));

// ---- Calls
// -------------------------------------------------------------------------------------------------

// Fills the driver's dispatch entries and AddDevice for the device descriptor.
NTSTATUS KsInitializeDriver(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPathName,
                            const KSDEVICE_DESCRIPTOR* Descriptor);

void KsAcquireDevice(PKSDEVICE Device);
void KsReleaseDevice(PKSDEVICE Device);
PKSDEVICE KsGetDeviceForDeviceObject(PDEVICE_OBJECT FunctionalDeviceObject);
// The device of a device, factory, filter or pin.
PKSDEVICE KsGetDevice(PVOID Object);
inline PKSDEVICE KsFilterGetDevice(PKSFILTER Filter) {
    return KsGetDevice(Filter);
}
inline PKSDEVICE KsPinGetDevice(PKSPIN Pin) {
    return KsGetDevice(Pin);
}
// Records the DMA adapter the device's frames are mapped with.
void KsDeviceRegisterAdapterObject(PKSDEVICE Device, PDMA_ADAPTER AdapterObject, ULONG MaxMappingsByteCount,
                                   ULONG MappingTableStride);

NTSTATUS KsCreateFilterFactory(PDEVICE_OBJECT DeviceObject, const KSFILTER_DESCRIPTOR* Descriptor,
                               PWSTR RefString, PSECURITY_DESCRIPTOR SecurityDescriptor,
                               ULONG CreateItemFlags, PFNKSFILTERFACTORYPOWER SleepCallback,
                               PFNKSFILTERFACTORYPOWER WakeCallback, PKSFILTERFACTORY* FilterFactory);
NTSTATUS KsFilterFactoryUpdateCacheData(PKSFILTERFACTORY FilterFactory,
                                        const KSFILTER_DESCRIPTOR* FilterDescriptor);
NTSTATUS KsFilterFactorySetDeviceClassesState(PKSFILTERFACTORY FilterFactory, BOOLEAN NewState);
PKSFILTERFACTORY KsFilterGetParentFilterFactory(PKSFILTER Filter);

void KsFilterAcquireControl(PKSFILTER Filter);
void KsFilterReleaseControl(PKSFILTER Filter);
void KsPinAcquireControl(PKSPIN Pin);
void KsPinReleaseControl(PKSPIN Pin);
PKSFILTER KsPinGetParentFilter(PKSPIN Pin);
// Child pins of a pin id in creation order; call under the filter's control mutex.
ULONG KsFilterGetChildPinCount(PKSFILTER Filter, ULONG PinId);
PKSPIN KsFilterGetFirstChildPin(PKSFILTER Filter, ULONG PinId);
PKSPIN KsPinGetNextSiblingPin(PKSPIN Pin);

// The filter or pin a request addresses (a pin's request also names its filter).
PKSFILTER KsGetFilterFromIrp(PIRP Irp);
PKSPIN KsGetPinFromIrp(PIRP Irp);

// Object bags: items freed (by Free, or ExFreePool when null) when the last bag holding them goes.
NTSTATUS KsAddItemToObjectBag(KSOBJECT_BAG ObjectBag, PVOID Item, PFNKSFREE Free);
// Answers how many bags still hold the item; with Free the item goes at once from every bag.
ULONG KsRemoveItemFromObjectBag(KSOBJECT_BAG ObjectBag, PVOID Item, BOOLEAN Free);

// Replaces *PointerToPointerToItem with a private copy owned by the bag (a no-op when it already is one).
NTSTATUS _KsEdit(KSOBJECT_BAG ObjectBag, PVOID* PointerToPointerToItem, ULONG NewSize, ULONG OldSize,
                 ULONG Tag);

template <class Object, class Pointer>
NTSTATUS KsEdit(Object* object, Pointer* pointerToPointer, ULONG tag) {
    using Item = std::remove_cvref_t<decltype(**pointerToPointer)>;
    auto* slot = const_cast<std::remove_const_t<Pointer>*>(pointerToPointer);
    return _KsEdit(object->Bag, static_cast<PVOID*>(static_cast<void*>(slot)), sizeof(Item), sizeof(Item),
                   tag);
}

// Processing and stream pointers. The leading edge is the first frame of the pin not yet advanced past.
// Asynchronous TRUE queues one dispatch of Process (more while it is queued are absorbed); FALSE runs it
// inline when the caller's level allows and no Process of the pin is running.
void KsPinAttemptProcessing(PKSPIN Pin, BOOLEAN Asynchronous);
// Null when no frame is at the leading edge (or the edge pointer is already locked and LOCKED is asked).
PKSSTREAM_POINTER KsPinGetLeadingEdgeStreamPointer(PKSPIN Pin, KSSTREAM_POINTER_STATE State);
// STATUS_DEVICE_NOT_READY when there is no frame to lock.
NTSTATUS KsStreamPointerLock(PKSSTREAM_POINTER StreamPointer);
// Eject TRUE, or an offset that reaches the end of its frame, completes the frame and moves the pointer to
// the next one (still locked; STATUS_DEVICE_NOT_READY when none is queued).
NTSTATUS KsStreamPointerAdvanceOffsets(PKSSTREAM_POINTER StreamPointer, ULONG InUsed, ULONG OutUsed,
                                       BOOLEAN Eject);
NTSTATUS KsStreamPointerAdvanceOffsetsAndUnlock(PKSSTREAM_POINTER StreamPointer, ULONG InUsed, ULONG OutUsed,
                                                BOOLEAN Eject);
// Completes the current frame as it is and moves to the next one.
NTSTATUS KsStreamPointerAdvance(PKSSTREAM_POINTER StreamPointer);
// Without Eject the frame stays at the leading edge to be offered again.
void KsStreamPointerUnlock(PKSSTREAM_POINTER StreamPointer, BOOLEAN Eject);
// The pin's master clock, counted (Release it); STATUS_DEVICE_NOT_READY while none is assigned.
NTSTATUS KsPinGetReferenceClockInterface(PKSPIN Pin, PIKSREFERENCECLOCK* Interface);

// Helpers for tables: count and item size of a property-set table.
#define DEFINE_KSAUTOMATION_PROPERTIES(table) \
    static_cast<ULONG>(std::size(table)), static_cast<ULONG>(sizeof(KSPROPERTY_ITEM)), table
#define DEFINE_KSAUTOMATION_METHODS_NULL 0, 0, nullptr
#define DEFINE_KSAUTOMATION_EVENTS_NULL 0, 0, nullptr
