// A 4-byte property GET round trip through the socket door to a threaded host in another process, beside a
// bare SOCK_SEQPACKET ping-pong of the same sizes with another process; payload from the sample output pin
// through the shared slots (64 KB and 1 MB frames) beside memcpy of the same bytes.

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include "platform/devhost/socket_door.h"
#include "platform/devhost/testing/host_child.h"
#include "platform/devhost/testing/pin_state.h"
#include "platform/ks/testing/sample_driver.h"

namespace {

using Sample = ks::testing::SampleDriver;

// The request and reply sizes of the property GET on the wire.
constexpr std::size_t kRequestBytes =
    sizeof(devhost::wire::Header) + sizeof(devhost::wire::IoctlRequest) + 24;
constexpr std::size_t kReplyBytes = sizeof(devhost::wire::Header) + 4 + 4;

// The host process, the door and the filter are set up before the loop, so an iteration times one
// blocking property request and nothing else.
void BM_SocketDoorPropertyGet(benchmark::State& state) {
    devhost::testing::HostChild host("zq2-bench-");
    devhost::SocketDoor door({.path = host.Socket(), .name = "bench"});
    std::vector<devhost::InterfaceInfo> captures;
    door.enumerateInterfaces(KSCATEGORY_CAPTURE, captures);
    devhost::Handle filter = 0;
    if (captures.empty() || door.open(captures[0].link, &filter) != STATUS_SUCCESS) {
        state.SkipWithError("no filter");
        return;
    }
    const KSPROPERTY request{Sample::kVendorSet, Sample::kLevel, KSPROPERTY_TYPE_GET};
    const auto* in = reinterpret_cast<const std::uint8_t*>(&request);
    std::uint8_t value[4];
    for (auto _ : state) {
        const auto r = door.ioctl(filter, IOCTL_KS_PROPERTY, {in, sizeof request}, value);
        benchmark::DoNotOptimize(r);
    }
    door.close(filter);
}
// The host works in another process while this thread waits, so this thread's processor time would
// leave out much of the trip; the wall clock covers it.
BENCHMARK(BM_SocketDoorPropertyGet)->UseRealTime();

void BM_BareSeqpacketRoundTrip(benchmark::State& state) {
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds);
    // After the fork both processes hold both ends, and each closes the one it does not use. Had
    // the child kept its copy of fds[0], its recv would not see the end when the parent closes,
    // and waitpid would hang.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        char buffer[kRequestBytes];
        char reply[kReplyBytes] = {};
        // Ends on 0, when the parent has closed its end, or on an error. The child then leaves by
        // _exit, which does not run the exit handlers or flush the output buffers it inherited
        // from the benchmark.
        while (::recv(fds[1], buffer, sizeof buffer, 0) > 0) {
            ::send(fds[1], reply, sizeof reply, 0);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    char request[kRequestBytes] = {};
    char reply[kReplyBytes];
    for (auto _ : state) {
        ::send(fds[0], request, sizeof request, 0);
        // A SOCK_SEQPACKET socket keeps message boundaries, so one recv takes one whole reply.
        benchmark::DoNotOptimize(::recv(fds[0], reply, sizeof reply, 0));
    }
    ::close(fds[0]);
    ::waitpid(child, nullptr, 0);
}
BENCHMARK(BM_BareSeqpacketRoundTrip)->UseRealTime();

// Every slot kept in flight: each filled frame is handed back at once.
void BM_StreamFromOutputPin(benchmark::State& state) {
    const auto frameSize = static_cast<ULONG>(state.range(0));
    constexpr std::uint32_t kSlots = 8;
    devhost::testing::HostChild host("zq2-bench-");
    devhost::SocketDoor door({.path = host.Socket(), .name = "bench"});
    std::vector<devhost::InterfaceInfo> captures;
    door.enumerateInterfaces(KSCATEGORY_CAPTURE, captures);
    devhost::Handle filter = 0, pin = 0;
    // Declared after the door and the host, so the mapping is destroyed before them.
    std::unique_ptr<devhost::StreamMapping> slots;
    if (captures.empty() || door.open(captures[0].link, &filter) != STATUS_SUCCESS ||
        door.createPin(filter, Sample::StreamPinConnect(Sample::kStreamOut, frameSize), &pin) !=
            STATUS_SUCCESS ||
        door.attachStream(pin, kSlots, &slots) != STATUS_SUCCESS) {
        state.SkipWithError("no stream pin");
        return;
    }
    // The pin is stepped up through the states in order before any frame is handed to it.
    for (KSSTATE s : {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN}) {
        devhost::testing::SetPinState(door, pin, s);
    }
    // Guards the four values below, which the completions change and the timing loop reads.
    std::mutex mutex;
    std::condition_variable filled;
    std::uint64_t frames = 0;
    std::uint64_t bytes = 0;
    int inFlight = 0;
    bool stopping = false;
    // A std::function, because the completion inside calls it again by name. It and the
    // completions refer to locals of this function, which therefore must not return while a frame
    // is in flight.
    std::function<void(std::uint32_t)> hand = [&](std::uint32_t slot) {
        {
            std::lock_guard lock(mutex);
            if (stopping) {
                return;
            }
            // Counted before the request starts, so a completion that runs at once cannot take the
            // count below zero. The lock is released before startStreamIo, since the completion
            // takes it too.
            ++inFlight;
        }
        devhost::wire::StreamHeaderImage header;
        header.size = sizeof header;
        header.slot = slot;
        door.startStreamIo(pin, false, header, {},
                           [&, slot](NTSTATUS status, const devhost::wire::StreamHeaderImage& h,
                                     std::span<const std::uint8_t>) {
                               {
                                   std::lock_guard lock(mutex);
                                   --inFlight;
                                   if (status == STATUS_SUCCESS) {
                                       ++frames;
                                       bytes += h.dataUsed;
                                   }
                               }
                               filled.notify_all();
                               // A frame that ends with another status is not handed back, which
                               // lets the pin drain when it is stopped.
                               if (status == STATUS_SUCCESS) {
                                   hand(slot);
                               }
                           });
    };
    for (std::uint32_t i = 0; i < kSlots; ++i) {
        hand(i);
    }
    std::uint64_t seen = 0;
    for (auto _ : state) {
        std::unique_lock lock(mutex);
        // Waits for at least one new frame. If the total goes from 3 to 5 before this thread
        // wakes, both frames count as one iteration, so the throughput is taken from the bytes and
        // not from the iterations.
        filled.wait(lock, [&] { return frames > seen; });
        seen = frames;
    }
    {
        std::lock_guard lock(mutex);
        state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
        state.counters["frames"] = static_cast<double>(frames);
    }
    {
        std::lock_guard lock(mutex);
        // Set under the lock that hand checks it with: from here on the number in flight can only
        // fall.
        stopping = true;
    }
    devhost::testing::SetPinState(door, pin, KSSTATE_STOP);  // hands the frames back
    std::unique_lock lock(mutex);
    filled.wait(lock, [&] { return inFlight == 0; });
    lock.unlock();
    door.close(filter);
}
BENCHMARK(BM_StreamFromOutputPin)->Arg(64 << 10)->Arg(1 << 20)->UseRealTime();

void BM_MemcpyOfAFrame(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    // Filling both buffers touches their pages beforehand, so the loop does not pay for their
    // first use.
    std::vector<std::uint8_t> from(size, 7), to(size);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), size);
        // Makes the compiler treat the copied bytes as read, so it cannot drop the memcpy.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_MemcpyOfAFrame)->Arg(64 << 10)->Arg(1 << 20);

}  // namespace
