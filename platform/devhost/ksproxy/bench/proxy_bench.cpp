// Preview-sized frames through the proxy's output stream (the door's shared slots, the pump thread and the
// copy into a downstream buffer) from the sample driver in a threaded host in another process, beside
// memcpy of the same bytes.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/devhost/ksproxy/output_stream.h"
#include "platform/devhost/socket_door.h"
#include "platform/devhost/testing/host_child.h"
#include "platform/devhost/testing/pin_state.h"
#include "platform/ks/testing/sample_driver.h"

namespace {

using Sample = ks::testing::SampleDriver;

constexpr ULONG kPreviewFrame = 1179648;  // 720 x 480 x 2 and then some, the preview pin's frame
constexpr std::uint32_t kSlots = 8;

// The pin's part of a delivery: the frame copied into a buffer of the downstream allocator's size.
class CopyingSink final : public ksproxy::FrameSink {
  public:
    explicit CopyingSink(std::size_t size) : buffer_(size) {}
    void Frame(std::span<const std::uint8_t> data, const devhost::wire::StreamHeaderImage&,
               std::span<const std::uint8_t>) override {
        // A frame larger than the buffer is clipped to it, though the byte count below takes the
        // frame's full size.
        std::memcpy(buffer_.data(), data.data(), std::min(data.size(), buffer_.size()));
        // Nothing reads the buffer afterwards, so without this the compiler could drop the copy
        // being measured.
        benchmark::ClobberMemory();
        // The copy is done before locking; the mutex covers the counters that the benchmark thread
        // reads.
        std::lock_guard lock(mutex_);
        ++frames_;
        bytes_ += data.size();
        changed_.notify_all();
    }
    // Blocks until the total exceeds `frames`: WaitBeyond(0) returns with the first frame,
    // WaitBeyond(5) with the sixth.
    void WaitBeyond(std::uint64_t frames) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return frames_ > frames; });
    }
    std::uint64_t Frames() {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    std::uint64_t Bytes() {
        std::lock_guard lock(mutex_);
        return bytes_;
    }

  private:
    std::vector<std::uint8_t> buffer_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t frames_ = 0;
    std::uint64_t bytes_ = 0;
};

// Sets up the whole path, from host process to running pin, outside the timed loop. An iteration
// waits for at least one new frame and may cover several, so the totals come from the sink and not
// from the iteration count.
void BM_ProxyPreviewFrames(benchmark::State& state) {
    devhost::testing::HostChild host("zq2-proxy-bench-");
    devhost::SocketDoor door({.path = host.Socket(), .name = "proxy bench"});
    std::vector<devhost::InterfaceInfo> captures;
    door.enumerateInterfaces(KSCATEGORY_CAPTURE, captures);
    devhost::Handle filter = 0, pin = 0;
    if (captures.empty() || door.open(captures[0].link, &filter) != STATUS_SUCCESS ||
        door.createPin(filter, Sample::StreamPinConnect(Sample::kStreamOut, kPreviewFrame), &pin) !=
            STATUS_SUCCESS) {
        state.SkipWithError("no stream pin");
        return;
    }
    NTSTATUS status = STATUS_SUCCESS;
    auto stream = ksproxy::OutputStream::Attach(door, pin, kSlots, 64, &status);
    if (!stream) {
        state.SkipWithError("no slots");
        return;
    }
    // The pin is taken up through the streaming states in order, one step at a time, before the
    // pump starts.
    for (KSSTATE s : {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN}) {
        devhost::testing::SetPinState(door, pin, s);
    }
    CopyingSink sink(kPreviewFrame);
    stream->Start(sink);
    std::uint64_t seen = 0;
    for (auto _ : state) {
        sink.WaitBeyond(seen);
        // Rereading the total skips frames that piled up: if 8 have arrived when 6 was awaited,
        // the next wait is for the ninth.
        seen = sink.Frames();
    }
    // The stream is stopped and joined before the totals are read, so that the bytes and the frame
    // count describe the same deliveries.
    stream->RequestStop();
    stream->Join();
    state.SetBytesProcessed(static_cast<std::int64_t>(sink.Bytes()));
    state.counters["frames"] = static_cast<double>(sink.Frames());
    devhost::testing::SetPinState(door, pin, KSSTATE_STOP);
    // The stream was attached to this pin through this door, so it is released before the pin is
    // closed.
    stream.reset();
    door.close(pin);
    door.close(filter);
}
// The work is done on other threads and in another process; this thread's CPU time would leave
// most of it out.
BENCHMARK(BM_ProxyPreviewFrames)->UseRealTime();

void BM_MemcpyOfAPreviewFrame(benchmark::State& state) {
    // Both buffers are filled here, so first-touch page faults stay out of the timing.
    std::vector<std::uint8_t> from(kPreviewFrame, 7), to(kPreviewFrame);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), kPreviewFrame);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPreviewFrame));
}
BENCHMARK(BM_MemcpyOfAPreviewFrame);

}  // namespace
