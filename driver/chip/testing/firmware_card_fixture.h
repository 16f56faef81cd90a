#pragma once
// A chip context over a complete simulated card (every engine model, the DRAM sequencer and the firmware),
// booted from cold through ChipInit on the deterministic kernel.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "driver/chip/boot/chip_boot.h"
#include "driver/chip/boot/mips_events.h"
#include "driver/chip/boot/mips_registers.h"
#include "driver/chip/boot/mips_ring.h"
#include "driver/chip/core/chip_context.h"
#include "driver/chip/core/chip_os.h"
#include "driver/chip/core/hal_dispatch.h"
#include "driver/chip/testing/chip_fixture.h"
#include "hardware/firmware/simulated_card.h"
#include "platform/kernel/testing/deterministic_kernel.h"

namespace chip::testing {

class FirmwareCardFixture : public ::testing::Test {
  protected:
    void TearDown() override { Release(); }

    // A card of the given board (or configuration), with a context over it; not booted.
    void MakeCard(const hardware::CardConfig& config, const hardware::SimulatedCardOptions& options = {}) {
        Release();
        sim = std::make_unique<hardware::SimulatedCard>(config, options);
        adapter = IoGetDmaAdapter(nullptr, nullptr, nullptr);
        const CM_PARTIAL_RESOURCE_LIST resources = sim->Card().TranslatedResources();
        ASSERT_EQ(ChipContextCreate(sim->Card().PhysicalDeviceObject(), &resources, adapter, &ctx),
                  STATUS_SUCCESS);
    }
    void MakeCard(hardware::BoardKind board, const hardware::SimulatedCardOptions& options = {}) {
        MakeCard(hardware::CardConfig::ForBoard(board), options);
    }

    // Device start: settings, boot, then the interrupt as the KS layer connects it.
    void Boot(ULONG clockMode = 0) {
        ASSERT_EQ(ChipInit(ctx, clockMode, nullptr), STATUS_SUCCESS);
        ConnectInterrupt();
    }
    void ConnectInterrupt() {
        ASSERT_EQ(
            ChipConnectInterrupt(
                ctx, [](PKINTERRUPT, PVOID c) { return ChipInterruptService(static_cast<ChipContext*>(c)); },
                ctx),
            STATUS_SUCCESS);
    }

    hardware::FirmwareModel& Fw() { return sim->Firmware(); }

    // The boot phase of every download attempt, taken when the firmware start pulses the MIPS reset.
    void RecordPhases() {
        sim->Chip().Registers().AddWriteHook(mips_reg::kMipsReset, [this](const hardware::RegisterWrite& w) {
            if (w.value & mips_reg::kMipsResetBit) {
                phases.push_back(ctx->bootState);
            }
        });
    }

    // Runs until `done`, at most `bound` of virtual time.
    bool RunUntil(const std::function<bool()>& done, base::Duration bound = std::chrono::seconds(5)) {
        return k.RunUntil(done, bound);
    }

    void Release() {
        if (ctx) {
            ChipDisconnectInterrupt(ctx);
            ChipContextDestroy(ctx);
            ctx = nullptr;
        }
        if (adapter) {
            adapter->DmaOperations->PutDmaAdapter(adapter);
            adapter = nullptr;
        }
        sim.reset();
    }

    kernel::testing::DeterministicKernel k;
    std::unique_ptr<hardware::SimulatedCard> sim;
    PDMA_ADAPTER adapter = nullptr;
    ChipContext* ctx = nullptr;
    std::vector<ULONG> phases;
};

// A message callback that keeps what it saw.
struct Completion {
    std::vector<std::pair<ULONG, ULONG>> seen;  // (unit index, status)
    static void Callback(ChipContext*, MipsMessage* m, ULONG, ULONG) {
        static_cast<Completion*>(m->context)->seen.emplace_back(m->index, m->status);
    }
};

}  // namespace chip::testing
