// The simulated DMA engine's own copy path, without the driver: a descriptor list of 4 KB descriptors in chip
// memory, the kick, the engine's timer and the move between host (bus) memory and chip memory, for 4 KB and
// 64 KB in both directions, beside memcpy of the same sizes. The end-to-end cost with the driver is in
// driver/chip/dma/bench.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "hardware/chip/chip_model.h"
#include "hardware/chip/dma_engine_model.h"
#include "platform/base/clock.h"
#include "platform/kernel/dma.h"

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kListOffset = 0x100000;
constexpr std::uint32_t kChipData = 0x200000;

void ReportThroughput(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
}

// A chip with its DMA engine on a virtual clock, and a host buffer on the bus.
struct ModelDma {
    explicit ModelDma(std::size_t bytes) : host(bytes, 0x5A), bus(kernel::DmaBus::Map(host.data(), bytes)) {}
    ~ModelDma() { kernel::DmaBus::Unmap(bus); }

    // The list for a move of the whole buffer, in 4 KB descriptors, written into chip memory as one block.
    void WriteList(bool toChip) {
        const auto count = static_cast<std::uint32_t>(host.size() / hardware::dma::kMaxLength);
        std::vector<std::uint8_t> list(16 * count);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t hostAddress = bus + i * hardware::dma::kMaxLength;
            const std::uint32_t chipAddress = kChipData + i * hardware::dma::kMaxLength;
            std::uint32_t control = hardware::dma::kMaxLength;
            control |= toChip ? hardware::dma::kDestinationChip : hardware::dma::kSourceChip;
            if (i + 1 == count) {
                control |= hardware::dma::kLast | hardware::dma::kInterrupt;
            }
            const std::array<std::uint32_t, 4> words = {toChip ? hostAddress : chipAddress,
                                                        toChip ? chipAddress : hostAddress, control, 0};
            std::memcpy(&list[16 * i], words.data(), 16);
        }
        chip.Memory().Write(kListOffset, list);
    }

    // One transfer from the kick to its end.
    bool Move() {
        chip.Registers().HostWrite(hardware::dma::kKick, kListOffset);
        clock.Advance(1ms);
        const bool done = (chip.Registers().Peek(hardware::dma::kStatus) & hardware::dma::kStatusDone) != 0;
        chip.Registers().HostWrite(hardware::dma::kStatus, hardware::dma::kStatusDone);
        return done;
    }

    base::VirtualClock clock;
    base::ScopedClockOverride useClock{clock};
    hardware::ChipModel chip{hardware::ChipConfig{}};
    hardware::DmaEngineModel& dma = chip.Install<hardware::DmaEngineModel>();
    std::vector<std::uint8_t> host;
    std::uint32_t bus;
};

void Move(benchmark::State& state, bool toChip) {
    const auto bytes = static_cast<std::size_t>(state.range(0));
    ModelDma m(bytes);
    m.WriteList(toChip);
    for (auto _ : state) {
        if (!m.Move()) {
            state.SkipWithError("the transfer did not end");
            break;
        }
        benchmark::DoNotOptimize(m.host.data());
    }
    ReportThroughput(state, bytes);
}

void BM_ModelDmaToChip(benchmark::State& state) {
    Move(state, true);
}
BENCHMARK(BM_ModelDmaToChip)->Arg(4096)->Arg(65536);

void BM_ModelDmaFromChip(benchmark::State& state) {
    Move(state, false);
}
BENCHMARK(BM_ModelDmaFromChip)->Arg(4096)->Arg(65536);

void BM_ModelMemcpy(benchmark::State& state) {
    const auto bytes = static_cast<std::size_t>(state.range(0));
    std::vector<std::uint8_t> from(bytes, 0x5A), to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    ReportThroughput(state, bytes);
}
BENCHMARK(BM_ModelMemcpy)->Arg(4096)->Arg(65536);

}  // namespace
