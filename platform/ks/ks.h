#pragma once
// The kernel-streaming framework as a minidriver sees it: device, filter factory, filter and pin objects,
// their descriptors and dispatch tables, object bags, property sets and the calls on them. Records that
// travel to or from user mode keep their byte images (pointer-free, sizes pinned); descriptors and objects
// stay in the driver's process and keep native pointers.

#include <cstddef>
#include <iterator>
#include <type_traits>

#include "platform/base/guid.h"
#include "platform/base/status.h"
#include "platform/kernel/dma.h"
#include "platform/kernel/wdm.h"

// Results the framework and its minidrivers answer.
inline constexpr NTSTATUS STATUS_INVALID_BUFFER_SIZE = NtStatus(0xC0000206);
inline constexpr NTSTATUS STATUS_NOT_FOUND = NtStatus(0xC0000225);
inline constexpr NTSTATUS STATUS_FAIL_CHECK = NtStatus(0xC0000229);
inline constexpr NTSTATUS STATUS_PROPSET_NOT_FOUND = NtStatus(0xC0000230);
inline constexpr NTSTATUS STATUS_NO_MATCH = NtStatus(0xC0000272);
inline constexpr NTSTATUS STATUS_TOO_MANY_OPENED_FILES = NtStatus(0xC000011F);

inline constexpr GUID GUID_NULL{};

// ---- Identifiers, properties
// -------------------------------------------------------------------------------

struct alignas(8) KSIDENTIFIER {
    GUID Set;
    ULONG Id;
    ULONG Flags;
};
using KSPROPERTY = KSIDENTIFIER;
using KSMETHOD = KSIDENTIFIER;
using KSEVENT = KSIDENTIFIER;
using PKSIDENTIFIER = KSIDENTIFIER*;
using PKSPROPERTY = KSPROPERTY*;
static_assert(sizeof(KSPROPERTY) == 24);

inline constexpr ULONG KSPROPERTY_TYPE_GET = 0x00000001;
inline constexpr ULONG KSPROPERTY_TYPE_SET = 0x00000002;
inline constexpr ULONG KSPROPERTY_TYPE_SETSUPPORT = 0x00000100;
inline constexpr ULONG KSPROPERTY_TYPE_BASICSUPPORT = 0x00000200;
inline constexpr ULONG KSPROPERTY_TYPE_RELATIONS = 0x00000400;
inline constexpr ULONG KSPROPERTY_TYPE_SERIALIZESET = 0x00000800;
inline constexpr ULONG KSPROPERTY_TYPE_DEFAULTVALUES = 0x00010000;
inline constexpr ULONG KSPROPERTY_TYPE_TOPOLOGY = 0x10000000;

// A pin-addressed property request.
struct KSP_PIN {
    KSPROPERTY Property;
    ULONG PinId;
    ULONG Reserved;
};
using PKSP_PIN = KSP_PIN*;
static_assert(sizeof(KSP_PIN) == 32 && offsetof(KSP_PIN, PinId) == 24);

struct KSP_NODE {
    KSPROPERTY Property;
    ULONG NodeId;
    ULONG Reserved;
};
static_assert(sizeof(KSP_NODE) == 32);

struct KSMULTIPLE_ITEM {
    ULONG Size;
    ULONG Count;
};
using PKSMULTIPLE_ITEM = KSMULTIPLE_ITEM*;
static_assert(sizeof(KSMULTIPLE_ITEM) == 8);

// Basic-support image: the description, then per members list a header and its members.
struct KSPROPERTY_DESCRIPTION {
    ULONG AccessFlags;
    ULONG DescriptionSize;
    KSIDENTIFIER PropTypeSet;
    ULONG MembersListCount;
    ULONG Reserved;
};
static_assert(sizeof(KSPROPERTY_DESCRIPTION) == 40 &&
              offsetof(KSPROPERTY_DESCRIPTION, MembersListCount) == 32);

struct KSPROPERTY_MEMBERSHEADER {
    ULONG MembersFlags;
    ULONG MembersSize;
    ULONG MembersCount;
    ULONG Flags;
};
static_assert(sizeof(KSPROPERTY_MEMBERSHEADER) == 16);

inline constexpr ULONG KSPROPERTY_MEMBER_RANGES = 0x00000001;
inline constexpr ULONG KSPROPERTY_MEMBER_STEPPEDRANGES = 0x00000002;
inline constexpr ULONG KSPROPERTY_MEMBER_VALUES = 0x00000003;
inline constexpr ULONG KSPROPERTY_MEMBER_FLAG_DEFAULT = 0x00000001;

