// One process per device's I2C: this test program run again as children, each with its own manager and the
// real I2C library, on the same device descriptor.

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "hwaccess/iicmgr/iic_mgr.h"
#include "hwaccess/mgr/framework/qn_server.h"
#include "platform/com/testing/environment.h"
#include "platform/win32/tests/child_process.h"

namespace {

using win32::test_support::Child;
using win32::test_support::Pipe;
using win32::test_support::Reap;
using win32::test_support::Report;

// The child's descriptors beside its progress line: a gate that opens at end of stream, and the release
// that lets it exit.
constexpr int kGateFd = 4;
constexpr int kReleaseFd = 5;

void WaitForEnd(int fd) {
    win32::test_support::WaitForEndOfStream(fd);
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

win32::test_support::ChildRole openRole("iic-mgr-open", OpenRole);
win32::test_support::ChildRole holdOpenMutexRole("iic-mgr-hold-open-mutex", HoldOpenMutexRole);

std::string Line(const Child& child) {
    std::string line;
    win32::test_support::ReadLine(child, &line);
    return line;
}

Child Spawn(const win32::testing::System& system, const std::string& role, const Pipe& gate,
            const Pipe& release) {
    win32::test_support::SpawnExtras extras;
    extras.descriptors = {{gate.readEnd(), kGateFd}, {release.readEnd(), kReleaseFd}};
    extras.environment.push_back(std::string("VEMBA_MODULE_PATH=") + QN_IIC_MODULE_DIR);
    return win32::test_support::SpawnRole("iic-mgr-" + role, system, "", extras);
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
    ASSERT_EQ(Line(a), "ready");
    ASSERT_EQ(Line(a), "open");

    Pipe letGo;
    letGo.CloseWrite();
    Child b = Spawn(env.system(), "open", openGate, letGo);
    ASSERT_EQ(Line(b), "ready");
    EXPECT_EQ(Line(b), "refused");
    EXPECT_EQ(WEXITSTATUS(Reap(b)), 0);

    ASSERT_EQ(::kill(a.pid, SIGKILL), 0);
    EXPECT_TRUE(WIFSIGNALED(Reap(a)));
    Child again = Spawn(env.system(), "open", openGate, letGo);
    ASSERT_EQ(Line(again), "ready");
    EXPECT_EQ(Line(again), "open");
    EXPECT_EQ(WEXITSTATUS(Reap(again)), 0);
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
        ASSERT_EQ(Line(child), "ready");
    }
    gate.CloseWrite();
    int opened = 0;
    for (Child& child : children) {
        const std::string answer = Line(child);
        EXPECT_TRUE(answer == "open" || answer == "refused") << answer;
        opened += answer == "open" ? 1 : 0;
    }
    EXPECT_EQ(opened, 1);
    release.CloseWrite();
    for (Child& child : children) {
        EXPECT_EQ(WEXITSTATUS(Reap(child)), 0);
    }
}

TEST_F(IicProcessExclusion, AnOpenMutexAbandonedByAKilledProcessCountsAsObtained) {
    Pipe unused;
    unused.CloseWrite();
    Pipe hold;
    Child holder = Spawn(env.system(), "hold-open-mutex", unused, hold);
    ASSERT_GT(holder.pid, 0);
    ASSERT_EQ(Line(holder), "holding");
    ASSERT_EQ(::kill(holder.pid, SIGKILL), 0);
    EXPECT_TRUE(WIFSIGNALED(Reap(holder)));
    // Without the abandoned case the open would wait out its twenty seconds and be refused.
    Child opener = Spawn(env.system(), "open", unused, unused);
    ASSERT_EQ(Line(opener), "ready");
    EXPECT_EQ(Line(opener), "open");
    EXPECT_EQ(WEXITSTATUS(Reap(opener)), 0);
}

}  // namespace
