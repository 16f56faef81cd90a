// Throughput of the DMA descriptor engines end to end against the simulated card: a HAL command, the bounce
// copy, the descriptor list, the model's transfer, the interrupt, the done DPC and the completion, for 4 KB
// and 64 KB in both directions (and keyed with the cipher), beside memcpy of the same sizes, which is the
// limit. The card's own transfer time passes on the virtual clock; what is measured is the host's work.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "driver/chip/boot/chip_boot.h"
#include "driver/chip/core/chip_context.h"
#include "driver/chip/core/chip_engines.h"
#include "driver/chip/core/chip_os.h"
#include "driver/chip/core/chip_registers.h"
#include "driver/chip/core/hal_commands.h"
#include "driver/chip/core/hal_dispatch.h"
#include "driver/chip/dma/dma_commands.h"
#include "driver/chip/dma/dma_host_buffers.h"
#include "hardware/chip/card.h"
#include "hardware/chip/clock_dram_sequencer.h"
#include "hardware/chip/standard_engines.h"
#include "platform/kernel/testing/deterministic_kernel.h"

namespace {

using namespace std::chrono_literals;

// Throughput as bytes per second, and as decimal megabytes per second (the "MB" rate counter).
void ReportThroughput(benchmark::State& state, std::size_t bytes) {
    const auto total = static_cast<double>(state.iterations()) * static_cast<double>(bytes);
    state.SetBytesProcessed(static_cast<std::int64_t>(total));
    state.counters["MB"] = benchmark::Counter(total / 1e6, benchmark::Counter::kIsRate);
}

// A card whose DMA engines are up, with the interrupt connected.
struct DmaCard {
    kernel::testing::DeterministicKernel k;
    hardware::Card card{hardware::BoardKind::FirstGeneration};
    PDMA_ADAPTER adapter = IoGetDmaAdapter(nullptr, nullptr, nullptr);
    chip::ChipContext* ctx = nullptr;
    bool ready = false;

    DmaCard() {
        hardware::InstallStandardEngines(card.Chip());
        const CM_PARTIAL_RESOURCE_LIST resources = card.TranslatedResources();
        if (chip::ChipContextCreate(card.PhysicalDeviceObject(), &resources, adapter, &ctx) !=
            STATUS_SUCCESS) {
            return;
        }
        chip::ChipSettingsLoad(ctx);
        ctx->chipId = chip::ChipRead(ctx, chip::reg::kChipId);
        ctx->activeClockMode = chip::BootRemapClockMode(ctx->chipId, ctx->settings.Power_Mode);
        if (card.Chip().Find<hardware::ClockDramSequencer>() && chip::BootScriptRun(ctx) != 0) {
            return;
        }
        if (chip::DmaSelfTest(ctx) != 0 || chip::DmaEngineInit(ctx) != 0) {
            return;
        }
        ctx->booted = 1;
        ready = chip::ChipConnectInterrupt(
                    ctx,
                    [](PKINTERRUPT, PVOID c) {
                        return chip::ChipInterruptService(static_cast<chip::ChipContext*>(c));
                    },
                    ctx) == STATUS_SUCCESS;
    }
    ~DmaCard() {
        if (ctx) {
            chip::ChipDisconnectInterrupt(ctx);
            chip::ChipContextDestroy(ctx);
        }
        adapter->DmaOperations->PutDmaAdapter(adapter);
    }

    // Runs one block to its end; false when it did not finish well.
    bool Run(chip::HalCommandBlock* block) {
        block->status = chip::HAL_STATUS_PENDING;
        if (chip::HalDispatchCommand(ctx, 0, nullptr, block) != chip::kHalPending) {
            return false;
        }
        k.RunUntil([block] { return chip::HalStatusLoad(block) != chip::HAL_STATUS_PENDING; }, 1s);
        return chip::HalStatusLoad(block) == chip::HAL_STATUS_DONE;
    }
};

void Transfer(benchmark::State& state, ULONG command) {
    const auto bytes = static_cast<ULONG>(state.range(0));
    DmaCard d;
    if (!d.ready) {
        state.SkipWithError("the card did not come up");
        return;
    }
    std::vector<std::uint8_t> host(bytes, 0x5A);
    const ULONG handle = chip::DmaHostBufferAttach(d.ctx, host.data(), bytes);
    chip::HalDmaBlock block{};
    block.header.size = sizeof block;
    block.header.command = command;
    block.header.timeoutMs = 0xFFFFFFFF;
    block.length = bytes;
    block.first = handle;
    block.chip = 0x200000;
    for (auto _ : state) {
        if (!d.Run(&block.header)) {
            state.SkipWithError("a transfer failed");
            break;
        }
        benchmark::DoNotOptimize(host.data());
    }
    chip::DmaHostBufferRelease(d.ctx, handle);
    ReportThroughput(state, bytes);
}

void BM_DmaToChip(benchmark::State& state) {
    Transfer(state, chip::HAL_CMD_DMA_TO_CHIP);
}
BENCHMARK(BM_DmaToChip)->Arg(4096)->Arg(65536);

void BM_DmaFromChip(benchmark::State& state) {
    Transfer(state, chip::HAL_CMD_DMA_FROM_CHIP);
}
BENCHMARK(BM_DmaFromChip)->Arg(4096)->Arg(65536);

void BM_Dma2ToChipCiphered(benchmark::State& state) {
    const auto bytes = static_cast<ULONG>(state.range(0));
    DmaCard d;
    if (!d.ready) {
        state.SkipWithError("the card did not come up");
        return;
    }
    std::vector<std::uint8_t> host(bytes, 0xA5);
    auto block = std::make_unique<chip::HalDma2Block>();
    block->header.size = sizeof(chip::HalDma2Block);
    block->header.command = chip::HAL_CMD_DMA2_TO_CHIP;
    block->header.timeoutMs = 0xFFFFFFFF;
    block->length = bytes;
    block->chip = 0x200000;
    block->cipherMode = 2;
    for (auto _ : state) {
        // The block's host buffer is released when the block finishes.
        block->header.hostBuffer = chip::DmaHostBufferAttach(d.ctx, host.data(), bytes);
        if (!d.Run(&block->header)) {
            state.SkipWithError("a transfer failed");
            break;
        }
    }
    ReportThroughput(state, bytes);
}
BENCHMARK(BM_Dma2ToChipCiphered)->Arg(4096)->Arg(65536);

void BM_Memcpy(benchmark::State& state) {
    const auto bytes = static_cast<std::size_t>(state.range(0));
    std::vector<std::uint8_t> from(bytes, 0x5A), to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    ReportThroughput(state, bytes);
}
BENCHMARK(BM_Memcpy)->Arg(4096)->Arg(65536);

}  // namespace
