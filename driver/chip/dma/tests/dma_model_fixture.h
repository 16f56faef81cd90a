#pragma once
// A chip context over the simulated card with its standard engines, brought as far as the DMA engines need:
// settings, the bring-up script when the card has a DRAM sequencer, the DMA self test, the engines' init, the
// channel and ring tables and the frame-buffer page map, marked booted, with the interrupt connected. The
// firmware is not started, so these tests do not depend on it.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "driver/chip/boot/chip_boot.h"
#include "driver/chip/core/chip_context.h"
#include "driver/chip/core/chip_engines.h"
#include "driver/chip/core/chip_os.h"
#include "driver/chip/core/chip_registers.h"
#include "driver/chip/core/hal_dispatch.h"
#include "driver/chip/dma/dma_host_buffers.h"
#include "hardware/chip/card.h"
#include "hardware/chip/clock_dram_sequencer.h"
#include "hardware/chip/dma_channel_model.h"
#include "hardware/chip/dma_engine_model.h"
#include "hardware/chip/index_ring_source_model.h"
#include "hardware/chip/standard_engines.h"
#include "platform/kernel/testing/deterministic_kernel.h"

namespace chip::testing {

class DmaModelFixture : public ::testing::Test {
  protected:
    explicit DmaModelFixture(hardware::BoardKind board = hardware::BoardKind::FirstGeneration)
        : board_(board) {}

    void SetUp() override {
        card = std::make_unique<hardware::Card>(board_);
        hardware::InstallStandardEngines(card->Chip());
        adapter = IoGetDmaAdapter(nullptr, nullptr, nullptr);
        const CM_PARTIAL_RESOURCE_LIST resources = card->TranslatedResources();
        ASSERT_EQ(ChipContextCreate(card->PhysicalDeviceObject(), &resources, adapter, &ctx), STATUS_SUCCESS);
        ChipSettingsLoad(ctx);
        ctx->chipId = ChipRead(ctx, reg::kChipId);
        ctx->activeClockMode = BootRemapClockMode(ctx->chipId, ctx->settings.Power_Mode);
        if (card->Chip().Find<hardware::ClockDramSequencer>()) {
            ASSERT_EQ(BootScriptRun(ctx), 0);
        }
        ASSERT_EQ(DmaSelfTest(ctx), 0);
        ASSERT_EQ(DmaEngineInit(ctx), 0);
        DmaChannelsInit(ctx);
        const ChipSettings& s = ctx->settings;
        PageMapInit(ctx,
                    reinterpret_cast<ULONG_PTR>(ctx->frameBuffer) + s.MipsHostComEnableInterrupt +
                        s.DmaEnableInterrupt,
                    s.FbMemoryPoolSize - s.DmaDescriptListSize - s.DmaEnableInterrupt);
        ctx->booted = 1;
        ASSERT_EQ(
            ChipConnectInterrupt(
                ctx, [](PKINTERRUPT, PVOID c) { return ChipInterruptService(static_cast<ChipContext*>(c)); },
                ctx),
            STATUS_SUCCESS);
    }

    void TearDown() override {
        if (ctx) {
            EXPECT_EQ(DmaHostBuffersInUse(ctx), 0u) << "every host-buffer handle is released";
            EXPECT_EQ(ctx->interruptPending[kPendingDma], 0);
            ChipDisconnectInterrupt(ctx);
            ChipContextDestroy(ctx);
        }
        adapter->DmaOperations->PutDmaAdapter(adapter);
        card.reset();
        EXPECT_EQ(kernel::LiveIoMappings(), 0);
    }

    // Dispatches and waits (on the virtual clock) until the block is final.
    LONG Run(HalCommandBlock* block, base::Duration bound = std::chrono::seconds(2)) {
        const LONG result = HalDispatchCommand(ctx, 0, nullptr, block);
        if (result == kHalPending) {
            volatile LONG* status = &block->status;
            EXPECT_TRUE(k.RunUntil([status] { return *status != HAL_STATUS_PENDING; }, bound))
                << "command " << block->command << " never finished";
        }
        return result;
    }

    std::vector<std::uint8_t> Dram(ULONG offset, std::size_t n) {
        std::vector<std::uint8_t> out(n);
        EXPECT_TRUE(card->Chip().Memory().Read(offset, out));
        return out;
    }

    hardware::DmaEngineModel& Engine() { return *card->Chip().Find<hardware::DmaEngineModel>(); }
    hardware::DmaChannelModel& Channels() { return *card->Chip().Find<hardware::DmaChannelModel>(); }
    hardware::IndexRingSourceModel& Rings() { return *card->Chip().Find<hardware::IndexRingSourceModel>(); }

    kernel::testing::DeterministicKernel k;
    std::unique_ptr<hardware::Card> card;
    PDMA_ADAPTER adapter = nullptr;
    ChipContext* ctx = nullptr;

  private:
    hardware::BoardKind board_;
};

// Bytes that differ from their neighbours and between seeds.
inline std::vector<std::uint8_t> TestPattern(std::size_t n, std::uint32_t seed) {
    std::vector<std::uint8_t> v(n);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : v) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 16);
    }
    return v;
}

}  // namespace chip::testing
