// The I2C manager end to end: zq2devhost with the driver module and two dual-decoder cards, both manager
// servers registered, and a client program of its own that drives every channel's decoder through the I2C
// manager and the I2C library over the host's socket.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/com/testing/environment.h"

namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// zq2devhost in a private folder with the driver and two cards; its first stdout line says it is ready.
class HostProcess {
  public:
    HostProcess() : folder_(fs::temp_directory_path() / ("iic-e2e-" + std::to_string(::getpid()))) {
        fs::create_directories(folder_);
        fs::permissions(folder_, fs::perms::owner_all);
        int out[2];
        EXPECT_EQ(::pipe(out), 0);
        const std::string socket = Socket();
        const std::string log = (folder_ / "host.log").string();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(err, STDERR_FILENO);
            ::execl(ZQ2DEVHOST, ZQ2DEVHOST, "--socket", socket.c_str(), "--driver", ZQ2AVS_MODULE,
                    "--manifest", ZQ2AVS_MANIFEST, "--system-drive", VEMBA_SYSROOT, "--card", "DualCx2584x",
                    "--card", "DualCx2584x", static_cast<char*>(nullptr));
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
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    bool Ready() const { return ready_; }
    std::string Socket() const { return (folder_ / "devhost.sock").string(); }
    std::string Log() const { return Slurp(folder_ / "host.log"); }

  private:
    fs::path folder_;
    pid_t pid_ = -1;
    FILE* stdout_ = nullptr;
    bool ready_ = false;
};

struct Outcome {
    int exitCode = -1;
    std::string output;
};

class IicEndToEnd : public ::testing::Test {
  protected:
    // Runs a program with this test's state folders and the host's socket.
    Outcome Run(const std::string& program, const std::string& arguments = {}) {
        const std::string command = "VEMBA_STATE_DIR='" + env.system().stateRoot().string() +
                                    "' VEMBA_RUNTIME_DIR='" + env.system().runtimeDir().string() +
                                    "' ZQ2_DEVHOST_SOCKET='" + host.Socket() + "' VEMBA_MODULE_PATH='" +
                                    QN_IIC_MODULE_DIR + "' " + program + " " + arguments + " 2>&1";
        Outcome outcome;
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe) {
            return outcome;
        }
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) {
            outcome.output += buffer;
        }
        const int status = ::pclose(pipe);
        outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return outcome;
    }

    com::testing::Environment env;
    HostProcess host;
};

TEST_F(IicEndToEnd, EveryChannelReachesItsOwnDecoderThroughTheManager) {
    ASSERT_TRUE(host.Ready()) << host.Log();
    // As an installation does: the platform's classes, then both manager servers.
    const Outcome classes = Run(VEMBA_INSTALL_CLASSES);
    ASSERT_EQ(classes.exitCode, 0) << classes.output;
    for (const char* module : {NUVRA_MGR_MODULE, IIC_MGR_MODULE}) {
        const Outcome registered = Run(VEMBA_REGSVR, std::string("'") + module + "'");
        ASSERT_EQ(registered.exitCode, 0) << registered.output;
    }
    const Outcome client = Run(IIC_MGR_CLIENT);
    EXPECT_EQ(client.exitCode, 0) << client.output << host.Log();
    EXPECT_EQ(client.output.find("FAILED"), std::string::npos) << client.output;
}

}  // namespace
