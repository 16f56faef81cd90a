// Boots simulated cards through the driver's chip layer and reports what each one is. Runs the kernel
// stand-in on real threads (as the device host does); --virtual runs it on the virtual clock instead.
//
//   vemba-card [--virtual] [--record FILE [SECONDS]] [board-number ...]
// --record also records the encoder stream of the first board's first channel into FILE (an MPEG-2
// program stream).
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/chip/boot/chip_boot.h"
#include "driver/chip/core/chip_context.h"
#include "driver/chip/core/hal_commands.h"
#include "driver/chip/core/hal_dispatch.h"
#include "hardware/chip/board_kinds.h"
#include "hardware/firmware/simulated_card.h"
#include "hardware/streams/firmware_streams.h"
#include "platform/kernel/executive.h"
#include "platform/kernel/wdm.h"
#include "tools/card_recording.h"

namespace {

struct IdentifyBlock {
    chip::HalCommandBlock header{};
    ULONG params[4]{};
};

BOOLEAN CardIsr(PKINTERRUPT, PVOID context) {
    return chip::ChipInterruptService(static_cast<chip::ChipContext*>(context));
}

struct Recording {
    std::string path;
    int seconds = 5;
};

bool BootAndReport(const hardware::BoardDescription& board, const Recording* recording) {
    hardware::SimulatedCard sim(board.kind);
    sim.Chip().Install<hardware::FirmwareStreams>();
    PDMA_ADAPTER adapter = IoGetDmaAdapter(sim.Card().PhysicalDeviceObject(), nullptr, nullptr);
    const CM_PARTIAL_RESOURCE_LIST resources = sim.Card().TranslatedResources();
    chip::ChipContext* ctx = nullptr;
    std::printf("%s\n", std::string(board.name).c_str());
    if (!NT_SUCCESS(chip::ChipContextCreate(sim.Card().PhysicalDeviceObject(), &resources, adapter, &ctx))) {
        std::printf("  could not take the card's resources\n");
        adapter->DmaOperations->PutDmaAdapter(adapter);
        return false;
    }
    const auto start = base::SystemClock().Now();
    const NTSTATUS boot = chip::ChipInit(ctx, 0, nullptr);
    const auto bootMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(base::SystemClock().Now() - start);
    bool ok = NT_SUCCESS(boot);
    if (ok) {
        chip::ChipConnectInterrupt(ctx, CardIsr, ctx);
        IdentifyBlock identify;
        identify.header.size = sizeof identify;
        identify.header.command = chip::HAL_CMD_CHIP_ACCESS;
        identify.header.timeoutMs = 1000;
        identify.params[0] = 9;  // identify
        chip::HalSubmitSync(ctx, &identify.header, chip::HalWait::Wait);
        std::printf(
            "  booted in %lld ms: chip 0x%x (%s generation), clock mode %u, core %u kHz, DRAM %u MB\n",
            static_cast<long long>(bootMs.count()), ctx->chipId, ctx->chipId >= 64 ? "second" : "first",
            ctx->activeClockMode, ctx->coreClockKhz, ctx->dramSize >> 20);
        std::printf("  PCI %04x:%04x subsystem %04x:%04x rev %u; firmware %s; %u pages of chip memory free\n",
                    ctx->pciIds.vendor, ctx->pciIds.device, ctx->pciIds.subsystemVendor,
                    ctx->pciIds.subsystem, ctx->pciIds.revision,
                    ctx->engineRunning ? "running" : "not running", ctx->pageMap.pages);
        std::printf("  identify: status %d, vendor 0x%04x, family 0x%04x, chip 0x%02x\n",
                    identify.header.status, identify.params[1], identify.params[2], identify.params[3]);
        ok = identify.header.status == chip::HAL_STATUS_DONE;
        if (ok && recording) {
            const tools::RecordingResult r =
                tools::RecordProgramStream(ctx, recording->path, recording->seconds);
            ok = tools::RecordingComplete(r, recording->seconds);
            if (r.bytes < 0) {
                std::printf("  recording failed: the stream could not be started or %s not written\n",
                            recording->path.c_str());
            } else {
                std::printf("  %s %.2f s of %d s asked of MPEG-2 program stream: %lld bytes in %s\n",
                            ok ? "recorded" : "recording cut short:", r.seconds, recording->seconds, r.bytes,
                            recording->path.c_str());
            }
        }
        chip::ChipStop(ctx);
        chip::ChipDisconnectInterrupt(ctx);
    } else {
        std::printf("  boot failed (0x%08x) after %u attempts\n", static_cast<unsigned>(boot),
                    ctx->bootRetries);
    }
    chip::ChipContextDestroy(ctx);
    adapter->DmaOperations->PutDmaAdapter(adapter);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    bool useVirtual = false;
    std::vector<std::size_t> boards;
    Recording recording;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--virtual") == 0) {
            useVirtual = true;
        } else if (std::strcmp(argv[i], "--record") == 0 && i + 1 < argc) {
            recording.path = argv[++i];
            if (i + 1 < argc && std::strtol(argv[i + 1], nullptr, 10) > 0 && argv[i + 1][0] != '-') {
                recording.seconds = static_cast<int>(std::strtol(argv[++i], nullptr, 10));
            }
        } else {
            const unsigned long n = std::strtoul(argv[i], nullptr, 10);
            if (n >= hardware::kBoards.size()) {
                std::fprintf(stderr, "vemba-card: no board %s (0..%zu)\n", argv[i],
                             hardware::kBoards.size() - 1);
                return 2;
            }
            boards.push_back(n);
        }
    }
    if (boards.empty()) {
        for (std::size_t i = 0; i < hardware::kBoards.size(); ++i) {
            boards.push_back(i);
        }
    }
    base::VirtualClock virtualClock;
    if (useVirtual) {
        kernel::Executive::Get().StartDeterministic(virtualClock);
    } else {
        kernel::Executive::Get().StartThreaded();
    }
    int failures = 0;
    for (std::size_t i = 0; i < boards.size(); ++i) {
        const bool recordHere = i == 0 && !recording.path.empty();
        failures += BootAndReport(hardware::kBoards[boards[i]], recordHere ? &recording : nullptr) ? 0 : 1;
    }
    kernel::Executive::Get().Reset();
    std::printf("%zu card(s) booted, %d failed\n", boards.size() - failures, failures);
    return failures == 0 ? 0 : 1;
}
