// Cold boots of simulated cards through the firmware start, and message round trips through the ring, on the
// virtual clock. Real time is what the benchmark measures; the virtual time a boot or a round trip takes on
// the card is reported as a counter.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "driver/chip/boot/mips_ring.h"
#include "driver/chip/core/chip_context.h"
#include "hardware/firmware/simulated_card.h"
#include "platform/kernel/testing/deterministic_kernel.h"

namespace {

using namespace std::chrono_literals;

// Measures two paths through the driver on a simulated board: a full ChipInit, and one message
// posted and answered. BenchCard owns the simulated card, the DMA adapter and the chip context,
// and releases them in a fixed order. Each benchmark creates its DeterministicKernel before any
// BenchCard, so the kernel outlives the card. Virtual time is read from the kernel's clock and
// averaged over the iterations.
class BenchCard {
  public:
    explicit BenchCard(hardware::BoardKind board) : sim_(board) {
        adapter_ = IoGetDmaAdapter(nullptr, nullptr, nullptr);
        const CM_PARTIAL_RESOURCE_LIST resources = sim_.Card().TranslatedResources();
        chip::ChipContextCreate(sim_.Card().PhysicalDeviceObject(), &resources, adapter_, &ctx_);
    }
    // The interrupt goes first, so the service routine cannot run on a destroyed context. The
    // adapter goes last because the context was created with it. BM_ColdBoot never calls Connect,
    // so the disconnect also runs without it.
    ~BenchCard() {
        if (ctx_) {
            chip::ChipDisconnectInterrupt(ctx_);
            chip::ChipContextDestroy(ctx_);
        }
        adapter_->DmaOperations->PutDmaAdapter(adapter_);
    }
    // A copy would release the same context and adapter a second time.
    BenchCard(const BenchCard&) = delete;
    BenchCard& operator=(const BenchCard&) = delete;

    chip::ChipContext* Ctx() { return ctx_; }
    // ctx_ is passed twice: first as the context to connect, and last as the argument the service
    // routine gets back. The lambda captures nothing, so it can serve as a plain function pointer.
    bool Connect() {
        return chip::ChipConnectInterrupt(
                   ctx_,
                   [](PKINTERRUPT, PVOID c) {
                       return chip::ChipInterruptService(static_cast<chip::ChipContext*>(c));
                   },
                   ctx_) == STATUS_SUCCESS;
    }

  private:
    hardware::SimulatedCard sim_;
    PDMA_ADAPTER adapter_ = nullptr;
    chip::ChipContext* ctx_ = nullptr;
};

void BM_ColdBoot(benchmark::State& state) {
    kernel::testing::DeterministicKernel k;
    const auto board = static_cast<hardware::BoardKind>(state.range(0));
    double virtualMs = 0;
    for (auto _ : state) {
        // Building and destroying the card stay out of the measured time. The inner block ends the
        // card's life while the timer is paused, so only ChipInit is timed.
        state.PauseTiming();
        {
            BenchCard card(board);
            state.ResumeTiming();
            const auto start = k.Clock().Now();
            if (chip::ChipInit(card.Ctx(), 0, nullptr) != STATUS_SUCCESS) {
                state.SkipWithError("boot failed");
                break;
            }
            virtualMs += std::chrono::duration<double, std::milli>(k.Clock().Now() - start).count();
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
    // The divisor is at least 1, so a run without iterations does not divide by zero. Three boots
    // taking 600 virtual ms in total report 200.
    state.counters["virtual_ms_per_boot"] = benchmark::Counter(
        virtualMs / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1)));
}
BENCHMARK(BM_ColdBoot)
    ->Arg(static_cast<int>(hardware::BoardKind::FirstGeneration))
    ->Arg(static_cast<int>(hardware::BoardKind::DualCx2584x))
    ->Unit(benchmark::kMillisecond);

void BM_MessageRoundTrip(benchmark::State& state) {
    kernel::testing::DeterministicKernel k;
    // The card is booted and connected once, outside the loop, so the iterations measure messages
    // alone.
    BenchCard card(static_cast<hardware::BoardKind>(state.range(0)));
    if (chip::ChipInit(card.Ctx(), 0, nullptr) != STATUS_SUCCESS || !card.Connect()) {
        state.SkipWithError("boot failed");
        return;
    }
    chip::ChipContext* ctx = card.Ctx();
    chip::MipsMessage* m = chip::MipsMessageAlloc(ctx, 800);
    int done = 0;
    m->kind = chip::MIPS_MSG_STREAM_UPDATE;
    // The callback counts answers through this pointer, so `done` must outlive every post.
    m->context = &done;
    m->callback = [](chip::ChipContext*, chip::MipsMessage* msg, ULONG, ULONG) {
        ++*static_cast<int*>(msg->context);
    };
    const auto start = k.Clock().Now();
    for (auto _ : state) {
        const int before = done;
        chip::MipsPayloadWrite(m, 0, static_cast<ULONG>(before));
        // Posts again only after the callback has changed `done`, so the single message is never
        // in the ring twice. The 1 s limit is virtual time.
        if (chip::MipsPost(ctx, m) != 0 || !k.RunUntil([&] { return done != before; }, 1s)) {
            state.SkipWithError("no answer");
            break;
        }
    }
    const double virtualUs = std::chrono::duration<double, std::micro>(k.Clock().Now() - start).count();
    state.SetItemsProcessed(state.iterations());
    state.counters["virtual_us_per_round_trip"] = benchmark::Counter(
        virtualUs / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1)));
    // Freed while the context still exists; `card` is destroyed when the function returns.
    chip::MipsMessageFree(ctx, m);
}
BENCHMARK(BM_MessageRoundTrip)
    ->Arg(static_cast<int>(hardware::BoardKind::FirstGeneration))
    ->Arg(static_cast<int>(hardware::BoardKind::DualCx2584x));

}  // namespace
