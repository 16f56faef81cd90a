/*
 * Builds a simulated card for a board, boots it through the chip layer, asks it to identify itself
 * and, on request, records its stream, printing the outcomes to `out`. RunCard drives the whole
 * sequence; IdentifyBlock carries the request and its reply, and CardIsr passes interrupts to the
 * chip context. Teardown reverses setup: the context is destroyed first, then the DMA adapter is
 * released, and the simulated card goes last, at the end of the scope. One success flag narrows
 * from stage to stage, so a recording is tried only after a good boot and identify.
 */
#include "tools/card_run.h"

#include <chrono>
#include <string>

#include "driver/chip/boot/chip_boot.h"
#include "driver/chip/core/chip_context.h"
#include "driver/chip/core/hal_commands.h"
#include "driver/chip/core/hal_dispatch.h"
#include "hardware/firmware/simulated_card.h"
#include "hardware/streams/firmware_streams.h"
#include "platform/kernel/wdm.h"
#include "tools/card_recording.h"

namespace tools {

namespace {

// HalSubmitSync is given only the header's address, so the header comes first and its size has to
// count the parameters behind it. The first parameter carries the request; the other three are
// printed as the reply.
struct IdentifyBlock {
    chip::HalCommandBlock header{};
    ULONG params[4]{};
};

BOOLEAN CardIsr(PKINTERRUPT, PVOID context) {
    return chip::ChipInterruptService(static_cast<chip::ChipContext*>(context));
}

}  // namespace

bool RunCard(const hardware::BoardDescription& board, const RecordingRequest* recording, std::FILE* out) {
    hardware::SimulatedCard sim(board.kind);
    sim.Chip().Install<hardware::FirmwareStreams>();
    PDMA_ADAPTER adapter = IoGetDmaAdapter(sim.Card().PhysicalDeviceObject(), nullptr, nullptr);
    const CM_PARTIAL_RESOURCE_LIST resources = sim.Card().TranslatedResources();
    chip::ChipContext* ctx = nullptr;
    std::fprintf(out, "%s\n", std::string(board.name).c_str());
    if (!NT_SUCCESS(chip::ChipContextCreate(sim.Card().PhysicalDeviceObject(), &resources, adapter, &ctx))) {
        std::fprintf(out, "  could not take the card's resources\n");
        adapter->DmaOperations->PutDmaAdapter(adapter);
        return false;
    }
    const auto start = base::SystemClock().Now();
    const NTSTATUS boot = chip::ChipInit(ctx, 0, nullptr);
    const auto bootMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(base::SystemClock().Now() - start);
    bool ok = NT_SUCCESS(boot);
    if (ok) {
        // Connected only once ChipInit has succeeded; the context handed over here is what CardIsr
        // casts back.
        chip::ChipConnectInterrupt(ctx, CardIsr, ctx);
        IdentifyBlock identify;
        identify.header.size = sizeof identify;
        identify.header.command = chip::HAL_CMD_CHIP_ACCESS;
        identify.header.timeoutMs = 1000;
        identify.params[0] = 9;  // identify
        chip::HalSubmitSync(ctx, &identify.header, chip::HalWait::Wait);
        // The shift turns bytes into megabytes: 0x4000000 prints as 64.
        std::fprintf(
            out, "  booted in %lld ms: chip 0x%x (%s generation), clock mode %u, core %u kHz, DRAM %u MB\n",
            static_cast<long long>(bootMs.count()), ctx->chipId, ctx->chipId >= 64 ? "second" : "first",
            ctx->activeClockMode, ctx->coreClockKhz, ctx->dramSize >> 20);
        std::fprintf(
            out, "  PCI %04x:%04x subsystem %04x:%04x rev %u; firmware %s; %u pages of chip memory free\n",
            ctx->pciIds.vendor, ctx->pciIds.device, ctx->pciIds.subsystemVendor, ctx->pciIds.subsystem,
            ctx->pciIds.revision, ctx->engineRunning ? "running" : "not running", ctx->pageMap.pages);
        std::fprintf(out, "  identify: status %d, vendor 0x%04x, family 0x%04x, chip 0x%02x\n",
                     identify.header.status, identify.params[1], identify.params[2], identify.params[3]);
        ok = identify.header.status == chip::HAL_STATUS_DONE;
        if (ok && recording) {
            const RecordingResult r = RecordProgramStream(ctx, recording->path, recording->seconds);
            ok = RecordingComplete(r, recording->seconds);
            // A negative count means the recording never began. Zero or more bytes with `ok` false
            // is one that began and fell short.
            if (r.bytes < 0) {
                std::fprintf(out, "  recording failed: the stream could not be started or %s not written\n",
                             recording->path.c_str());
            } else {
                std::fprintf(out, "  %s %.2f s of %d s asked of MPEG-2 program stream: %lld bytes in %s\n",
                             ok ? "recorded" : "recording cut short:", r.seconds, recording->seconds, r.bytes,
                             recording->path.c_str());
            }
        }
        // Reached after a failed identify or recording too, because the boot succeeded either way.
        // The chip is stopped while its interrupt is still connected.
        chip::ChipStop(ctx);
        chip::ChipDisconnectInterrupt(ctx);
    } else {
        std::fprintf(out, "  boot failed (0x%08x) after %u attempts\n", static_cast<unsigned>(boot),
                     ctx->bootRetries);
    }
    chip::ChipContextDestroy(ctx);
    adapter->DmaOperations->PutDmaAdapter(adapter);
    return ok;
}

}  // namespace tools
