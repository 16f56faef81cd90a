// Chip command blocks (a GPIO read, 136 bytes each way) through CreateFile and DeviceIoControl over the
// socket door to a threaded host in another process, beside a bare request and reply of the same sizes over
// a socket pair with another process: what the transport allows.

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "platform/devhost/setupapi/setupapi.h"
#include "platform/devhost/setupapi/user_side.h"
#include "platform/devhost/socket_door.h"
#include "platform/devhost/testing/host_child.h"
#include "platform/devhost/wire.h"
#include "platform/dshow/uuids.h"

namespace {

constexpr DWORD IOCTL_HAL_COMMAND = 0x220889;
constexpr std::size_t kBlockBytes = 136;
// The device control on the wire: the block travels both ways.
constexpr std::size_t kRequestBytes =
    sizeof(devhost::wire::Header) + sizeof(devhost::wire::IoctlRequest) + kBlockBytes;
constexpr std::size_t kReplyBytes = sizeof(devhost::wire::Header) + 4 + kBlockBytes;

// Each pair is a byte offset and the 32-bit value stored there; the other bytes stay zero. {0,
// 136} repeats the block's own size, and {4, 61} puts the GPIO command, 61, into bytes 4 to 7.
std::vector<std::uint8_t> GpioReadBlock() {
    std::vector<std::uint8_t> block(kBlockBytes, 0);
    const std::uint32_t words[][2] = {{0, 136}, {4, 61}, {12, 2}, {104, 0xFFFFFFFFu}, {120, 48}, {124, 1}};
    for (const auto& [offset, value] : words) {
        std::memcpy(block.data() + offset, &value, 4);
    }
    return block;
}

// The host has to exist before the door is given its socket path, and the door before it becomes
// the current one. The locals go in reverse order, so the door is destroyed before the host.
void BM_HalBlockThroughDeviceFile(benchmark::State& state) {
    devhost::testing::HostChild host("zq2-setupapi-bench-");
    devhost::SocketDoor door({.path = host.Socket(), .name = "bench"});
    devhost::ScopedDoor current(door);
    devhost::InstallUserSide();
    const auto captures = devhost::interfacesOf(AM_KSCATEGORY_CAPTURE);
    HANDLE file = captures.empty() ? INVALID_HANDLE_VALUE
                                   : CreateFileA(captures[0].link.c_str(), GENERIC_READ | GENERIC_WRITE,
                                                 FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        state.SkipWithError("no device file");
        return;
    }
    // Filled once, outside the timed loop: each call passes the same block as its output buffer,
    // with no input buffer, so later calls send whatever the previous one left in it.
    std::vector<std::uint8_t> block = GpioReadBlock();
    for (auto _ : state) {
        DWORD returned = 0;
        if (!DeviceIoControl(file, IOCTL_HAL_COMMAND, nullptr, 0, block.data(), kBlockBytes, &returned,
                             nullptr)) {
            // A skipped benchmark must leave its loop itself, hence the break; the file is still
            // closed below.
            state.SkipWithError("device control failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    CloseHandle(file);
}
// Wall time, because much of the work is done in the host's process, which this thread's CPU time
// does not count.
BENCHMARK(BM_HalBlockThroughDeviceFile)->UseRealTime();

void BM_BareRequestReplyOfTheSameSize(benchmark::State& state) {
    int fds[2];
    // SOCK_SEQPACKET keeps message boundaries, so one recv takes one whole request or reply and
    // neither side has to reassemble a stream.
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) != 0) {
        state.SkipWithError("no socket pair");
        return;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        char request[kRequestBytes];
        char reply[kReplyBytes] = {};
        // recv returns 0 once the parent closes its end, which ends the child; this is why the
        // parent closes before it waits. The child closed its own copy of that end first, as it
        // would otherwise keep the connection open and never see the end.
        while (::recv(fds[1], request, sizeof request, 0) > 0) {
            ::send(fds[1], reply, sizeof reply, 0);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    char request[kRequestBytes] = {};
    char reply[kReplyBytes];
    for (auto _ : state) {
        ::send(fds[0], request, sizeof request, 0);
        benchmark::DoNotOptimize(::recv(fds[0], reply, sizeof reply, 0));
    }
    state.SetItemsProcessed(state.iterations());
    ::close(fds[0]);
    ::waitpid(child, nullptr, 0);
}
BENCHMARK(BM_BareRequestReplyOfTheSameSize)->UseRealTime();

}  // namespace