struct KSPROPERTY_BOUNDS_LONG {
    LONG SignedMinimum;
    LONG SignedMaximum;
};
struct KSPROPERTY_BOUNDS_LONGLONG {
    LONGLONG SignedMinimum;
    LONGLONG SignedMaximum;
};
struct KSPROPERTY_STEPPING_LONG {
    ULONG SteppingDelta;
    ULONG Reserved;
    KSPROPERTY_BOUNDS_LONG Bounds;
};
static_assert(sizeof(KSPROPERTY_STEPPING_LONG) == 16);
struct KSPROPERTY_STEPPING_LONGLONG {
    ULONGLONG SteppingDelta;
    KSPROPERTY_BOUNDS_LONGLONG Bounds;
};
static_assert(sizeof(KSPROPERTY_STEPPING_LONGLONG) == 24);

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

// ---- Data formats, mediums, connection
// ---------------------------------------------------------------------

struct alignas(8) KSDATAFORMAT {
    ULONG FormatSize;
    ULONG Flags;
    ULONG SampleSize;
    ULONG Reserved;
    GUID MajorFormat;
    GUID SubFormat;
    GUID Specifier;
};
using KSDATARANGE = KSDATAFORMAT;
using PKSDATAFORMAT = KSDATAFORMAT*;
using PKSDATARANGE = KSDATARANGE*;
static_assert(sizeof(KSDATAFORMAT) == 64 && offsetof(KSDATAFORMAT, MajorFormat) == 16 &&
              offsetof(KSDATAFORMAT, Specifier) == 48);

struct KSIDENTIFIER_MEDIUM {
    GUID Set;
    ULONG Id;
    ULONG Flags;
};
using KSPIN_MEDIUM = KSIDENTIFIER_MEDIUM;
using KSPIN_INTERFACE = KSIDENTIFIER_MEDIUM;
using PKSPIN_MEDIUM = KSPIN_MEDIUM*;
static_assert(sizeof(KSPIN_MEDIUM) == 24);

struct KSPRIORITY {
    ULONG PriorityClass;
    ULONG PrioritySubClass;
};

// The create request of a pin; the data format follows it. The peer pin is named by a 32-bit handle (0: a
// connection to user mode), never by a host pointer.
struct KSPIN_CONNECT {
    KSPIN_INTERFACE Interface;
    KSPIN_MEDIUM Medium;
    ULONG PinId;
    ULONG PinToHandle;
    KSPRIORITY Priority;
};
using PKSPIN_CONNECT = KSPIN_CONNECT*;
static_assert(sizeof(KSPIN_CONNECT) == 64 && offsetof(KSPIN_CONNECT, Medium) == 24 &&
              offsetof(KSPIN_CONNECT, PinId) == 48 && offsetof(KSPIN_CONNECT, PinToHandle) == 52);

