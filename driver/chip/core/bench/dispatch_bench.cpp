// Cost of the dispatcher's own work: a trivial command (code 42, answered by the dispatcher) and one
// watchdog aging pass over 1000 tracked blocks.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "driver/chip/core/chip_context.h"
#include "driver/chip/core/hal_commands.h"
#include "driver/chip/core/hal_dispatch.h"
#include "driver/chip/testing/fake_card.h"
#include "platform/kernel/testing/deterministic_kernel.h"

namespace {

// Measures two paths on a booted simulated card: a full dispatch of one command, and one aging
// pass over a table of tracked blocks. BootedCard brings the card up outside the timed loops. The
// aging figure includes taking and releasing the request lock.
struct BootedCard {
    kernel::testing::DeterministicKernel k;
    chip::testing::FakeCard card;
    PDMA_ADAPTER adapter = IoGetDmaAdapter(nullptr, nullptr, nullptr);
    chip::ChipContext* ctx = nullptr;

    BootedCard() {
        auto resources = card.Resources();
        chip::ChipContextCreate(card.Fdo(), &resources, adapter, &ctx);
        chip::ChipInit(ctx, 0, nullptr);
    }
    ~BootedCard() {
        // The context was created with the adapter, so it goes first.
        chip::ChipContextDestroy(ctx);
        adapter->DmaOperations->PutDmaAdapter(adapter);
    }
};

struct Block {
    chip::HalCommandBlock header{};
    ULONG params[4]{};
};

void BM_DispatchPortBase(benchmark::State& state) {
    BootedCard b;
    Block block;
    block.header.size = sizeof block;
    block.header.command = chip::HAL_CMD_GET_PORT_BASE;
    for (auto _ : state) {
        // Set again on every pass, so each dispatch starts with a full timeout.
        block.header.timeoutMs = 100;  // tracked: the full path through the request table
        benchmark::DoNotOptimize(chip::HalDispatchCommand(b.ctx, 0, nullptr, &block.header));
    }
}
BENCHMARK(BM_DispatchPortBase);

void BM_AgingPass1000Blocks(benchmark::State& state) {
    BootedCard b;
    std::vector<Block> blocks(1000);
    for (auto& blk : blocks) {
        // Rounds down to a multiple of 20 and takes off 40, which gives 4294967220.
        blk.header.timeoutMs = 0xFFFFFFE0u / 20 * 20 - 40;  // long enough never to expire here
        chip::HalRequestTrack(b.ctx, &blk.header);
    }
    for (auto _ : state) {
        KIRQL old;
        KeAcquireSpinLock(&b.ctx->requestLock, &old);
        chip::HalRequestAge(b.ctx);
        KeReleaseSpinLock(&b.ctx->requestLock, old);
    }
    // The table refers to these blocks, so they are untracked before the vector is destroyed.
    for (auto& blk : blocks) {
        chip::HalRequestUntrack(b.ctx, &blk.header);
    }
}
BENCHMARK(BM_AgingPass1000Blocks);

}  // namespace
