#pragma once
// Device objects, the small IRP road the chip layer uses (PCI configuration reads and writes), and the
// translated resource list of a started device.

#include <cstdint>
#include <memory>

#include "platform/base/status.h"
#include "platform/kernel/sync.h"

struct DRIVER_OBJECT;
struct DEVICE_OBJECT;
struct IRP;
using PDEVICE_OBJECT = DEVICE_OBJECT*;
using PIRP = IRP*;

// The configuration space of a PCI function, provided by the simulated card.
class PciConfigHandler {
  public:
    virtual ~PciConfigHandler() = default;
    // Answers the number of bytes moved.
    virtual ULONG ReadConfig(ULONG offset, void* buffer, ULONG length) = 0;
    virtual ULONG WriteConfig(ULONG offset, const void* buffer, ULONG length) = 0;
};

using PDRIVER_DISPATCH = NTSTATUS (*)(PDEVICE_OBJECT device, PIRP irp);

inline constexpr int IRP_MJ_MAXIMUM_FUNCTION = 0x1b;
inline constexpr UCHAR IRP_MJ_CREATE = 0x00;
inline constexpr UCHAR IRP_MJ_CLOSE = 0x02;
inline constexpr UCHAR IRP_MJ_DEVICE_CONTROL = 0x0e;
inline constexpr UCHAR IRP_MJ_POWER = 0x16;
inline constexpr UCHAR IRP_MJ_PNP = 0x1b;
inline constexpr UCHAR IRP_MN_READ_CONFIG = 0x0f;
inline constexpr UCHAR IRP_MN_WRITE_CONFIG = 0x10;
inline constexpr ULONG PCI_WHICHSPACE_CONFIG = 0;

struct DRIVER_OBJECT {
    PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1] = {};
    PVOID DriverExtension = nullptr;
};
using PDRIVER_OBJECT = DRIVER_OBJECT*;

struct DEVICE_OBJECT {
    PDRIVER_OBJECT DriverObject = nullptr;
    PDEVICE_OBJECT AttachedDevice = nullptr;  // the device above this one in its stack
    PDEVICE_OBJECT LowerDevice = nullptr;     // the device below (stand-in bookkeeping)
    PVOID DeviceExtension = nullptr;
    ULONG Flags = 0;
    PciConfigHandler* PciFunction = nullptr;  // set on a PCI bus's physical device object
};

struct IO_STATUS_BLOCK {
    NTSTATUS Status = 0;
    ULONG_PTR Information = 0;
};
using PIO_STATUS_BLOCK = IO_STATUS_BLOCK*;

struct IO_STACK_LOCATION {
    UCHAR MajorFunction = 0;
    UCHAR MinorFunction = 0;
    union {
        struct {
            ULONG WhichSpace;
            PVOID Buffer;
            ULONG Offset;
            ULONG Length;
        } ReadWriteConfig;
        struct {
            ULONG OutputBufferLength;
            ULONG InputBufferLength;
            ULONG IoControlCode;
            PVOID Type3InputBuffer;
        } DeviceIoControl;
    } Parameters{};
};
using PIO_STACK_LOCATION = IO_STACK_LOCATION*;

struct IRP {
    IO_STATUS_BLOCK IoStatus;
    IO_STACK_LOCATION Stack;
    PKEVENT UserEvent = nullptr;
    PIO_STATUS_BLOCK UserIosb = nullptr;
    PVOID SystemBuffer = nullptr;
};

// Builds a synchronous request; IoCallDriver completes and frees it, signalling `event` and filling `iosb`.
PIRP IoBuildSynchronousFsdRequest(ULONG majorFunction, PDEVICE_OBJECT device, PVOID buffer, ULONG length,
                                  LARGE_INTEGER* startingOffset, PKEVENT event, PIO_STATUS_BLOCK iosb);
PIO_STACK_LOCATION IoGetNextIrpStackLocation(PIRP irp);
NTSTATUS IoCallDriver(PDEVICE_OBJECT device, PIRP irp);
void IoCompleteRequest(PIRP irp, char priorityBoost);
// The top of the device's stack, referenced.
PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT device);
void ObDereferenceObject(PVOID object);
PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT source, PDEVICE_OBJECT target);
void IoDetachDevice(PDEVICE_OBJECT target);

// Translated hardware resources of a started device.
enum CM_RESOURCE_TYPE : UCHAR {
    CmResourceTypeNull = 0,
    CmResourceTypePort = 1,
    CmResourceTypeInterrupt = 2,
    CmResourceTypeMemory = 3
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

struct CM_PARTIAL_RESOURCE_LIST {
    USHORT Version = 1;
    USHORT Revision = 1;
    ULONG Count = 0;
    CM_PARTIAL_RESOURCE_DESCRIPTOR PartialDescriptors[8];
};
using PCM_PARTIAL_RESOURCE_LIST = CM_PARTIAL_RESOURCE_LIST*;

namespace kernel {

// A physical device object for a PCI function, as the bus driver would create it; the device host or a test
// owns it while the card is present.
class PhysicalDevice {
  public:
    explicit PhysicalDevice(PciConfigHandler& config);
    PDEVICE_OBJECT Object() { return &object_; }

  private:
    DEVICE_OBJECT object_;
};

}  // namespace kernel