inline constexpr GUID KSMEDIUMSETID_Standard{
    0x4747B320, 0x62CE, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
inline constexpr ULONG KSMEDIUM_TYPE_ANYINSTANCE = 0;
inline constexpr GUID KSINTERFACESETID_Standard{
    0x1A8766A0, 0x62CE, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
inline constexpr ULONG KSINTERFACE_STANDARD_STREAMING = 0;
inline constexpr ULONG KSPRIORITY_NORMAL = 0x40000000;

// Wildcards of a data range.
inline constexpr GUID KSDATAFORMAT_TYPE_WILDCARD = GUID_NULL;
inline constexpr GUID KSDATAFORMAT_SUBTYPE_WILDCARD = GUID_NULL;
inline constexpr GUID KSDATAFORMAT_SPECIFIER_WILDCARD = GUID_NULL;

enum KSPIN_DATAFLOW { KSPIN_DATAFLOW_IN = 1, KSPIN_DATAFLOW_OUT = 2 };
enum KSPIN_COMMUNICATION {
    KSPIN_COMMUNICATION_NONE = 0,
    KSPIN_COMMUNICATION_SINK = 1,
    KSPIN_COMMUNICATION_SOURCE = 2,
    KSPIN_COMMUNICATION_BOTH = 3,
    KSPIN_COMMUNICATION_BRIDGE = 4
};
enum KSSTATE { KSSTATE_STOP = 0, KSSTATE_ACQUIRE = 1, KSSTATE_PAUSE = 2, KSSTATE_RUN = 3 };
using PKSSTATE = KSSTATE*;
enum KSRESET { KSRESET_BEGIN = 0, KSRESET_END = 1 };

struct KSPIN_CINSTANCES {
    ULONG PossibleCount;
    ULONG CurrentCount;
};
static_assert(sizeof(KSPIN_CINSTANCES) == 8);

struct KSTOPOLOGY_CONNECTION {
    ULONG FromNode;
    ULONG FromNodePin;
    ULONG ToNode;
    ULONG ToNodePin;
};
inline constexpr ULONG KSFILTER_NODE = 0xFFFFFFFF;

// ---- Allocator framing
// -------------------------------------------------------------------------------------

struct KS_FRAMING_RANGE {
    ULONG MinFrameSize;
    ULONG MaxFrameSize;
    ULONG Stepping;
};
struct KS_FRAMING_RANGE_WEIGHTED {
    KS_FRAMING_RANGE Range;
    ULONG InPlaceWeight;
    ULONG NotInPlaceWeight;
};
struct KS_COMPRESSION {
    ULONG RatioNumerator;
    ULONG RatioDenominator;
    ULONG RatioConstantMargin;
};
struct KS_FRAMING_ITEM {
    GUID MemoryType;
    GUID BusType;
    ULONG MemoryFlags;
    ULONG BusFlags;
    ULONG Flags;
    ULONG Frames;
    ULONG FileAlignment;
    ULONG MemoryTypeWeight;
    KS_FRAMING_RANGE PhysicalRange;
    KS_FRAMING_RANGE_WEIGHTED FramingRange;
};
static_assert(sizeof(KS_FRAMING_ITEM) == 88);
struct KSALLOCATOR_FRAMING_EX {
    ULONG CountItems;
    ULONG PinFlags;
    KS_COMPRESSION OutputCompression;
    ULONG PinWeight;
    KS_FRAMING_ITEM FramingItem[1];
};
using PKSALLOCATOR_FRAMING_EX = KSALLOCATOR_FRAMING_EX*;
static_assert(sizeof(KSALLOCATOR_FRAMING_EX) == 112 && offsetof(KSALLOCATOR_FRAMING_EX, FramingItem) == 24);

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

struct KSTIME {
    LONGLONG Time;
    ULONG Numerator;
    ULONG Denominator;
};
static_assert(sizeof(KSTIME) == 16);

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

inline constexpr ULONG KSSTREAM_HEADER_OPTIONSF_SPLICEPOINT = 0x00000001;
inline constexpr ULONG KSSTREAM_HEADER_OPTIONSF_PREROLL = 0x00000002;
inline constexpr ULONG KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY = 0x00000004;
inline constexpr ULONG KSSTREAM_HEADER_OPTIONSF_TYPECHANGED = 0x00000008;
inline constexpr ULONG KSSTREAM_HEADER_OPTIONSF_TIMEVALID = 0x00000010;
inline constexpr ULONG KSSTREAM_HEADER_OPTIONSF_TIMEDISCONTINUITY = 0x00000040;
inline constexpr ULONG KSSTREAM_HEADER_OPTIONSF_FLUSHONPAUSE = 0x00000080;
inline constexpr ULONG KSSTREAM_HEADER_OPTIONSF_DURATIONVALID = 0x00000100;
inline constexpr ULONG KSSTREAM_HEADER_OPTIONSF_ENDOFSTREAM = 0x00000200;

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

inline constexpr ULONG IOCTL_KS_PROPERTY = CTL_CODE(FILE_DEVICE_KS, 0x000, METHOD_NEITHER, FILE_ANY_ACCESS);
inline constexpr ULONG IOCTL_KS_ENABLE_EVENT =
    CTL_CODE(FILE_DEVICE_KS, 0x001, METHOD_NEITHER, FILE_ANY_ACCESS);
inline constexpr ULONG IOCTL_KS_DISABLE_EVENT =
    CTL_CODE(FILE_DEVICE_KS, 0x002, METHOD_NEITHER, FILE_ANY_ACCESS);
inline constexpr ULONG IOCTL_KS_METHOD = CTL_CODE(FILE_DEVICE_KS, 0x003, METHOD_NEITHER, FILE_ANY_ACCESS);
inline constexpr ULONG IOCTL_KS_WRITE_STREAM =
    CTL_CODE(FILE_DEVICE_KS, 0x004, METHOD_NEITHER, FILE_WRITE_ACCESS);
inline constexpr ULONG IOCTL_KS_READ_STREAM =
    CTL_CODE(FILE_DEVICE_KS, 0x005, METHOD_NEITHER, FILE_READ_ACCESS);
inline constexpr ULONG IOCTL_KS_RESET_STATE =
    CTL_CODE(FILE_DEVICE_KS, 0x006, METHOD_NEITHER, FILE_ANY_ACCESS);
static_assert(IOCTL_KS_PROPERTY == 0x2F0003 && IOCTL_KS_READ_STREAM == 0x2F4017 &&
              IOCTL_KS_WRITE_STREAM == 0x2F8013 && IOCTL_KS_RESET_STATE == 0x2F001B);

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
