// The sample output pin on the kernel's real threads: frames of 64 KB and 1 MB filled by its timer DPC and
// completed to the host, beside a memcpy of the same bytes (the pin's fill is one copy per frame, so memcpy
// is the limit); the 4 KB run gives the framework's cost per frame.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/ks/frame.h"
#include "platform/ks/testing/harness.h"
#include "platform/ks/testing/sample_driver.h"

namespace {

using ks::testing::Harness;
using ks::testing::SampleDriver;

// Frames kept at the pin. While the benchmark thread waits for the oldest, the three behind it are
// already queued, so the pin need not wait for a resend.
constexpr int kInFlight = 4;

// A reusable read frame whose end the benchmark thread waits for.
class BenchFrame final : public ks::FrameSink {
  public:
    // The region is declared before the frame, so it is built before the frame that uses it and
    // destroyed after it.
    explicit BenchFrame(ULONG size)
        : region_(ks::MakeHeapRegion(size)), frame_(*this, region_, 0, size) {}
    void Send(PFILE_OBJECT pin) {
        {
            std::lock_guard lock(mutex_);
            // Cleared before the send: the completion may come on another thread before SendFrame
            // returns, and clearing afterwards would lose it and leave Wait hanging. The lock is
            // released first because frameCompleted takes it too.
            done_ = false;
        }
        ks::SendFrame(pin, IOCTL_KS_READ_STREAM, frame_);
    }
    // Returns at once when the frame has already ended, since the flag and not the notification
    // decides.
    NTSTATUS Wait() {
        std::unique_lock lock(mutex_);
        ended_.wait(lock, [&] { return done_; });
        return status_;
    }
    // Reads without the lock, so it is meant for the time between a Wait and the next Send, when
    // no completion can write it.
    ULONG Used() const { return used_; }
    void frameCompleted(ks::Frame& frame, NTSTATUS status) override {
        std::lock_guard lock(mutex_);
        status_ = status;
        used_ = frame.Header().DataUsed;
        done_ = true;
        // Notified under the lock, so the waiter cannot return and destroy the frame while
        // notify_one is still using the condition variable.
        ended_.notify_one();
    }

  private:
    std::shared_ptr<ks::PayloadRegion> region_;
    ks::Frame frame_;
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    NTSTATUS status_ = STATUS_PENDING;
    ULONG used_ = 0;
};

void BM_SampleOutputPin(benchmark::State& state) {
    const auto size = static_cast<ULONG>(state.range(0));
    SampleDriver::Reset();
    Harness::Options options;
    options.mode = kernel::RunMode::Threaded;
    Harness h(SampleDriver::DriverEntry, options);
    PFILE_OBJECT filter = nullptr;
    PFILE_OBJECT pin = nullptr;
    const KSDATAFORMAT format = SampleDriver::StreamFormat(size);
    if (h.OpenFilter(SampleDriver::kFilterReference, &filter) != STATUS_SUCCESS ||
        h.CreatePin(filter, SampleDriver::kStreamOut, ks::testing::BytesOf(format), &pin) != STATUS_SUCCESS ||
        h.SetState(pin, KSSTATE_RUN) != STATUS_SUCCESS) {
        state.SkipWithError("the sample output pin did not start");
        return;
    }
    // Held by pointer because a BenchFrame owns a mutex and cannot move, and the window and the
    // pin keep its address.
    std::vector<std::unique_ptr<BenchFrame>> frames;
    std::deque<BenchFrame*> window;
    // Fills the window before timing starts. Its front stays the frame sent longest ago, as each
    // resend goes to the back.
    for (int i = 0; i < kInFlight; ++i) {
        frames.push_back(std::make_unique<BenchFrame>(size));
        frames.back()->Send(pin);
        window.push_back(frames.back().get());
    }
    bool whole = true;
    for (auto _ : state) {
        BenchFrame* oldest = window.front();
        window.pop_front();
        whole = whole && oldest->Wait() == STATUS_SUCCESS && oldest->Used() == size;
        oldest->Send(pin);
        window.push_back(oldest);
    }
    h.SetState(pin, KSSTATE_STOP);
    // Every frame must have ended before the vector destroys it. The status is ignored, as a stop
    // may end frames without filling them.
    for (BenchFrame* f : window) {
        f->Wait();
    }
    // Reported after the stop and the drain, and without returning, so a bad run still closes its
    // pin and filter.
    if (!whole) {
        state.SkipWithError("a frame came back short or failed");
    }
    // One frame per iteration, multiplied in 64 bits: 4096 iterations of 1 MB already make 2^32
    // bytes.
    state.SetBytesProcessed(state.iterations() * std::int64_t{size});
    h.Close(pin);
    h.Close(filter);
}
// Wall time, because the filling happens on other threads while this one sleeps; its own CPU time
// would make the pin look faster than it is.
BENCHMARK(BM_SampleOutputPin)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20)->UseRealTime();

void BM_Memcpy(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    std::vector<UCHAR> in(size, 0x5A), out(size);
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), size);
        // Nothing reads the output, so without this and the clobber the compiler could drop the
        // copy.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}
// The same sizes as the pin's runs, so that each has its counterpart.
BENCHMARK(BM_Memcpy)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20);

}  // namespace
