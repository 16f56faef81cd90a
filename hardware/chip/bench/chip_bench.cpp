// Cost of the driver's register and frame-buffer accesses through the kernel's mapped windows into the chip
// model, beside the kernel's own dispatch to a handler that does nothing.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "hardware/chip/card.h"
#include "platform/kernel/wdm.h"

namespace {

using hardware::BoardKind;
using hardware::Card;

// A card with its windows mapped as the driver maps them.
struct Mapped {
    // The windows are mapped once here, ahead of a benchmark's timed loop, so the mapping cost
    // stays out of the figures.
    explicit Mapped(BoardKind kind) : card(kind) {
        const CM_PARTIAL_RESOURCE_LIST list = card.TranslatedResources();
        for (ULONG i = 0; i < list.Count; ++i) {
            const auto& d = list.PartialDescriptors[i];
            // Port and interrupt descriptors carry no memory range to map.
            if (d.Type != CmResourceTypeMemory) {
                continue;
            }
            void* va = MmMapIoSpace(d.u.Memory.Start, d.u.Memory.Length, MmNonCached);
            // The two memory windows are told apart by length, not by their place in the list: up
            // to 0x10000 bytes is taken as registers, anything larger as the frame buffer.
            if (d.u.Memory.Length <= 0x10000) {
                regs = static_cast<volatile ULONG*>(va);
            } else {
                fb = static_cast<volatile UCHAR*>(va);
                fbLength = d.u.Memory.Length;
            }
        }
    }
    // This body runs before the card member is destroyed, so both views go while the card still
    // backs their ranges.
    ~Mapped() {
        MmUnmapIoSpace(const_cast<ULONG*>(regs), 0x10000);
        MmUnmapIoSpace(const_cast<UCHAR*>(fb), fbLength);
    }
    // The offset is in bytes and regs counts ULONGs: 0x1004 / 4 is element 0x401, which lies at
    // byte 0x1004 again. An offset that is not a multiple of 4 would be rounded down.
    volatile ULONG* Reg(ULONG offset) const { return regs + offset / 4; }

