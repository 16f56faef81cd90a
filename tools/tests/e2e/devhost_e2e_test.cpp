// The device host as a program: zq2devhost with the sample driver module, clients in other processes over
// its socket, and zq2devhostctl. The test waits only on the host's replies, notices and exits.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "platform/devhost/socket_door.h"
#include "platform/devhost/testing/machine.h"
#include "platform/devhost/testing/pin_state.h"
#include "platform/ks/testing/sample_driver.h"

namespace devhost {
namespace {

using Sample = ks::testing::SampleDriver;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// Starts the device host as a child process and drives it from separate client processes and
// through its command-line tool. HostProcess makes a scratch folder, waits for the ready line and
// later ends the host. The test forks a client that exits with three objects open and a read
// pending, then connects a second client that asks for the same pins. Order matters: the child is
// reaped before the second client connects, and the log is searched only after the host has
// exited. Both clients and the tool take the socket path from HostProcess::Socket().
template <class T>
Bytes BytesOf(const T& value) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
    return {p, p + sizeof(T)};
}

// Reads one frame into a slot and waits for its reply; the bytes it got, or -1.
long ReadFrame(SocketDoor& door, Handle pin, std::uint32_t slot) {
    // The reply callback holds a reference to this promise, so the function must not return before
    // the reply once the request is pending; the blocking get() at the end ensures that.
    std::promise<long> got;
    wire::StreamHeaderImage header;
    header.size = sizeof header;
    header.slot = slot;
    // Any result but STATUS_PENDING ends here with -1 and no wait. The callback ignores its data
    // span: callers look at the frame through their slot mapping and get only the byte count from
    // here.
    if (door.startStreamIo(pin, false, header, {},
                           [&](NTSTATUS s, const wire::StreamHeaderImage& h, std::span<const std::uint8_t>) {
                               got.set_value(s == STATUS_SUCCESS ? static_cast<long>(h.dataUsed) : -1);
                           }) != STATUS_PENDING) {
        return -1;
    }
    return got.get_future().get();
}

std::string Slurp(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// zq2devhost in a private folder; its first stdout line says it is ready.
class HostProcess {
  public:
    // The process id in the folder name keeps test processes that run at the same time apart.
    // Construction blocks until the host has printed a line or closed its stdout.
    HostProcess() : folder_(fs::temp_directory_path() / ("zq2-e2e-" + std::to_string(::getpid()))) {
        fs::create_directories(folder_ / "drive");
        fs::permissions(folder_, fs::perms::owner_all);
        std::ofstream(folder_ / "sample.manifest") << testing::SampleManifest();
        int out[2];
        EXPECT_EQ(::pipe(out), 0);
        // These strings are finished before the fork, so the child only reads them between fork
        // and exec.
        const std::string socket = Socket();
        const std::string manifest = (folder_ / "sample.manifest").string();
        const std::string drive = (folder_ / "drive").string();
        const std::string log = (folder_ / "host.log").string();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            // The host's stderr goes to the file that Log() reads, emptied first.
            const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(err, STDERR_FILENO);
            ::execl(ZQ2DEVHOST, ZQ2DEVHOST, "--socket", socket.c_str(), "--driver", KS_SAMPLE_MODULE,
                    "--manifest", manifest.c_str(), "--system-drive", drive.c_str(), "--card", "DualCx2584x",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        // The parent has closed its own write end by now, so a host that dies early gives end of
        // file here and ready_ stays false, instead of a read that never returns.
        stdout_ = ::fdopen(out[0], "r");
        char line[512] = {};
        ready_ = std::fgets(line, sizeof line, stdout_) != nullptr && std::strncmp(line, "ready", 5) == 0;
    }
    // Kills the host only if Terminate() has not already reaped it, as when a failed ASSERT leaves
    // the test early. The folder goes last, after its user is gone.
    ~HostProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (stdout_) {
            // The read end stays open for the host's whole life, so a later write to its stdout
            // does not hit a broken pipe.
            std::fclose(stdout_);
        }
        // The error_code form keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
    bool Ready() const { return ready_; }
    std::string Socket() const { return (folder_ / "devhost.sock").string(); }
    std::string Log() const { return Slurp(folder_ / "host.log"); }
    // SIGTERM, then the exit status.
    int Terminate() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // The id is spent once waitpid has reaped it; clearing it stops the destructor from
        // signalling a process that may have been given the same number.
        pid_ = -1;
        // A host ended by a signal gives -1, which no real exit code (0 to 255) can equal.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Runs zq2devhostctl; its exit code and output.
    std::pair<int, std::string> Control(const std::string& command) {
        // The shell splits the command into words, so "power 3 D3" reaches the tool as three
        // arguments.
        const std::string line = std::string(ZQ2DEVHOSTCTL) + " --socket " + Socket() + " " + command;
        FILE* pipe = ::popen(line.c_str(), "r");
        std::string output;
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) {
            output += buffer;
        }
        // pclose waits for the tool and returns a wait status, not an exit code, so it has to be
        // unpacked.
        const int status = ::pclose(pipe);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
    }

  private:
    fs::path folder_;
    pid_t pid_ = -1;
    FILE* stdout_ = nullptr;
    bool ready_ = false;
};

// Returns the first capture interface's link, or an empty string when the door lists none.
std::string CaptureLink(Door& door) {
    std::vector<InterfaceInfo> captures;
    door.enumerateInterfaces(KSCATEGORY_CAPTURE, captures);
    return captures.empty() ? std::string{} : captures[0].link;
}

TEST(DevhostProgram, ClientsInOtherProcessesAndTheControlTool) {
    HostProcess host;
    ASSERT_TRUE(host.Ready()) << host.Log();

    // A child opens a filter, a running pin and a streaming pin, streams, and dies with a frame in the
    // driver without closing anything.
    const pid_t child = ::fork();
    // The child reports through ok and its exit code alone. Each step is joined with &&, so the
    // first failure skips the rest.
    if (child == 0) {
        SocketDoor door({.path = host.Socket(), .name = "dying child"});
        Handle filter = 0, pin = 0, stream = 0;
        std::unique_ptr<StreamMapping> slots;
        const std::string link = CaptureLink(door);
        bool ok = door.open(link, &filter) == STATUS_SUCCESS &&
                  door.createPin(filter, Sample::VideoPinConnect(), &pin) == STATUS_SUCCESS &&
                  door.createPin(filter, Sample::StreamPinConnect(Sample::kStreamOut, 65536), &stream) ==
                      STATUS_SUCCESS &&
                  door.attachStream(stream, 4, &slots) == STATUS_SUCCESS;
        for (KSSTATE state : {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN}) {
            ok = ok && devhost::testing::SetPinState(door, pin, state) == STATUS_SUCCESS &&
                 devhost::testing::SetPinState(door, stream, state) == STATUS_SUCCESS;
        }
        // The slots are filled in order on a fresh pin, so slot and frame number agree: byte 100
        // of slot 2 must be (2 + 100) % 251 = 102.
        for (std::uint32_t slot = 0; ok && slot < 3; ++slot) {
            ok = ReadFrame(door, stream, slot) == 65536 && slots->Slot(slot)[100] == (slot + 100) % 251;
        }
        wire::StreamHeaderImage last;
        last.size = sizeof last;
        last.slot = 3;
        // The fourth read stays with the driver, and its callback is empty because nobody waits
        // for it. The _exit that follows runs no destructors, so the door, handles and mapping end
        // only with the process.
        ok = ok && door.startStreamIo(stream, false, last, {}, [](auto...) {}) == STATUS_PENDING;
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // A new client gets the pin once the host has cleaned up after the child; it asks again on each reply.
    SocketDoor door({.path = host.Socket(), .name = "second"});
    std::promise<void> stopping;
    // The promise takes one value, so the notice may come only once; it is awaited after the host
    // has been told to stop.
    door.setStoppingNotice([&] { stopping.set_value(); });
    const std::string link = CaptureLink(door);
    ASSERT_FALSE(link.empty());
    Handle filter = 0, pin = 0;
    ASSERT_EQ(door.open(link, &filter), STATUS_SUCCESS);
    NTSTATUS created = STATUS_UNSUCCESSFUL;
    // The bound turns a pin that is never released into a failed assertion instead of an endless
    // loop. The failing start value makes the loop run at least once.
    for (int attempt = 0; attempt < 100000 && !NT_SUCCESS(created); ++attempt) {
        created = door.createPin(filter, Sample::VideoPinConnect(), &pin);
    }
    ASSERT_EQ(created, STATUS_SUCCESS);
    EXPECT_EQ(devhost::testing::SetPinState(door, pin, KSSTATE_ACQUIRE), STATUS_SUCCESS);
    EXPECT_EQ(devhost::testing::SetPinState(door, pin, KSSTATE_RUN), STATUS_SUCCESS);
    EXPECT_EQ(devhost::testing::SetPinState(door, pin, KSSTATE_STOP), STATUS_SUCCESS);
    // The new client streams too.
    Handle stream = 0;
    std::unique_ptr<StreamMapping> slots;
    NTSTATUS streamCreated = STATUS_UNSUCCESSFUL;
    for (int attempt = 0; attempt < 100000 && !NT_SUCCESS(streamCreated); ++attempt) {
        streamCreated = door.createPin(filter, Sample::StreamPinConnect(Sample::kStreamOut, 65536), &stream);
    }
    ASSERT_EQ(streamCreated, STATUS_SUCCESS);
    ASSERT_EQ(door.attachStream(stream, 2, &slots), STATUS_SUCCESS);
    for (KSSTATE state : {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN}) {
        ASSERT_EQ(devhost::testing::SetPinState(door, stream, state), STATUS_SUCCESS);
    }
    // With two slots, 1 is the highest index. Reading into it first separates the slot number from
    // the frame number.
    EXPECT_EQ(ReadFrame(door, stream, 1), 65536);
    // Frame 0 at offset 0 gives (0 + 0) % 251 = 0 although the slot is 1: the pattern follows the
    // pin's own frame count, which starts afresh after the child's pin.
    EXPECT_EQ(slots->Slot(1)[0], 0);  // the first frame of this pin
    EXPECT_EQ(devhost::testing::SetPinState(door, stream, KSSTATE_STOP), STATUS_SUCCESS);

    // The control tool: list, add, power, remove; bad commands fail.
    auto [listed, list] = host.Control("list");
    EXPECT_EQ(listed, 0) << list;
    EXPECT_NE(list.find(" started PCI\\VEN_1C5E&DEV_2020"), std::string::npos) << list;
    auto [added, add] = host.Control("add DualCx2584xLater,subsys=2014");
    EXPECT_EQ(added, 0) << add;
    DevInst second = 0;
    // The number after "ok" names the new device in the power and remove commands below.
    ASSERT_EQ(std::sscanf(add.c_str(), "ok %u", &second), 1) << add;
    std::vector<InterfaceInfo> captures;
    door.enumerateInterfaces(KSCATEGORY_CAPTURE, captures);
    // The client that was connected before the add must see both boards.
    EXPECT_EQ(captures.size(), 2u);
    EXPECT_EQ(host.Control("power " + std::to_string(second) + " D3").first, 0);
    EXPECT_EQ(host.Control("power " + std::to_string(second) + " D0").first, 0);
    EXPECT_EQ(host.Control("remove " + std::to_string(second)).first, 0);
    // Each refused command must give exit code 1 and leave the host running, which the clean exit
    // after SIGTERM confirms.
    EXPECT_EQ(host.Control("remove 9999").first, 1);
    EXPECT_EQ(host.Control("add NoSuchBoard").first, 1);
    EXPECT_EQ(host.Control("format c:").first, 1);

    // The second client is still connected with its filter and pins open, so the host has to stop
    // with a live client and send it the stopping notice.
    EXPECT_EQ(host.Terminate(), 0);
    stopping.get_future().wait();
    const std::string log = host.Log();
    // The three objects are the child's filter, video pin and streaming pin; its pending read must
    // not be left as an orphan.
    EXPECT_NE(log.find("(dying child) gone: 3 objects closed, 0 requests left as orphans"), std::string::npos)
        << log;
}

}  // namespace
}  // namespace devhost
