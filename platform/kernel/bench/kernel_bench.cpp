// Costs of the kernel stand-in's primitives in threaded mode (the device host's mode).
#include <benchmark/benchmark.h>

#include <atomic>

#include "platform/kernel/executive.h"
#include "platform/kernel/wdm.h"

namespace {

// Scopes threaded mode to one benchmark run: workers start on construction, and Reset runs on
// every way out.
struct ThreadedKernel {
    ThreadedKernel() { kernel::Executive::Get().StartThreaded(); }
    ~ThreadedKernel() { kernel::Executive::Get().Reset(); }
};

// No threaded kernel is started and no other thread touches the lock, so this is the uncontended
// cost.
void BM_SpinLockPair(benchmark::State& state) {
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    for (auto _ : state) {
        KIRQL old;
        KeAcquireSpinLock(&lock, &old);
        KeReleaseSpinLock(&lock, old);
    }
}
BENCHMARK(BM_SpinLockPair);

// Never reset between runs or benchmarks; each round looks only for a change from the value it
// read.
std::atomic<int> gRuns{0};
void CountDpc(PKDPC, PVOID, PVOID, PVOID) {
    gRuns.fetch_add(1, std::memory_order_release);
}

void BM_DpcQueueAndRun(benchmark::State& state) {
    ThreadedKernel kernel;
    KDPC dpc;
    KeInitializeDpc(&dpc, CountDpc, nullptr);
    for (auto _ : state) {
        // Must be read before the DPC is queued. Read afterwards, it could already include the
        // run, and the loop below would spin forever.
        int before = gRuns.load(std::memory_order_acquire);
        KeInsertQueueDpc(&dpc, nullptr, nullptr);
        while (gRuns.load(std::memory_order_acquire) == before) {
        }
    }
}
BENCHMARK(BM_DpcQueueAndRun)->UseRealTime();

void BM_TimerArmAndFire(benchmark::State& state) {
    ThreadedKernel kernel;
    KTIMER timer;
    KDPC dpc;
    KeInitializeTimer(&timer);
    KeInitializeDpc(&dpc, CountDpc, nullptr);
    for (auto _ : state) {
        int before = gRuns.load(std::memory_order_acquire);
        // A negative due time is relative to now, a positive one absolute.
        LARGE_INTEGER due;
        due.QuadPart = -1;  // 100 ns: as soon as the timer thread sees it
        KeSetTimer(&timer, due, &dpc);
        while (gRuns.load(std::memory_order_acquire) == before) {
        }
    }
}
BENCHMARK(BM_TimerArmAndFire)->UseRealTime();

}  // namespace
