/*
 * Allocates I/O request packets, walks them down a stack of device drivers and back up, and
 * releases what they hold at the end. Sending steps the current location down by one and calls the
 * driver's dispatch routine; completing steps it up again, running completion routines until one
 * keeps the packet or the top is passed. A driver has the packet while its location number lies
 * between 1 and the stack count; one above that, it belongs to its allocator. Freed packets are
 * marked and queued for reuse.
 */
#include "platform/kernel/irp.h"

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>

#include "platform/kernel/dma.h"
#include "platform/kernel/driver_object.h"
#include "platform/kernel/irp_internal.h"
#include "platform/kernel/lock_rank.h"

namespace kernel {
namespace {

// Freed IRPs wait in quarantine before their memory is reused, so a late touch finds them freed.
constexpr std::size_t kQuarantine = 64;

RankedMutex gPoolMutex(lock_rank::kIrpPool, "IRP pool");
std::deque<std::unique_ptr<IrpBlock>> gFreed;
std::atomic<std::int64_t> gLiveIrps{0};
KSPIN_LOCK gCancelLock;

// Blocks are reused oldest first, and only while more than 64 are waiting. If the oldest has too
// few locations it stays in place and the caller allocates a new block.
std::unique_ptr<IrpBlock> TakeReusable(CCHAR stackSize) {
    std::lock_guard lock(gPoolMutex);
    if (gFreed.size() <= kQuarantine || gFreed.front()->capacity < stackSize) {
        return nullptr;
    }
    auto block = std::move(gFreed.front());
    gFreed.pop_front();
    return block;
}

void ResetLocations(IrpBlock& block) {
    for (CCHAR i = 0; i < block.capacity; ++i) {
        block.locations[i] = IO_STACK_LOCATION{};
    }
}

bool ShouldInvoke(PIRP irp, UCHAR control) {
    const NTSTATUS status = irp->IoStatus.Status;
    // One matching condition is enough, so a cancelled IRP that ended in success still runs a
    // routine registered for cancel alone. Warnings fail NT_SUCCESS and count as errors here.
    return (NT_SUCCESS(status) && (control & SL_INVOKE_ON_SUCCESS)) ||
           (!NT_SUCCESS(status) && (control & SL_INVOKE_ON_ERROR)) ||
           (std::atomic_ref<BOOLEAN>(irp->Cancel).load() && (control & SL_INVOKE_ON_CANCEL));
}

// Both top bits set means an error: 0xC0000001 shifts to 3, while the warning 0x80000005 shifts to
// 2. Output that comes with a warning is therefore still copied back.
constexpr bool IsError(NTSTATUS status) {
    return (static_cast<std::uint32_t>(status) >> 30) == 3;
}

// What the I/O manager does once completion reached the top.
void FinishAtTop(IrpBlock& block) {
    IRP& irp = block.irp;
    if (block.copyBackTo && !IsError(irp.IoStatus.Status)) {
        // The reported byte count is capped by the caller's buffer: 100 bytes against a length of
        // 64 copy 64.
        const ULONG_PTR moved = std::min<ULONG_PTR>(irp.IoStatus.Information, block.copyBackLength);
        std::memcpy(block.copyBackTo, irp.AssociatedIrp.SystemBuffer, moved);
    }
    if (block.ownsSystemBuffer && irp.AssociatedIrp.SystemBuffer) {
        ExFreePoolWithTag(irp.AssociatedIrp.SystemBuffer, kIrpBufferTag);
        irp.AssociatedIrp.SystemBuffer = nullptr;
    }
    if (block.ownsMdl && irp.MdlAddress) {
        IoFreeMdl(irp.MdlAddress);
        irp.MdlAddress = nullptr;
    }
    // Whatever is needed later is taken out of the IRP first, because after IoFreeIrp the block
    // may be handed to another thread. The status block is written before the event is set, so a
    // woken waiter finds the result.
    const IO_STATUS_BLOCK result = irp.IoStatus;
    if (irp.UserIosb) {
        *irp.UserIosb = result;
    }
    PKEVENT event = irp.UserEvent;
    IoCompletionCallback onComplete = std::move(block.onComplete);
    PFILE_OBJECT file = block.referencedFile;
    IoFreeIrp(&irp);
    if (event) {
        KeSetEvent(event, 0, FALSE);
    }
    if (onComplete) {
        onComplete(result);
    }
    if (file) {
        ObDereferenceObject(file);
    }
}

// Returns its argument rather than reading the IRP, which may be freed by the time
// IoCompleteRequest is back.
NTSTATUS CompleteWith(PIRP irp, NTSTATUS status) {
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

}  // namespace

IrpBlock& AllocateIrpBlock(CCHAR stackSize) {
    if (stackSize < 1) {
        BugCheck("IoAllocateIrp with no stack location");
    }
    std::unique_ptr<IrpBlock> block = TakeReusable(stackSize);
    if (!block) {
        block = std::make_unique<IrpBlock>();
        block->capacity = stackSize;
        block->locations = std::make_unique<IO_STACK_LOCATION[]>(static_cast<std::size_t>(stackSize));
    }
    // From here no smart pointer owns the block, until IoFreeIrp puts it in the queue.
    IrpBlock& b = *block.release();
    b.irp = IRP{};
    b.irp.Block = &b;
    b.irp.StackCount = stackSize;
    // Locations are numbered from 1, and number n is element n - 1. With two locations a new IRP
    // stands at 3, and the first IoCallDriver moves it to 2, which is element 1.
    b.irp.CurrentLocation = static_cast<CCHAR>(stackSize + 1);
    b.irp.Tail.Overlay.CurrentStackLocation = &b.locations[stackSize];
    ResetLocations(b);
    b.handedBack = false;
    b.kernelOwned = false;
    b.privilege = Privilege::Ordinary;
    b.ownsSystemBuffer = false;
    b.ownsMdl = false;
    b.copyBackTo = nullptr;
    b.copyBackLength = 0;
    b.onComplete = nullptr;
    b.referencedFile = nullptr;
    b.life.store(IrpLife::Live, std::memory_order_release);
    gLiveIrps.fetch_add(1);
    return b;
}

IrpBlock& LiveBlock(PIRP irp, const char* operation) {
    if (!irp || !irp->Block) {
        BugCheck(std::string(operation) + " on something that is not an IRP");
    }
    if (irp->Block->life.load(std::memory_order_acquire) != IrpLife::Live) {
        BugCheck(std::string(operation) + " on an IRP that was already completed and freed");
    }
    return *irp->Block;
}

// For an IRP that is not at a driver, since IoFreeIrp insists on that. No data is copied back, but
// the status, event and callback are still delivered.
void FinishUnsent(IrpBlock& block) {
    block.copyBackTo = nullptr;
    FinishAtTop(block);
}

// Silences the callback, event and status block, so that FinishUnsent just frees the buffers and
// drops the file reference.
void DiscardUnsent(IrpBlock& block) {
    block.onComplete = nullptr;
    block.irp.UserEvent = nullptr;
    block.irp.UserIosb = nullptr;
    FinishUnsent(block);
}

std::int64_t LiveIrps() {
    return gLiveIrps.load();
}

bool IsRequestorPrivileged(PIRP irp) {
    IrpBlock& block = LiveBlock(irp, "IsRequestorPrivileged");
    return irp->RequestorMode == KernelMode || block.privilege == Privilege::Privileged;
}

}  // namespace kernel

using kernel::IrpBlock;
using kernel::LiveBlock;

PIRP IoAllocateIrp(CCHAR stackSize, BOOLEAN) {
    return &kernel::AllocateIrpBlock(stackSize).irp;
}

void IoFreeIrp(PIRP irp) {
    IrpBlock& block = LiveBlock(irp, "IoFreeIrp");
    if (irp->CurrentLocation <= irp->StackCount) {
        kernel::BugCheck("IoFreeIrp of an IRP that a driver still holds");
    }
    block.onComplete = nullptr;
    // Marked before it is queued; otherwise another thread could take the block and set it Live,
    // only for this store to mark it Freed.
    block.life.store(kernel::IrpLife::Freed, std::memory_order_release);
    kernel::gLiveIrps.fetch_sub(1);
    std::lock_guard lock(kernel::gPoolMutex);
    kernel::gFreed.emplace_back(&block);
}

// Lets the allocator send the same IRP again. The block link, MDL and stack count survive, while
// the rest, including the Cancel flag, is reset.
void IoReuseIrp(PIRP irp, NTSTATUS status) {
    IrpBlock& block = LiveBlock(irp, "IoReuseIrp");
    if (irp->CurrentLocation <= irp->StackCount) {
        kernel::BugCheck("IoReuseIrp of an IRP that a driver still holds");
    }
    const CCHAR count = irp->StackCount;
    const PMDL mdl = irp->MdlAddress;
    irp->CancelRoutine = nullptr;
    *irp = IRP{};
    irp->Block = &block;
    irp->MdlAddress = mdl;
    irp->StackCount = count;
    irp->CurrentLocation = static_cast<CCHAR>(count + 1);
    irp->Tail.Overlay.CurrentStackLocation = &block.locations[count];
    irp->IoStatus.Status = status;
    kernel::ResetLocations(block);
    block.handedBack = false;
}

PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP irp) {
    LiveBlock(irp, "IoGetCurrentIrpStackLocation");
    if (irp->CurrentLocation < 1 || irp->CurrentLocation > irp->StackCount) {
        kernel::BugCheck("IoGetCurrentIrpStackLocation of an IRP that is not at a driver");
    }
    return irp->Tail.Overlay.CurrentStackLocation;
}

