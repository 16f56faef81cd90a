/*
 * Builds a chip context on a fake card for each test and takes it down again, checking that no I/O
 * mapping is left. SetUp only creates the context; a test that needs an initialised chip calls
 * Boot() itself. TestBlock supplies command blocks to send to that context.
 */
#pragma once
// A booted chip context over the fake card, on the deterministic kernel.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "driver/chip/boot/chip_boot.h"
#include "driver/chip/core/chip_context.h"
#include "driver/chip/core/hal_dispatch.h"
#include "driver/chip/testing/fake_card.h"
#include "platform/kernel/testing/deterministic_kernel.h"

namespace chip::testing {

// A block with room for its parameters.
struct TestBlock {
    // Must stay first, with params behind it: get() hands out only the header pointer, and size
    // covers both.
    HalCommandBlock header{};
    ULONG params[32]{};

    explicit TestBlock(ULONG command, ULONG timeoutMs = 0xFFFFFFFF, ULONG size = sizeof(TestBlock)) {
        header.size = size;
        header.command = command;
        header.status = HAL_STATUS_PENDING;
        header.timeoutMs = timeoutMs;
    }
    HalCommandBlock* get() { return &header; }
};

class ChipFixture : public ::testing::Test {
  protected:
    explicit ChipFixture(ULONG chipId = 40) : card(chipId) {}

    void SetUp() override {
        adapter = IoGetDmaAdapter(nullptr, nullptr, nullptr);
        auto resources = card.Resources();
        ASSERT_EQ(ChipContextCreate(card.Fdo(), &resources, adapter, &ctx), STATUS_SUCCESS);
    }
    void TearDown() override {
        // Null if creation failed in SetUp. The context goes before the adapter it was given.
        if (ctx) {
            ChipContextDestroy(ctx);
        }
        adapter->DmaOperations->PutDmaAdapter(adapter);
        EXPECT_EQ(kernel::LiveIoMappings(), 0);
    }
    void Boot() { ASSERT_EQ(ChipInit(ctx, 0, nullptr), STATUS_SUCCESS); }

    // Declared before the card, so it exists when the card's constructor reserves ranges and
    // outlives the card.
    kernel::testing::DeterministicKernel k;
    FakeCard card;
    PDMA_ADAPTER adapter = nullptr;
    ChipContext* ctx = nullptr;
};

}  // namespace chip::testing
