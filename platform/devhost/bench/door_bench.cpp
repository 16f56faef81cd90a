// A 4-byte property GET round trip through the socket door to a threaded host in another process, beside a
// bare SOCK_SEQPACKET ping-pong of the same sizes with another process.

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/devhost/socket_door.h"
#include "platform/devhost/socket_listener.h"
#include "platform/devhost/testing/machine.h"
#include "platform/ks/testing/sample_driver.h"

namespace {

using Sample = ks::testing::SampleDriver;
namespace fs = std::filesystem;

// The request and reply sizes of the property GET on the wire.
constexpr std::size_t kRequestBytes =
    sizeof(devhost::wire::Header) + sizeof(devhost::wire::IoctlRequest) + 24;
constexpr std::size_t kReplyBytes = sizeof(devhost::wire::Header) + 4 + 4;

// A threaded host with one card in a child process; its stdout pipe says when it listens.
class HostChild {
  public:
    HostChild() : folder_(fs::temp_directory_path() / ("zq2-bench-" + std::to_string(::getpid()))) {
        fs::create_directories(folder_);
        fs::permissions(folder_, fs::perms::owner_all);
        int ready[2];
        [[maybe_unused]] int r = ::pipe(ready);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            devhost::HostOptions options = devhost::testing::SampleOptions();
            options.mode = kernel::RunMode::Threaded;
            devhost::testing::Machine machine(options);
            machine.addCard({});
            devhost::SocketListener listener(machine.host().server(), {.path = Socket()});
            [[maybe_unused]] ssize_t n = ::write(ready[1], "r", 1);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        char c;
        [[maybe_unused]] ssize_t n = ::read(ready[0], &c, 1);
        ::close(ready[0]);
    }
    ~HostChild() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
    std::string Socket() const { return (folder_ / "devhost.sock").string(); }

  private:
    fs::path folder_;
    pid_t pid_ = -1;
};

void BM_SocketDoorPropertyGet(benchmark::State& state) {
    HostChild host;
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
BENCHMARK(BM_SocketDoorPropertyGet)->UseRealTime();

void BM_BareSeqpacketRoundTrip(benchmark::State& state) {
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        char buffer[kRequestBytes];
        char reply[kReplyBytes] = {};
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
        benchmark::DoNotOptimize(::recv(fds[0], reply, sizeof reply, 0));
    }
    ::close(fds[0]);
    ::waitpid(child, nullptr, 0);
}
BENCHMARK(BM_BareSeqpacketRoundTrip)->UseRealTime();

}  // namespace