PIO_STACK_LOCATION IoGetNextIrpStackLocation(PIRP irp) {
    LiveBlock(irp, "IoGetNextIrpStackLocation");
    if (irp->CurrentLocation <= 1) {
        kernel::BugCheck("NO_MORE_IRP_STACK_LOCATIONS: no location below the current one");
    }
    return irp->Tail.Overlay.CurrentStackLocation - 1;
}

void IoSkipCurrentIrpStackLocation(PIRP irp) {
    LiveBlock(irp, "IoSkipCurrentIrpStackLocation");
    if (irp->CurrentLocation > irp->StackCount) {
        kernel::BugCheck("IoSkipCurrentIrpStackLocation past the top location");
    }
    // Offsets the step down in IoCallDriver: from location 2 this moves to 3 and the call returns
    // to 2, so the lower driver works on the same location.
    ++irp->CurrentLocation;
    ++irp->Tail.Overlay.CurrentStackLocation;
}

// Gives an allocator a location of its own without calling a driver, so that
// IoGetCurrentIrpStackLocation works before the IRP is sent.
void IoSetNextIrpStackLocation(PIRP irp) {
    LiveBlock(irp, "IoSetNextIrpStackLocation");
    if (irp->CurrentLocation <= 1) {
        kernel::BugCheck("NO_MORE_IRP_STACK_LOCATIONS in IoSetNextIrpStackLocation");
    }
    --irp->CurrentLocation;
    --irp->Tail.Overlay.CurrentStackLocation;
}

