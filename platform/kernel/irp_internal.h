#pragma once
// Kernel-side record of an IRP: its stack locations, where it is in its life, and what the kernel must do
// when it completes (copy buffered output back, free what it allocated, report to the sender).

#include <atomic>
#include <memory>

#include "platform/kernel/irp.h"
#include "platform/kernel/pool.h"

namespace kernel {

enum class IrpLife : std::uint8_t { Live, Freed };

struct IrpBlock {
    IRP irp;
    std::unique_ptr<IO_STACK_LOCATION[]> locations;
    CCHAR capacity = 0;
    std::atomic<IrpLife> life{IrpLife::Live};
    // Completion reached the top and the creator's routine kept the IRP.
    bool handedBack = false;
    // Built by the kernel: freed when completion reaches the top.
    bool kernelOwned = false;
    Privilege privilege = Privilege::Ordinary;
    bool ownsSystemBuffer = false;
    bool ownsMdl = false;
    // Buffered output: the sender's buffer the system buffer is copied back into.
    void* copyBackTo = nullptr;
    ULONG copyBackLength = 0;
    IoCompletionCallback onComplete;
    PFILE_OBJECT referencedFile = nullptr;
};

inline constexpr ULONG kIrpBufferTag = PoolTag("IrpB");

// A fresh IRP whose locations are all unused (CurrentLocation = stackSize + 1).
IrpBlock& AllocateIrpBlock(CCHAR stackSize);
// The block of a live IRP; a freed (completed) IRP is a bug check naming `operation`.
IrpBlock& LiveBlock(PIRP irp, const char* operation);
std::int64_t LiveIrps();
// A kernel-built IRP that could not be sent: reports its status to its sender and frees it.
void FinishUnsent(IrpBlock& block);
// The same without any report (the builder answers null instead).
void DiscardUnsent(IrpBlock& block);

// Lays the sender's buffers into the IRP as the control code's transfer method asks.
NTSTATUS SetUpControlBuffers(IrpBlock& block, ULONG code, const void* in, ULONG inLength, void* out,
                             ULONG outLength);
// Sends a kernel-built IRP to `device` and waits for its completion (the top loop in deterministic mode).
IO_STATUS_BLOCK SendAndWait(PDEVICE_OBJECT device, PIRP irp);

}  // namespace kernel
