#pragma once
// I/O request packets. An IRP carries one stack location per device of the stack it travels down:
// IoCallDriver moves to the next (lower) location and calls the device's driver; IoCompleteRequest walks the
// locations back up, calling the completion routines that the drivers above set. The control code of a
// device-control request chooses in its two low bits how its buffers reach the driver.

#include <functional>

#include "platform/base/status.h"
#include "platform/base/types.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/power.h"
#include "platform/kernel/resources.h"
#include "platform/kernel/sync.h"

struct DEVICE_OBJECT;
struct FILE_OBJECT;
struct MDL;
struct IRP;
using PDEVICE_OBJECT = DEVICE_OBJECT*;
using PFILE_OBJECT = FILE_OBJECT*;
using PMDL = MDL*;
using PIRP = IRP*;
using CSHORT = std::int16_t;
using CCHAR = char;

namespace kernel {
struct IrpBlock;
}

inline constexpr CSHORT IO_TYPE_IRP = 6;
inline constexpr CCHAR IO_NO_INCREMENT = 0;

inline constexpr int IRP_MJ_MAXIMUM_FUNCTION = 0x1b;
inline constexpr UCHAR IRP_MJ_CREATE = 0x00;
inline constexpr UCHAR IRP_MJ_CLOSE = 0x02;
inline constexpr UCHAR IRP_MJ_READ = 0x03;
inline constexpr UCHAR IRP_MJ_WRITE = 0x04;
inline constexpr UCHAR IRP_MJ_FLUSH_BUFFERS = 0x09;
inline constexpr UCHAR IRP_MJ_DEVICE_CONTROL = 0x0e;
inline constexpr UCHAR IRP_MJ_INTERNAL_DEVICE_CONTROL = 0x0f;
inline constexpr UCHAR IRP_MJ_SHUTDOWN = 0x10;
inline constexpr UCHAR IRP_MJ_CLEANUP = 0x12;
inline constexpr UCHAR IRP_MJ_POWER = 0x16;
inline constexpr UCHAR IRP_MJ_SYSTEM_CONTROL = 0x17;
inline constexpr UCHAR IRP_MJ_PNP = 0x1b;

// Control bits of a stack location.
inline constexpr UCHAR SL_PENDING_RETURNED = 0x01;
inline constexpr UCHAR SL_INVOKE_ON_CANCEL = 0x20;
inline constexpr UCHAR SL_INVOKE_ON_SUCCESS = 0x40;
inline constexpr UCHAR SL_INVOKE_ON_ERROR = 0x80;

// Device-control codes: device type, required access, function and transfer method.
inline constexpr ULONG METHOD_BUFFERED = 0;
inline constexpr ULONG METHOD_IN_DIRECT = 1;
inline constexpr ULONG METHOD_OUT_DIRECT = 2;
inline constexpr ULONG METHOD_NEITHER = 3;
inline constexpr ULONG FILE_ANY_ACCESS = 0;
inline constexpr ULONG FILE_READ_ACCESS = 1;
inline constexpr ULONG FILE_WRITE_ACCESS = 2;

constexpr ULONG CTL_CODE(ULONG deviceType, ULONG function, ULONG method, ULONG access) {
    return (deviceType << 16) | (access << 14) | (function << 2) | method;
}
constexpr ULONG METHOD_FROM_CTL_CODE(ULONG code) {
    return code & 3;
}
constexpr ULONG DEVICE_TYPE_FROM_CTL_CODE(ULONG code) {
    return (code & 0xFFFF0000) >> 16;
}

// What a completion routine answers to let completion go on up the stack.
inline constexpr NTSTATUS STATUS_CONTINUE_COMPLETION = STATUS_SUCCESS;

struct IO_STATUS_BLOCK {
    NTSTATUS Status = 0;
    ULONG_PTR Information = 0;
};
using PIO_STATUS_BLOCK = IO_STATUS_BLOCK*;

using PIO_COMPLETION_ROUTINE = NTSTATUS (*)(PDEVICE_OBJECT device, PIRP irp, PVOID context);
using PDRIVER_CANCEL = void (*)(PDEVICE_OBJECT device, PIRP irp);
using PDRIVER_DISPATCH = NTSTATUS (*)(PDEVICE_OBJECT device, PIRP irp);

struct IO_STACK_LOCATION {
    UCHAR MajorFunction = 0;
    UCHAR MinorFunction = 0;
    UCHAR Flags = 0;
    UCHAR Control = 0;
    union {
        struct {
            PVOID SecurityContext;
            ULONG Options;
            USHORT FileAttributes;
            USHORT ShareAccess;
            ULONG EaLength;
        } Create;
        struct {
            ULONG Length;
            ULONG Key;
            LARGE_INTEGER ByteOffset;
        } Read;
        struct {
            ULONG Length;
            ULONG Key;
            LARGE_INTEGER ByteOffset;
        } Write;
        struct {
            ULONG OutputBufferLength;
            ULONG InputBufferLength;
            ULONG IoControlCode;
            PVOID Type3InputBuffer;
        } DeviceIoControl;
        struct {
            ULONG WhichSpace;
            PVOID Buffer;
            ULONG Offset;
            ULONG Length;
        } ReadWriteConfig;
        struct {
            PCM_RESOURCE_LIST AllocatedResources;
            PCM_RESOURCE_LIST AllocatedResourcesTranslated;
        } StartDevice;
        struct {
            ULONG SystemContext;
            POWER_STATE_TYPE Type;
            POWER_STATE State;
            POWER_ACTION ShutdownType;
        } Power;
        struct {
            PDEVICE_CAPABILITIES Capabilities;
        } DeviceCapabilities;
        struct {
            PVOID Argument1;
            PVOID Argument2;
            PVOID Argument3;
            PVOID Argument4;
        } Others;
    } Parameters{};
    PDEVICE_OBJECT DeviceObject = nullptr;
    PFILE_OBJECT FileObject = nullptr;
    PIO_COMPLETION_ROUTINE CompletionRoutine = nullptr;
    PVOID Context = nullptr;
};
using PIO_STACK_LOCATION = IO_STACK_LOCATION*;