void IoCopyCurrentIrpStackLocationToNext(PIRP irp) {
    PIO_STACK_LOCATION current = IoGetCurrentIrpStackLocation(irp);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    *next = *current;
    // If these were copied too, the routine registered by the driver above would run once for each
    // location.
    next->CompletionRoutine = nullptr;
    next->Context = nullptr;
    next->Control = 0;
}

void IoSetCompletionRoutine(PIRP irp, PIO_COMPLETION_ROUTINE routine, PVOID context, BOOLEAN invokeOnSuccess,
                            BOOLEAN invokeOnError, BOOLEAN invokeOnCancel) {
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    // Kept in the lower driver's location, because completing that location triggers it.
    // IoCopyCurrentIrpStackLocationToNext clears these fields, so it has to be called first.
    next->CompletionRoutine = routine;
    next->Context = context;
    next->Control = 0;
    if (invokeOnSuccess) {
        next->Control |= SL_INVOKE_ON_SUCCESS;
    }
    if (invokeOnError) {
        next->Control |= SL_INVOKE_ON_ERROR;
    }
    if (invokeOnCancel) {
        next->Control |= SL_INVOKE_ON_CANCEL;
    }
}

void IoMarkIrpPending(PIRP irp) {
    IoGetCurrentIrpStackLocation(irp)->Control |= SL_PENDING_RETURNED;
}

