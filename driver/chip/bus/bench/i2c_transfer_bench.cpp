// I2C segments per second through HalI2cTransfer against the simulated card: a two-byte register write
// (one segment) and a one-byte register read (write, then read with a repeated START: two segments), at
// PASSIVE_LEVEL (the embedded block) and at DISPATCH_LEVEL (a pool block per request). Bus time is virtual;
// what is measured is the driver's and the model's own work per segment.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>

#include "driver/chip/bus/i2c_request.h"
#include "driver/chip/core/chip_context.h"
#include "driver/chip/core/chip_engines.h"
#include "driver/chip/core/chip_os.h"
#include "driver/chip/core/chip_registers.h"
#include "hardware/chip/card.h"
#include "hardware/chip/i2c_master_model.h"
#include "hardware/chip/i2c_register_device.h"
#include "hardware/chip/standard_engines.h"
#include "platform/kernel/testing/deterministic_kernel.h"

namespace {

struct CardInService {
    kernel::testing::DeterministicKernel k;
    std::unique_ptr<hardware::Card> card =
        std::make_unique<hardware::Card>(hardware::BoardKind::FirstGeneration);
    PDMA_ADAPTER adapter = IoGetDmaAdapter(nullptr, nullptr, nullptr);
    chip::ChipContext* ctx = nullptr;

    CardInService() {
        hardware::InstallStandardEngines(card->Chip());
        card->Chip().Find<hardware::I2cMasterModel>()->AddDevice<hardware::I2cRegisterDevice>(0, 0x50);
        const CM_PARTIAL_RESOURCE_LIST resources = card->TranslatedResources();
        chip::ChipContextCreate(card->PhysicalDeviceObject(), &resources, adapter, &ctx);
        chip::I2cMasterInit(ctx);
        ctx->booted = 1;
    }
    ~CardInService() {
        chip::ChipContextDestroy(ctx);
        adapter->DmaOperations->PutDmaAdapter(adapter);
        card.reset();
    }
};

void Run(benchmark::State& state, ULONG operation, KIRQL level) {
    CardInService c;
    std::array<UCHAR, 2> bytes{0x10, 0x5A};
    std::array<UCHAR, 1> in{};
    chip::I2cRequest r;
    r.operation = operation;
    r.bus = 0;
    r.device = 0xA0;
    r.writeData = bytes.data();
    r.writeLength = operation == chip::kI2cOpWriteRead ? 1 : 2;
    r.readBuffer = in.data();
    r.readLength = operation == chip::kI2cOpWriteRead ? 1 : 0;
    const int segments = operation == chip::kI2cOpWriteRead ? 2 : 1;
    KIRQL old = PASSIVE_LEVEL;
    if (level == DISPATCH_LEVEL) {
        KeRaiseIrql(DISPATCH_LEVEL, &old);
    }
    for (auto _ : state) {
        if (chip::HalI2cTransfer(c.ctx, &r) != 1) {
            state.SkipWithError("transfer failed");
            break;
        }
    }
    if (level == DISPATCH_LEVEL) {
        KeLowerIrql(old);
    }
    state.SetItemsProcessed(state.iterations() * segments);
    state.counters["segments/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * segments), benchmark::Counter::kIsRate);
}

void BM_I2cWritePassive(benchmark::State& state) {
    Run(state, chip::kI2cOpWrite, PASSIVE_LEVEL);
}
void BM_I2cWriteDispatch(benchmark::State& state) {
    Run(state, chip::kI2cOpWrite, DISPATCH_LEVEL);
}
void BM_I2cWriteReadPassive(benchmark::State& state) {
    Run(state, chip::kI2cOpWriteRead, PASSIVE_LEVEL);
}
BENCHMARK(BM_I2cWritePassive);
BENCHMARK(BM_I2cWriteDispatch);
BENCHMARK(BM_I2cWriteReadPassive);

}  // namespace