struct IRP {
    CSHORT Type = IO_TYPE_IRP;
    USHORT Size = sizeof(IRP);
    PMDL MdlAddress = nullptr;
    ULONG Flags = 0;
    union {
        IRP* MasterIrp;
        LONG IrpCount;
        PVOID SystemBuffer;
    } AssociatedIrp{};
    IO_STATUS_BLOCK IoStatus;
    KPROCESSOR_MODE RequestorMode = KernelMode;
    BOOLEAN PendingReturned = FALSE;
    CCHAR StackCount = 0;
    CCHAR CurrentLocation = 0;
    BOOLEAN Cancel = FALSE;
    KIRQL CancelIrql = 0;
    PIO_STATUS_BLOCK UserIosb = nullptr;
    PKEVENT UserEvent = nullptr;
    PDRIVER_CANCEL CancelRoutine = nullptr;
    PVOID UserBuffer = nullptr;
    struct {
        struct {
            PVOID DriverContext[4];
            PVOID Thread;
            PIO_STACK_LOCATION CurrentStackLocation;
            PFILE_OBJECT OriginalFileObject;
        } Overlay;
    } Tail{};
    kernel::IrpBlock* Block = nullptr;  // stand-in bookkeeping
};

PIRP IoAllocateIrp(CCHAR stackSize, BOOLEAN chargeQuota);
// Freeing an IRP that a driver still holds (between IoCallDriver and its completion) is a bug check.
void IoFreeIrp(PIRP irp);
// Makes an IRP that came back to its creator ready to be sent again.
void IoReuseIrp(PIRP irp, NTSTATUS status);

// Past the last stack location, or touching an IRP that was completed and freed, is a bug check.
PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP irp);
PIO_STACK_LOCATION IoGetNextIrpStackLocation(PIRP irp);
void IoSkipCurrentIrpStackLocation(PIRP irp);
void IoSetNextIrpStackLocation(PIRP irp);
// Copies the current location to the next one, without its completion routine.
void IoCopyCurrentIrpStackLocationToNext(PIRP irp);
void IoSetCompletionRoutine(PIRP irp, PIO_COMPLETION_ROUTINE routine, PVOID context, BOOLEAN invokeOnSuccess,
                            BOOLEAN invokeOnError, BOOLEAN invokeOnCancel);
void IoMarkIrpPending(PIRP irp);

// Moves to the next location and calls the device's dispatch routine. A device without a driver passes the
// request to the device below it; a driver without a routine for the major function answers
// STATUS_INVALID_DEVICE_REQUEST.
NTSTATUS IoCallDriver(PDEVICE_OBJECT device, PIRP irp);
// Runs the completion routines bottom-up; one answering STATUS_MORE_PROCESSING_REQUIRED stops the walk and
// owns the IRP again. At the top the status goes to the IRP's status block and event, buffered output is
// copied back and an IRP the kernel built is freed. Completing twice is a bug check.
void IoCompleteRequest(PIRP irp, CCHAR priorityBoost);

// Builds a request to the top device of a stack; IoCallDriver completes and frees it, signalling `event` and
// filling `iosb`. Read and write follow the device's buffering flags.
PIRP IoBuildSynchronousFsdRequest(ULONG majorFunction, PDEVICE_OBJECT device, PVOID buffer, ULONG length,
                                  LARGE_INTEGER* startingOffset, PKEVENT event, PIO_STATUS_BLOCK iosb);
// Builds a device-control request whose buffers follow the transfer method of the code; the caller's
// buffers must stay valid until the request completes.
PIRP IoBuildDeviceIoControlRequest(ULONG ioControlCode, PDEVICE_OBJECT device, PVOID inputBuffer,
                                   ULONG inputBufferLength, PVOID outputBuffer, ULONG outputBufferLength,
                                   BOOLEAN internalDeviceIoControl, PKEVENT event, PIO_STATUS_BLOCK iosb);

// Cancel: the routine is exchanged atomically; IoCancelIrp calls it holding the cancel spin lock (which the
// routine releases with irp->CancelIrql). Completion takes the routine away, so it runs at most once and
// never after completion.
PDRIVER_CANCEL IoSetCancelRoutine(PIRP irp, PDRIVER_CANCEL routine);
BOOLEAN IoCancelIrp(PIRP irp);
void IoAcquireCancelSpinLock(PKIRQL oldIrql);
void IoReleaseCancelSpinLock(KIRQL irql);

namespace kernel {

// Whether the sender of a request may use privileged functions: kernel-mode requests always, user-mode
// requests when their sender marked them.
bool IsRequestorPrivileged(PIRP irp);

enum class Privilege { Ordinary, Privileged };
using IoCompletionCallback = std::function<void(const IO_STATUS_BLOCK& result)>;

// Sends a device-control request on an open file to the top of its device's stack. The buffers stay the
// caller's and must stay valid until `onComplete` (called once, in the completing context, possibly a DPC)
// reports the result. Answers what IoCallDriver answered.
NTSTATUS SendDeviceControl(PFILE_OBJECT file, ULONG code, const void* in, ULONG inLength, void* out,
                           ULONG outLength, KPROCESSOR_MODE requestorMode, Privilege privileged,
                           IoCompletionCallback onComplete);

}  // namespace kernel
