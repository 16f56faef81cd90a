// The device mutex between processes: this test program run again as children, each with its own device
// host on the same card, so every child's slot 0 carries the same mutex name.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "hwaccess/mgr/framework/qn_server.h"
#include "hwaccess/mgr/nuvra_mgr.h"
#include "hwaccess/mgr/tests/adapter/script_server.h"
#include "platform/com/testing/environment.h"
#include "platform/devhost/setupapi/testing/test_host.h"

extern char** environ;

namespace {

constexpr char kRoleVariable[] = "NUVRA_MGR_TEST_CHILD";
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

HRESULT Command(INuvraMgr* manager, int device, unsigned command, void* first) {
    NuvraParamBlock params{};
    params.p[0] = first;
    HRESULT result = E_UNEXPECTED;
    const HRESULT returned = manager->DoCommand(device, command, &params, &result);
    return FAILED(returned) ? returned : result;
}

// A child: enumerates the one card of its own host, waits at the gate, opens slot 0, reports the answer and
// holds the device until released.
int OpenRole() {
    devhost::testing::TestHost host;
    if (!host.Loaded() || !host.AddCard(devhost::testing::CardIds{0x1C5E, 0x2020, 0x1C5E, 0x2020, 3})) {
        Report("no host");
        return 2;
    }
    nuvramgr::testing::InstallScript();
    {
        qnserver::CQNUnknown* object = nullptr;
        if (FAILED(qnserver::CreateObject<nuvramgr::CNuvraMgr>(nullptr, &object))) {
            Report("no manager");
            return 2;
        }
        auto manager = com::ComPtr<INuvraMgr>::Attach(static_cast<nuvramgr::CNuvraMgr*>(object));
        auto table = std::make_unique<NuvraDeviceTable>();
        table->rowCount = 1;
        NuvraDeviceTableRow& row = table->rows[0];
        row.pciIdCount = 1;
        row.pciIds[0] = {0x1C5E, -1, 0x2020, -1, -1};
        std::snprintf(row.primaryLibrary, sizeof row.primaryLibrary, "%s",
                      nuvramgr::testing::kTestAdapterLibrary);
        row.hasPrimary = 1;
        if (Command(manager.get(), -1, NUVRA_CMD_MGR_ENUMERATE, table.get()) != S_OK ||
            table->presentCount != 1) {
            Report("no device");
            return 2;
        }
        Report("ready");
        WaitForEnd(kGateFd);
        const HRESULT opened = Command(manager.get(), 0, NUVRA_CMD_MGR_OPEN_DEVICE, nullptr);
        Report(opened == S_OK ? "open" : "refused");
        WaitForEnd(kReleaseFd);
    }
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

Child Spawn(const win32::testing::System& system, const Pipe& gate, const Pipe& release) {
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
    env.push_back(std::string(kRoleVariable) + "=open");
    env.push_back("VEMBA_STATE_DIR=" + system.stateRoot().string());
    env.push_back("VEMBA_RUNTIME_DIR=" + system.runtimeDir().string());
    std::vector<char*> envp;
    for (auto& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=NuvraMgrChild.Run";
    char* argv[] = {self.data(), filter.data(), nullptr};
    if (::posix_spawn(&child.pid, self.c_str(), &actions, nullptr, argv, envp.data()) != 0) {
        child.pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    child.progress->CloseWrite();
    return child;
}

class ProcessExclusion : public ::testing::Test {
  protected:
    com::testing::Environment env;
};

TEST_F(ProcessExclusion, ADeviceHeldByAKilledProcessOpensAgain) {
    Pipe openGate;
    openGate.CloseWrite();
    Pipe holdA;
    Child a = Spawn(env.system(), openGate, holdA);
    ASSERT_GT(a.pid, 0);
    ASSERT_EQ(a.Line(), "ready");
    ASSERT_EQ(a.Line(), "open");

    Pipe letGo;
    letGo.CloseWrite();
    Child b = Spawn(env.system(), openGate, letGo);
    ASSERT_EQ(b.Line(), "ready");
    EXPECT_EQ(b.Line(), "refused");
    EXPECT_EQ(WEXITSTATUS(b.Reap()), 0);

    ASSERT_EQ(::kill(a.pid, SIGKILL), 0);
    EXPECT_TRUE(WIFSIGNALED(a.Reap()));
    Child again = Spawn(env.system(), openGate, letGo);
    ASSERT_EQ(again.Line(), "ready");
    EXPECT_EQ(again.Line(), "open");
    EXPECT_EQ(WEXITSTATUS(again.Reap()), 0);
}

TEST_F(ProcessExclusion, EightChildrenReleasedTogetherOpenOnce) {
    constexpr int kChildren = 8;
    constexpr int kRounds = 2;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        Pipe gate;
        Pipe release;
        std::vector<Child> children;
        for (int i = 0; i < kChildren; ++i) {
            children.push_back(Spawn(env.system(), gate, release));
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
}

}  // namespace

TEST(NuvraMgrChild, Run) {
    const char* role = std::getenv(kRoleVariable);
    if (!role) {
        GTEST_SKIP() << "runs only as a child of another test";
    }
    std::_Exit(std::string(role) == "open" ? OpenRole() : 3);
}
