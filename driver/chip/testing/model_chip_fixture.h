#pragma once
// A chip context over the simulated card (hardware::Card with the standard engines), on the deterministic
// kernel. The context is taken into service the way a finished boot leaves it for these commands (chip memory
// up, identifier read, serial port initialised, marked booted) without running the bring-up or the firmware,
// so the tests of one engine do not depend on the others.

#include <gtest/gtest.h>

#include <memory>

#include "driver/chip/core/chip_context.h"
#include "driver/chip/core/chip_engines.h"
#include "driver/chip/core/chip_os.h"
#include "driver/chip/core/chip_registers.h"
#include "driver/chip/core/hal_dispatch.h"
#include "driver/chip/testing/chip_fixture.h"
#include "hardware/chip/card.h"
#include "hardware/chip/standard_engines.h"
#include "platform/kernel/testing/deterministic_kernel.h"

namespace chip::testing {

class ModelChipFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        card = std::make_unique<hardware::Card>(board);
        hardware::InstallStandardEngines(card->Chip());
        // Chip memory as the bring-up leaves it.
        card->Chip().Memory().SetAvailable(true);
        adapter = IoGetDmaAdapter(nullptr, nullptr, nullptr);
        const CM_PARTIAL_RESOURCE_LIST resources = card->TranslatedResources();
        ASSERT_EQ(ChipContextCreate(card->PhysicalDeviceObject(), &resources, adapter, &ctx), STATUS_SUCCESS);
        ctx->chipId = ChipRead(ctx, reg::kChipId);
        ASSERT_EQ(SerialInit(ctx), 0);
        ctx->booted = 1;
    }
    void TearDown() override {
        if (ctx) {
            ChipDisconnectInterrupt(ctx);
            ChipContextDestroy(ctx);
        }
        adapter->DmaOperations->PutDmaAdapter(adapter);
        card.reset();
        EXPECT_EQ(kernel::LiveIoMappings(), 0);
    }

    // The interrupt routine on the card's line, as the device start connects it.
    void ConnectInterrupt() {
        ASSERT_EQ(
            ChipConnectInterrupt(
                ctx, [](PKINTERRUPT, PVOID c) { return ChipInterruptService(static_cast<ChipContext*>(c)); },
                ctx),
            STATUS_SUCCESS);
    }

    template <class Engine>
    Engine& Model() {
        Engine* e = card->Chip().Find<Engine>();
        EXPECT_NE(e, nullptr);
        return *e;
    }

    LONG Dispatch(TestBlock& b, HalMappingTable* owner = nullptr) {
        return HalDispatchCommand(ctx, 0, owner, b.get());
    }

    kernel::testing::DeterministicKernel k;
    // The board the card is made as; a derived fixture may change it in its constructor.
    hardware::BoardKind board = hardware::BoardKind::FirstGeneration;
    std::unique_ptr<hardware::Card> card;
    PDMA_ADAPTER adapter = nullptr;
    ChipContext* ctx = nullptr;
};

}  // namespace chip::testing
