// The stream object's own cost per 64 KB buffer on the read path: a buffer queued on the main output, its
// read block sent through the dispatcher, finished at once by a fake slot side, and handed back to the
// caller's completion routine. Beside it the same with the slot side copying 64 KB of pre-generated data
// into the buffer (what the real data path adds), and a plain memcpy of 64 KB.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "driver/chip/core/chip_context.h"
#include "driver/chip/stream/stream_object.h"
#include "driver/chip/stream/stream_setters.h"
#include "driver/chip/stream/tests/fake_stream_slots.h"
#include "driver/chip/testing/fake_card.h"
#include "platform/kernel/testing/deterministic_kernel.h"

namespace {

constexpr ULONG kBufferBytes = 64 * 1024;
constexpr ULONG kKey = 1;

struct RunningStream {
    kernel::testing::DeterministicKernel k;
    chip::testing::FakeCard card;
    PDMA_ADAPTER adapter = IoGetDmaAdapter(nullptr, nullptr, nullptr);
    chip::ChipContext* ctx = nullptr;
    std::unique_ptr<chip::testing::FakeStreamSlots> slots;

    RunningStream() {
        auto resources = card.Resources();
        chip::ChipContextCreate(card.Fdo(), &resources, adapter, &ctx);
        // The fake slot side stands in for the firmware: only the dispatcher's readiness is needed.
        ctx->booted = 1;
        ctx->engineRunning = 1;
        slots = std::make_unique<chip::testing::FakeStreamSlots>(ctx);
        slots->read = chip::testing::FakeStreamSlots::Answer::AtOnce;
        slots->readBytes = kBufferBytes;
        chip::StrmSetQueues(ctx, 0, kKey, 32, kBufferBytes);
        chip::StrmSetBitrate(ctx, kKey, 6000000);
        chip::StrmStart(ctx, 0, kKey);
    }
    ~RunningStream() {
        chip::StrmClose(ctx, 0, kKey);
        slots.reset();
        chip::StreamFreeAll(ctx);
        chip::ChipContextDestroy(ctx);
        adapter->DmaOperations->PutDmaAdapter(adapter);
    }
};

struct alignas(16) Buffer {
    std::uint8_t bytes[kBufferBytes];
};

ULONGLONG gFilled = 0;
void Done(chip::StrmBufferCompletion* c) {
    gFilled += c->length;
}

void ReadLoop(benchmark::State& state, bool copy) {
    RunningStream s;
    std::vector<std::uint8_t> produced(kBufferBytes);
    for (ULONG i = 0; i < kBufferBytes; ++i) {
        produced[i] = static_cast<std::uint8_t>(i * 7);
    }
    if (copy) {
        s.slots->readSource = produced;
    }
    auto buffer = std::make_unique<Buffer>();
    chip::StrmBufferCompletion completion;
    gFilled = 0;
    for (auto _ : state) {
        // The fake keeps a copy of every block; only the last few are of interest here.
        if (s.slots->reads.size() > 1024) {
            s.slots->reads.clear();
        }
        const NTSTATUS status =
            chip::StrmQueueOutBuffer(s.ctx, 0, kKey, buffer->bytes, kBufferBytes, Done, &completion);
        if (status != STATUS_SUCCESS) {
            state.SkipWithError("buffer refused");
            break;
        }
        benchmark::DoNotOptimize(buffer->bytes[0]);
    }
    if (gFilled != ULONGLONG(state.iterations()) * kBufferBytes) {
        state.SkipWithError("not every buffer came back full");
    }
    state.SetBytesProcessed(state.iterations() * kBufferBytes);
}

void BM_ReadPathDriverOnly64K(benchmark::State& state) {
    ReadLoop(state, false);
}
BENCHMARK(BM_ReadPathDriverOnly64K);

void BM_ReadPathWithSlotCopy64K(benchmark::State& state) {
    ReadLoop(state, true);
}
BENCHMARK(BM_ReadPathWithSlotCopy64K);

void BM_Memcpy64K(benchmark::State& state) {
    std::vector<std::uint8_t> from(kBufferBytes, 0x5A);
    auto to = std::make_unique<Buffer>();
    for (auto _ : state) {
        std::memcpy(to->bytes, from.data(), kBufferBytes);
        benchmark::DoNotOptimize(to->bytes[0]);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kBufferBytes);
}
BENCHMARK(BM_Memcpy64K);

}  // namespace