NTSTATUS IoCallDriver(PDEVICE_OBJECT device, PIRP irp) {
    if (KeGetCurrentIrql() > DISPATCH_LEVEL) {
        kernel::BugCheck("IoCallDriver above DISPATCH_LEVEL");
    }
    IrpBlock& block = LiveBlock(irp, "IoCallDriver");
    if (!device) {
        kernel::BugCheck("IoCallDriver without a device");
    }
    if (irp->CurrentLocation <= 1) {
        kernel::BugCheck("NO_MORE_IRP_STACK_LOCATIONS: IoCallDriver past the last stack location");
    }
    // Sending the IRP again makes another completion legitimate, so the mark left by the last one
    // is dropped.
    block.handedBack = false;
    --irp->CurrentLocation;
    --irp->Tail.Overlay.CurrentStackLocation;
    PIO_STACK_LOCATION location = irp->Tail.Overlay.CurrentStackLocation;
    location->DeviceObject = device;
    if (!device->DriverObject) {
        if (device->LowerDevice) {
            // A device without a driver passes the IRP on. The step is undone because the nested
            // call repeats it: 3 to 2, back to 3, then 2, so no location is used up.
            ++irp->CurrentLocation;
            ++irp->Tail.Overlay.CurrentStackLocation;
            return IoCallDriver(device->LowerDevice, irp);
        }
        return kernel::CompleteWith(irp, irp->IoStatus.Status);
    }
    const UCHAR major = location->MajorFunction;
    PDRIVER_DISPATCH dispatch =
        major <= IRP_MJ_MAXIMUM_FUNCTION ? device->DriverObject->MajorFunction[major] : nullptr;
    if (!dispatch) {
        irp->IoStatus.Information = 0;
        return kernel::CompleteWith(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
    // The driver may have completed and freed the IRP before returning, so nothing touches it
    // afterwards.
    return dispatch(device, irp);
}

void IoCompleteRequest(PIRP irp, CCHAR) {
    if (KeGetCurrentIrql() > DISPATCH_LEVEL) {
        kernel::BugCheck("IoCompleteRequest above DISPATCH_LEVEL");
    }
    IrpBlock& block = LiveBlock(irp, "IoCompleteRequest");
    if (irp->CurrentLocation > irp->StackCount + 1 ||
        (block.handedBack && irp->CurrentLocation > irp->StackCount)) {
        kernel::BugCheck("MULTIPLE_IRP_COMPLETE_REQUESTS: IRP completed twice");
    }
    if (irp->IoStatus.Status == STATUS_PENDING) {
        kernel::BugCheck("IoCompleteRequest with STATUS_PENDING");
    }
    // From here on a cancel can no longer reach the driver's routine.
    std::atomic_ref<PDRIVER_CANCEL>(irp->CancelRoutine).exchange(nullptr);
    while (irp->CurrentLocation <= irp->StackCount) {
        PIO_STACK_LOCATION location = irp->Tail.Overlay.CurrentStackLocation;
        const UCHAR control = location->Control;
        const PIO_COMPLETION_ROUTINE routine = location->CompletionRoutine;
        const PVOID context = location->Context;
        // Stepping up before the call makes the routine's own driver current. With two locations,
        // completing from 1 passes the device in location 2; completing from 2 reaches the top,
        // where the device is null.
        ++irp->CurrentLocation;
        ++irp->Tail.Overlay.CurrentStackLocation;
        irp->PendingReturned = (control & SL_PENDING_RETURNED) ? TRUE : FALSE;
        *location = IO_STACK_LOCATION{};
        const bool atTop = irp->CurrentLocation > irp->StackCount;
        if (routine && kernel::ShouldInvoke(irp, control)) {
            PDEVICE_OBJECT device = atTop ? nullptr : irp->Tail.Overlay.CurrentStackLocation->DeviceObject;
            if (routine(device, irp, context) == STATUS_MORE_PROCESSING_REQUIRED) {
                if (atTop) {
                    // The allocator has the IRP back, and completing it again without sending it
                    // is a bug check. Lower down no mark is needed, because the driver that kept
                    // the IRP can complete it from its own location.
                    block.handedBack = true;
                }
                return;
            }
            if (block.life.load() != kernel::IrpLife::Live) {
                kernel::BugCheck(
                    "a completion routine freed its IRP without STATUS_MORE_PROCESSING_REQUIRED");
            }
        } else if (irp->PendingReturned && !atTop) {
            // No routine ran to pass the pending mark up, so it is done here. A routine that does
            // run has to call IoMarkIrpPending itself.
            irp->Tail.Overlay.CurrentStackLocation->Control |= SL_PENDING_RETURNED;
        }
    }
    kernel::FinishAtTop(block);
}

PDRIVER_CANCEL IoSetCancelRoutine(PIRP irp, PDRIVER_CANCEL routine) {
    LiveBlock(irp, "IoSetCancelRoutine");
    // The exchange gives the old routine to one party. A driver that clears its routine and gets
    // null back knows that a cancel or completion has already taken it.
    return std::atomic_ref<PDRIVER_CANCEL>(irp->CancelRoutine).exchange(routine);
}

void IoAcquireCancelSpinLock(PKIRQL oldIrql) {
    KeAcquireSpinLock(&kernel::gCancelLock, oldIrql);
}

void IoReleaseCancelSpinLock(KIRQL irql) {
    KeReleaseSpinLock(&kernel::gCancelLock, irql);
}

BOOLEAN IoCancelIrp(PIRP irp) {
    LiveBlock(irp, "IoCancelIrp");
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    // Set before the routine is taken, so a driver that installs its routine too late for the
    // exchange below finds Cancel set when it checks afterwards.
    std::atomic_ref<BOOLEAN>(irp->Cancel).store(TRUE);
    PDRIVER_CANCEL routine = std::atomic_ref<PDRIVER_CANCEL>(irp->CancelRoutine).exchange(nullptr);
    if (!routine) {
        IoReleaseCancelSpinLock(irql);
        return FALSE;
    }
    // The routine is called with the cancel lock held and must release it, using this saved level.
    irp->CancelIrql = irql;
    PDEVICE_OBJECT device = irp->CurrentLocation <= irp->StackCount
                                ? irp->Tail.Overlay.CurrentStackLocation->DeviceObject
                                : nullptr;
    routine(device, irp);
    // TRUE means that a cancel routine was called, not that the IRP has completed.
    return TRUE;
}
