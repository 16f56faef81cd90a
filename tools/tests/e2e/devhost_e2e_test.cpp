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
#include "platform/ks/testing/sample_driver.h"

namespace devhost {
namespace {

using Sample = ks::testing::SampleDriver;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

template <class T>
Bytes BytesOf(const T& value) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
    return {p, p + sizeof(T)};
}

Bytes VideoPinConnect() {
    KSPIN_CONNECT connect{};
    connect.Interface = {KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0};
    connect.Medium = {KSMEDIUMSETID_Standard, KSMEDIUM_TYPE_ANYINSTANCE, 0};
    connect.PinId = Sample::kVideoOut;
    connect.Priority = {KSPRIORITY_NORMAL, 1};
    KS_DATAFORMAT_VIDEOINFOHEADER format{};
    format.DataFormat = Sample::VideoRange().DataRange;
    format.DataFormat.FormatSize = sizeof format;
    format.VideoInfoHeader = Sample::VideoRange().VideoInfoHeader;
    format.VideoInfoHeader.bmiHeader.biSizeImage = 691200;
    Bytes bytes = BytesOf(connect);
    const Bytes f = BytesOf(format);
    bytes.insert(bytes.end(), f.begin(), f.end());
    return bytes;
}

NTSTATUS SetState(Door& door, Handle pin, KSSTATE state) {
    Bytes request =
        BytesOf(KSPROPERTY{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET});
    Bytes value = BytesOf(state);
    return door.ioctl(pin, IOCTL_KS_PROPERTY, request, value).status;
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
    HostProcess() : folder_(fs::temp_directory_path() / ("zq2-e2e-" + std::to_string(::getpid()))) {
        fs::create_directories(folder_ / "drive");
        fs::permissions(folder_, fs::perms::owner_all);
        std::ofstream(folder_ / "sample.manifest") << testing::SampleManifest();
        int out[2];
        EXPECT_EQ(::pipe(out), 0);
        const std::string socket = Socket();
        const std::string manifest = (folder_ / "sample.manifest").string();
        const std::string drive = (folder_ / "drive").string();
        const std::string log = (folder_ / "host.log").string();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(err, STDERR_FILENO);
            ::execl(ZQ2DEVHOST, ZQ2DEVHOST, "--socket", socket.c_str(), "--driver", KS_SAMPLE_MODULE,
                    "--manifest", manifest.c_str(), "--system-drive", drive.c_str(), "--card", "DualCx2584x",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        stdout_ = ::fdopen(out[0], "r");
        char line[512] = {};
        ready_ = std::fgets(line, sizeof line, stdout_) != nullptr && std::strncmp(line, "ready", 5) == 0;
    }
    ~HostProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (stdout_) {
            std::fclose(stdout_);
        }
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
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Runs zq2devhostctl; its exit code and output.
    std::pair<int, std::string> Control(const std::string& command) {
        const std::string line = std::string(ZQ2DEVHOSTCTL) + " --socket " + Socket() + " " + command;
        FILE* pipe = ::popen(line.c_str(), "r");
        std::string output;
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) {
            output += buffer;
        }
        const int status = ::pclose(pipe);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
    }

  private:
    fs::path folder_;
    pid_t pid_ = -1;
    FILE* stdout_ = nullptr;
    bool ready_ = false;
};

std::string CaptureLink(Door& door) {
    std::vector<InterfaceInfo> captures;
    door.enumerateInterfaces(KSCATEGORY_CAPTURE, captures);
    return captures.empty() ? std::string{} : captures[0].link;
}

TEST(DevhostProgram, ClientsInOtherProcessesAndTheControlTool) {
    HostProcess host;
    ASSERT_TRUE(host.Ready()) << host.Log();

    // A child opens a filter and a running pin, then dies without closing anything.
    const pid_t child = ::fork();
    if (child == 0) {
        SocketDoor door({.path = host.Socket(), .name = "dying child"});
        Handle filter = 0, pin = 0;
        const std::string link = CaptureLink(door);
        const bool ok = door.open(link, &filter) == STATUS_SUCCESS &&
                        door.createPin(filter, VideoPinConnect(), &pin) == STATUS_SUCCESS &&
                        SetState(door, pin, KSSTATE_ACQUIRE) == STATUS_SUCCESS &&
                        SetState(door, pin, KSSTATE_PAUSE) == STATUS_SUCCESS &&
                        SetState(door, pin, KSSTATE_RUN) == STATUS_SUCCESS;
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // A new client gets the pin once the host has cleaned up after the child; it asks again on each reply.
    SocketDoor door({.path = host.Socket(), .name = "second"});
    std::promise<void> stopping;
    door.setStoppingNotice([&] { stopping.set_value(); });
    const std::string link = CaptureLink(door);
    ASSERT_FALSE(link.empty());
    Handle filter = 0, pin = 0;
    ASSERT_EQ(door.open(link, &filter), STATUS_SUCCESS);
    NTSTATUS created = STATUS_UNSUCCESSFUL;
    for (int attempt = 0; attempt < 100000 && !NT_SUCCESS(created); ++attempt) {
        created = door.createPin(filter, VideoPinConnect(), &pin);
    }
    ASSERT_EQ(created, STATUS_SUCCESS);
    EXPECT_EQ(SetState(door, pin, KSSTATE_ACQUIRE), STATUS_SUCCESS);
    EXPECT_EQ(SetState(door, pin, KSSTATE_RUN), STATUS_SUCCESS);
    EXPECT_EQ(SetState(door, pin, KSSTATE_STOP), STATUS_SUCCESS);

    // The control tool: list, add, power, remove; bad commands fail.
    auto [listed, list] = host.Control("list");
    EXPECT_EQ(listed, 0) << list;
    EXPECT_NE(list.find(" started PCI\\VEN_1C5E&DEV_2020"), std::string::npos) << list;
    auto [added, add] = host.Control("add DualCx2584xLater,subsys=2014");
    EXPECT_EQ(added, 0) << add;
    DevInst second = 0;
    ASSERT_EQ(std::sscanf(add.c_str(), "ok %u", &second), 1) << add;
    std::vector<InterfaceInfo> captures;
    door.enumerateInterfaces(KSCATEGORY_CAPTURE, captures);
    EXPECT_EQ(captures.size(), 2u);
    EXPECT_EQ(host.Control("power " + std::to_string(second) + " D3").first, 0);
    EXPECT_EQ(host.Control("power " + std::to_string(second) + " D0").first, 0);
    EXPECT_EQ(host.Control("remove " + std::to_string(second)).first, 0);
    EXPECT_EQ(host.Control("remove 9999").first, 1);
    EXPECT_EQ(host.Control("add NoSuchBoard").first, 1);
    EXPECT_EQ(host.Control("format c:").first, 1);

    EXPECT_EQ(host.Terminate(), 0);
    stopping.get_future().wait();
    const std::string log = host.Log();
    EXPECT_NE(log.find("(dying child) gone: 2 objects closed, 0 requests left as orphans"), std::string::npos)
        << log;
}

}  // namespace
}  // namespace devhost
