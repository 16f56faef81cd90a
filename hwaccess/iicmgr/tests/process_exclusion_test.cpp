// One process per device's I2C: this test program run again as children, each with its own manager and the
// real I2C library, on the same device descriptor.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "hwaccess/iicmgr/iic_mgr.h"
#include "hwaccess/mgr/framework/qn_server.h"
#include "platform/com/testing/environment.h"

extern char** environ;

namespace {

constexpr char kRoleVariable[] = "IIC_MGR_TEST_CHILD";
// The child's descriptors: progress lines to the parent, a gate that opens at end of stream, and the
// release that lets it exit.
constexpr int kProgressFd = 3;
constexpr int kGateFd = 4;
constexpr int kReleaseFd = 5;

void Report(const std::string& line) {
    const std::string text = line + "\n";
    [[maybe_unused]] const ssize_t written = ::write(kProgressFd, text.data(), text.size());
}

void WaitForEnd(int fd) {
    char c;
    while (::read(fd, &c, 1) > 0) {
    }
}

// Opens device 0's I2C with no back-ends once the gate opens, reports, and holds it until released.
int OpenRole() {
    qnserver::CQNUnknown* object = nullptr;
    if (FAILED(qnserver::CreateObject<iicmgr::CIICMgr>(nullptr, &object))) {
        Report("no manager");
        return 2;
    }
    auto* manager = static_cast<iicmgr::CIICMgr*>(object);
    IicDeviceDesc desc{};
    desc.pciIds = {0x1C5E, 0x1C5E, 0x2020, 0x2020, 3};
    desc.rowInstance = 1;
    IicAccessSpec spec{0, 0, 0};
    NuvraParamBlock params{};
    params.p[0] = &desc;
    params.p[1] = &spec;
    Report("ready");
    WaitForEnd(kGateFd);
    HRESULT result = E_UNEXPECTED;
    const HRESULT returned = manager->DoCommand(0, IIC_CMD_OPEN, &params, &result);
    Report(returned == S_OK && result == S_OK ? "open" : "refused");
    WaitForEnd(kReleaseFd);
    manager->Release();
    return 0;
}

// Takes the library's open mutex as a process dying inside an open would leave it.
int HoldOpenMutexRole() {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, kIicGlobalMutexName);
    Report(mutex && WaitForSingleObject(mutex, 0) == WAIT_OBJECT_0 ? "holding" : "not held");
    WaitForEnd(kReleaseFd);
    return 0;
}

struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) == 0) {
            read = fds[0];
            write = fds[1];
        }
    }
    ~Pipe() {
        CloseRead();
        CloseWrite();
    }
    void CloseRead() {
        if (read >= 0) {
            ::close(read);
            read = -1;
        }
    }
    void CloseWrite() {
        if (write >= 0) {
            ::close(write);
            write = -1;
        }
    }
};

struct Child {
    pid_t pid = -1;
    std::unique_ptr<Pipe> progress = std::make_unique<Pipe>();

    std::string Line() const {
        std::string line;
        char c;
        while (::read(progress->read, &c, 1) == 1 && c != '\n') {
            line += c;
        }
        return line;
    }
    int Reap() {
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
        return status;
    }
};

Child Spawn(const win32::testing::System& system, const std::string& role, const Pipe& gate,
            const Pipe& release) {
    Child child;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, child.progress->write, kProgressFd);
    posix_spawn_file_actions_adddup2(&actions, gate.read, kGateFd);
    posix_spawn_file_actions_adddup2(&actions, release.read, kReleaseFd);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        env.emplace_back(*e);
    }
    env.push_back(std::string(kRoleVariable) + "=" + role);
    env.push_back("VEMBA_STATE_DIR=" + system.stateRoot().string());
    env.push_back("VEMBA_RUNTIME_DIR=" + system.runtimeDir().string());
    env.push_back(std::string("VEMBA_MODULE_PATH=") + QN_IIC_MODULE_DIR);
    std::vector<char*> envp;
    for (auto& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=IicMgrChild.Run";
    char* argv[] = {self.data(), filter.data(), nullptr};
    if (::posix_spawn(&child.pid, self.c_str(), &actions, nullptr, argv, envp.data()) != 0) {
        child.pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    child.progress->CloseWrite();
    return child;
}

class IicProcessExclusion : public ::testing::Test {
  protected:
    com::testing::Environment env;
};

TEST_F(IicProcessExclusion, ADeviceHeldByAKilledProcessOpensAgain) {
    Pipe openGate;
    openGate.CloseWrite();
    Pipe holdA;
    Child a = Spawn(env.system(), "open", openGate, holdA);
    ASSERT_GT(a.pid, 0);
    ASSERT_EQ(a.Line(), "ready");
    ASSERT_EQ(a.Line(), "open");

    Pipe letGo;
    letGo.CloseWrite();
    Child b = Spawn(env.system(), "open", openGate, letGo);
    ASSERT_EQ(b.Line(), "ready");
    EXPECT_EQ(b.Line(), "refused");
    EXPECT_EQ(WEXITSTATUS(b.Reap()), 0);

    ASSERT_EQ(::kill(a.pid, SIGKILL), 0);
    EXPECT_TRUE(WIFSIGNALED(a.Reap()));
    Child again = Spawn(env.system(), "open", openGate, letGo);
    ASSERT_EQ(again.Line(), "ready");
    EXPECT_EQ(again.Line(), "open");
    EXPECT_EQ(WEXITSTATUS(again.Reap()), 0);
}

TEST_F(IicProcessExclusion, OfChildrenReleasedTogetherOneOpens) {
    constexpr int kChildren = 6;
    Pipe gate;
    Pipe release;
    std::vector<Child> children;
    for (int i = 0; i < kChildren; ++i) {
        children.push_back(Spawn(env.system(), "open", gate, release));
        ASSERT_GT(children.back().pid, 0);
    }
    for (Child& child : children) {
        ASSERT_EQ(child.Line(), "ready");
    }
    gate.CloseWrite();
    int opened = 0;
    for (Child& child : children) {
        const std::string answer = child.Line();
        EXPECT_TRUE(answer == "open" || answer == "refused") << answer;
        opened += answer == "open" ? 1 : 0;
    }
    EXPECT_EQ(opened, 1);
    release.CloseWrite();
    for (Child& child : children) {
        EXPECT_EQ(WEXITSTATUS(child.Reap()), 0);
    }
}

TEST_F(IicProcessExclusion, AnOpenMutexAbandonedByAKilledProcessCountsAsObtained) {
    Pipe unused;
    unused.CloseWrite();
    Pipe hold;
    Child holder = Spawn(env.system(), "hold-open-mutex", unused, hold);
    ASSERT_GT(holder.pid, 0);
    ASSERT_EQ(holder.Line(), "holding");
    ASSERT_EQ(::kill(holder.pid, SIGKILL), 0);
    EXPECT_TRUE(WIFSIGNALED(holder.Reap()));
    // Without the abandoned case the open would wait out its twenty seconds and be refused.
    Child opener = Spawn(env.system(), "open", unused, unused);
    ASSERT_EQ(opener.Line(), "ready");
    EXPECT_EQ(opener.Line(), "open");
    EXPECT_EQ(WEXITSTATUS(opener.Reap()), 0);
}

}  // namespace

TEST(IicMgrChild, Run) {
    const char* role = std::getenv(kRoleVariable);
    if (!role) {
        GTEST_SKIP() << "runs only as a child of another test";
    }
    const std::string name = role;
    std::_Exit(name == "open" ? OpenRole() : name == "hold-open-mutex" ? HoldOpenMutexRole() : 3);
}
