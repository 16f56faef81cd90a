// The chip debug set of the capture and transcoder filters: chip memory and register window reads and
// writes. It reaches every byte of the card and, through the DMA registers, host memory, so only privileged
// requests are served, and every access stays inside the card's own memory and register window.

#include <cstring>

#include "driver/chip/core/chip_os.h"
#include "driver/chip/dma/dma_transfer.h"
#include "driver/ks/analog_properties.h"
#include "driver/ks/device_state.h"
#include "driver/ks/encoder_store.h"
#include "driver/ks/property_handlers.h"
#include "platform/kernel/irp.h"

namespace zq2avs {

namespace analog {

namespace {

constexpr ULONG kHeaderBytes = sizeof(DebugAccess);

ULONGLONG ChipMemoryBytes(const chip::ChipContext* c) {
    return chip::IsSecondGeneration(c) && c->dramSize ? c->dramSize : c->frameBufferLength;
}

ULONGLONG WholeWords(ULONG length) {
    return (ULONGLONG{length} + 3) & ~ULONGLONG{3};
}

bool InMemory(const chip::ChipContext* c, const DebugAccess& a) {
    return ULONGLONG{a.address} + a.length <= ChipMemoryBytes(c);
}

bool InRegisters(const chip::ChipContext* c, const DebugAccess& a) {
    return a.address % 4 == 0 && ULONGLONG{a.address} + WholeWords(a.length) <= c->registersLength;
}

chip::ChipContext* ChipOf(DeviceState* device) {
    return device ? device->chip : nullptr;
}

// The reply header copies the request's tag and kind.
void StartReply(const DebugAccess& request, UCHAR* reply) {
    DebugAccess header{};
    header.tag = request.tag;
    header.kind = request.kind;
    std::memcpy(reply, &header, kHeaderBytes);
}

}  // namespace

NTSTATUS DebugMemoryRead(DeviceState* device, const DebugAccess& request, UCHAR* reply, ULONG replyLength,
                         ULONG_PTR* returned) {
    chip::ChipContext* c = ChipOf(device);
    if (!c || request.kind != kDebugKindMemory || !InMemory(c, request)) {
        return STATUS_INVALID_PARAMETER;
    }
    if (ULONGLONG{replyLength} < kHeaderBytes + ULONGLONG{request.length}) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    StartReply(request, reply);
    if (request.length != 0 && chip::HalDmaTransfer(c, reply + kHeaderBytes, request.address, request.length,
                                                    chip::kDmaTransferFromChip) != 1) {
        return STATUS_UNSUCCESSFUL;
    }
    *returned = kHeaderBytes + request.length;
    return STATUS_SUCCESS;
}

NTSTATUS DebugRegisterRead(DeviceState* device, const DebugAccess& request, UCHAR* reply, ULONG replyLength,
                           ULONG_PTR* returned) {
    chip::ChipContext* c = ChipOf(device);
    if (!c || request.kind != kDebugKindRegister || !InRegisters(c, request)) {
        return STATUS_INVALID_PARAMETER;
    }
    const ULONGLONG bytes = WholeWords(request.length);
    if (ULONGLONG{replyLength} < kHeaderBytes + bytes) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    StartReply(request, reply);
    for (ULONG offset = 0; offset < request.length; offset += 4) {
        const ULONG word = chip::ChipRead(c, request.address + offset);
        std::memcpy(reply + kHeaderBytes + offset, &word, sizeof word);
    }
    *returned = kHeaderBytes + bytes;
    return STATUS_SUCCESS;
}

// A Set carries its bytes after the record: a length beyond what was sent is refused.
NTSTATUS DebugMemoryWrite(DeviceState* device, const UCHAR* data, ULONG dataLength) {
    chip::ChipContext* c = ChipOf(device);
    DebugAccess a{};
    std::memcpy(&a, data, kHeaderBytes);
    if (!c || a.kind != kDebugKindMemory || !InMemory(c, a) ||
        ULONGLONG{dataLength} < kHeaderBytes + ULONGLONG{a.length}) {
        return STATUS_INVALID_PARAMETER;
    }
    if (a.length == 0) {
        return STATUS_SUCCESS;
    }
    // The transfer takes a writable buffer; the caller's bytes stay as sent.
    auto* bytes = const_cast<UCHAR*>(data + kHeaderBytes);
    return chip::HalDmaTransfer(c, bytes, a.address, a.length, chip::kDmaTransferToChip) == 1
               ? STATUS_SUCCESS
               : STATUS_UNSUCCESSFUL;
}

NTSTATUS DebugRegisterWrite(DeviceState* device, const UCHAR* data, ULONG dataLength) {
    chip::ChipContext* c = ChipOf(device);
    DebugAccess a{};
    std::memcpy(&a, data, kHeaderBytes);
    if (!c || a.kind != kDebugKindRegister || !InRegisters(c, a) ||
        ULONGLONG{dataLength} < kHeaderBytes + WholeWords(a.length)) {
        return STATUS_INVALID_PARAMETER;
    }
    for (ULONG offset = 0; offset < a.length; offset += 4) {
        ULONG word = 0;
        std::memcpy(&word, data + kHeaderBytes + offset, sizeof word);
        chip::ChipWrite(c, a.address + offset, word);
    }
    return STATUS_SUCCESS;
}

}  // namespace analog

namespace {

// The card of a debug request, once the request is whole and its sender privileged.
NTSTATUS DebugCard(PIRP irp, PKSIDENTIFIER request, PVOID data, DeviceState** device) {
    if (!irp || !request || !data) {
        return STATUS_INVALID_PARAMETER;
    }
    if (!kernel::IsRequestorPrivileged(irp)) {
        return STATUS_ACCESS_DENIED;
    }
    *device = DeviceStateFromIrp(irp);
    return *device ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

// The record behind the 24-byte property header of a Get (the item's minimum request guarantees it).
analog::DebugAccess RecordOf(PKSIDENTIFIER request) {
    analog::DebugAccess a{};
    std::memcpy(&a, reinterpret_cast<const UCHAR*>(request) + sizeof(KSPROPERTY), sizeof a);
    return a;
}

template <class Read>
NTSTATUS DebugGet(PIRP irp, PKSIDENTIFIER request, PVOID data, Read read) {
    DeviceState* device = nullptr;
    if (NTSTATUS s = DebugCard(irp, request, data, &device); !NT_SUCCESS(s)) {
        return s;
    }
    ULONG_PTR returned = 0;
    const NTSTATUS s =
        read(device, RecordOf(request), static_cast<UCHAR*>(data), PropertyOutputLength(irp), &returned);
    if (NT_SUCCESS(s)) {
        irp->IoStatus.Information = returned;
    }
    return s;
}

template <class Write>
NTSTATUS DebugSet(PIRP irp, PKSIDENTIFIER request, PVOID data, Write write) {
    DeviceState* device = nullptr;
    if (NTSTATUS s = DebugCard(irp, request, data, &device); !NT_SUCCESS(s)) {
        return s;
    }
    return write(device, static_cast<const UCHAR*>(data), PropertyOutputLength(irp));
}

}  // namespace

NTSTATUS DebugMemoryGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    return DebugGet(irp, request, data, analog::DebugMemoryRead);
}

NTSTATUS DebugMemorySet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    return DebugSet(irp, request, data, analog::DebugMemoryWrite);
}

NTSTATUS DebugRegisterGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    return DebugGet(irp, request, data, analog::DebugRegisterRead);
}

NTSTATUS DebugRegisterSet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    return DebugSet(irp, request, data, analog::DebugRegisterWrite);
}

}  // namespace zq2avs
