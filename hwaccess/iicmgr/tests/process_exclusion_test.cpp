// One process per device's I2C: this test program run again as children, each with its own manager and the
// real I2C library, on the same device descriptor.

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <string>

#include "hwaccess/iicmgr/iic_mgr.h"
#include "hwaccess/mgr/framework/qn_server.h"
#include "hwaccess/mgr/tests/exclusion_children.h"
#include "platform/com/testing/environment.h"
#include "platform/win32/tests/child_process.h"

namespace {

using hwaccess::testing::kGateFd;
using hwaccess::testing::kReleaseFd;
using hwaccess::testing::Line;
using hwaccess::testing::WaitForEnd;
using win32::test_support::Child;
using win32::test_support::Pipe;
using win32::test_support::Reap;
using win32::test_support::Report;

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

Child Spawn(const win32::testing::System& system, const std::string& role, const Pipe& gate,
            const Pipe& release) {
    return hwaccess::testing::SpawnGated(system, "iic-mgr-" + role, gate, release,
                                         {std::string("VEMBA_MODULE_PATH=") + QN_IIC_MODULE_DIR});
}

class IicProcessExclusion : public ::testing::Test {
  protected:
    com::testing::Environment env;

    hwaccess::testing::SpawnOpener Opener() {
        return [this](const Pipe& gate, const Pipe& release) {
            return Spawn(env.system(), "open", gate, release);
        };
    }
};

TEST_F(IicProcessExclusion, ADeviceHeldByAKilledProcessOpensAgain) {
    hwaccess::testing::ExpectAKilledHolderLeavesTheDevice(Opener());
}

TEST_F(IicProcessExclusion, OfChildrenReleasedTogetherOneOpens) {
    hwaccess::testing::ExpectOneOfChildrenReleasedTogetherOpens(Opener(), 6);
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