    Card card;
    volatile ULONG* regs = nullptr;
    volatile UCHAR* fb = nullptr;
    // Kept because unmapping needs the length the window was mapped with.
    ULONG fbLength = 0;
};

// The kernel's part alone: resolve the mapping, call a handler.
struct NullHandler : IoRangeHandler {
    ULONG Read(ULONGLONG, int) override { return 0; }
    void Write(ULONGLONG, int, ULONG) override {}
};

// The baseline for the register benchmarks below: what they cost beyond this is the chip model's
// share.
void BM_KernelDispatchOnly(benchmark::State& state) {
    NullHandler handler;
    const ULONGLONG base = kernel::AllocatePhysicalRange(0x10000);
    // Declared after the handler, so it is destroyed before the handler it refers to.
    auto attachment = kernel::AttachMemoryRange(base, 0x10000, handler);
    PHYSICAL_ADDRESS pa;
    pa.QuadPart = static_cast<LONGLONG>(base);
    auto* regs = static_cast<volatile ULONG*>(MmMapIoSpace(pa, 0x10000, MmNonCached));
    for (auto _ : state) {
        // Here the index counts ULONGs, so this reads byte offset 0x100.
        benchmark::DoNotOptimize(READ_REGISTER_ULONG(regs + 0x40));
    }
    MmUnmapIoSpace(const_cast<ULONG*>(regs), 0x10000);
}
BENCHMARK(BM_KernelDispatchOnly);

void BM_RegisterReadStorage(benchmark::State& state) {
    Mapped m(BoardKind::FirstGeneration);
    for (auto _ : state) {
        benchmark::DoNotOptimize(READ_REGISTER_ULONG(m.Reg(0x1004)));
    }
}
BENCHMARK(BM_RegisterReadStorage);

void BM_RegisterWriteStorage(benchmark::State& state) {
    Mapped m(BoardKind::FirstGeneration);
    ULONG v = 0;
    for (auto _ : state) {
        // The value changes on each pass, so no write repeats the one before it.
        WRITE_REGISTER_ULONG(m.Reg(0x1004), ++v);
    }
}
BENCHMARK(BM_RegisterWriteStorage);

void BM_RegisterReadChipId(benchmark::State& state) {  // a claimed, read-only word
    Mapped m(BoardKind::FirstGeneration);
    for (auto _ : state) {
        benchmark::DoNotOptimize(READ_REGISTER_ULONG(m.Reg(0x478)));
    }
}
BENCHMARK(BM_RegisterReadChipId);

void BM_RegisterReadChipClock(benchmark::State& state) {  // computed from the clock
    Mapped m(BoardKind::FirstGeneration);
    for (auto _ : state) {
        benchmark::DoNotOptimize(READ_REGISTER_ULONG(m.Reg(0x6130)));
    }
}
BENCHMARK(BM_RegisterReadChipClock);

void BM_RegisterReadPending(benchmark::State& state) {  // 0x414, computed from the cause rules
    Mapped m(BoardKind::FirstGeneration);
    for (auto _ : state) {
        benchmark::DoNotOptimize(READ_REGISTER_ULONG(m.Reg(0x414)));
    }
}
BENCHMARK(BM_RegisterReadPending);

void BM_StatusAcknowledgeWithLineChange(benchmark::State& state) {
    // The ISR's usual work: a cause comes and is cleared by writing it back; the line rises and drops.
    Mapped m(BoardKind::FirstGeneration);
    WRITE_REGISTER_ULONG(m.Reg(0x418), 0x80);
    // The same bit that the loop raises in 0x1094. Both writes are setup and stay outside the
    // timed loop.
    WRITE_REGISTER_ULONG(m.Reg(0x1098), 0x40);
    auto& regs = m.card.Chip().Registers();
    for (auto _ : state) {
        // Set directly in the register block, not through the mapped window, since a cause comes
        // from the chip's side and not from the host.
        regs.SetBits(0x1094, 0x40);
        // Writing back the value just read clears exactly the causes that were seen. Without it
        // the next pass would find the bit already set and the line would not move.
        WRITE_REGISTER_ULONG(m.Reg(0x1094), READ_REGISTER_ULONG(m.Reg(0x1094)));
    }
}
BENCHMARK(BM_StatusAcknowledgeWithLineChange);

void BM_RegisterWriteRecorded(benchmark::State& state) {
    Mapped m(BoardKind::FirstGeneration);
    auto& regs = m.card.Chip().Registers();
    regs.RecordWrites(true);
    ULONG v = 0;
    for (auto _ : state) {
        WRITE_REGISTER_ULONG(m.Reg(0x1004), ++v);
        // Drops the record every 65536 writes so it does not grow for the whole run; the cost of
        // clearing is spread over those passes.
        if ((v & 0xFFFF) == 0) {
            regs.ClearWriteRecord();
        }
    }
}
BENCHMARK(BM_RegisterWriteRecorded);

void BM_FrameBufferByteWrite(benchmark::State& state) {  // the firmware copy's shape, paged window
    Mapped m(BoardKind::DualCx2584x);
    ULONG i = 0;
    for (auto _ : state) {
        // The mask walks the first 1 MiB and wraps: after 0xFFFFF the offset is 0 again.
        WRITE_REGISTER_UCHAR(m.fb + (i & 0xFFFFF), static_cast<UCHAR>(i));
        ++i;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_FrameBufferByteWrite);

void BM_FrameBufferWordRead(benchmark::State& state) {
    Mapped m(BoardKind::FirstGeneration);
    for (auto _ : state) {
        benchmark::DoNotOptimize(READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(m.fb + 0x1000)));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 4);
}
BENCHMARK(BM_FrameBufferWordRead);

void BM_FrameBufferBlockRead4K(benchmark::State& state) {
    Mapped m(BoardKind::FirstGeneration);
    std::vector<ULONG> buffer(1024);
    for (auto _ : state) {
        // The count is in ULONGs: 1024 of them make the 4096 bytes reported below.
        READ_REGISTER_BUFFER_ULONG(reinterpret_cast<volatile ULONG*>(m.fb + 0x10000), buffer.data(), 1024);
        // Makes the compiler treat the buffer as used, so the copy into it is kept.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 4096);
}
BENCHMARK(BM_FrameBufferBlockRead4K);

}  // namespace
