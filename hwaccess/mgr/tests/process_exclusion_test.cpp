// The device mutex between processes: this test program run again as children, each with its own device
// host on the same card, so every child's slot 0 carries the same mutex name.

#include <signal.h>
#include <sys/wait.h>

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

win32::test_support::ChildRole openRole("nuvra-mgr-open", OpenRole);

std::string Line(const Child& child) {
    std::string line;
    win32::test_support::ReadLine(child, &line);
    return line;
}

Child Spawn(const win32::testing::System& system, const Pipe& gate, const Pipe& release) {
    win32::test_support::SpawnExtras extras;
    extras.descriptors = {{gate.readEnd(), kGateFd}, {release.readEnd(), kReleaseFd}};
    return win32::test_support::SpawnRole("nuvra-mgr-open", system, "", extras);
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
    ASSERT_EQ(Line(a), "ready");
    ASSERT_EQ(Line(a), "open");

    Pipe letGo;
    letGo.CloseWrite();
    Child b = Spawn(env.system(), openGate, letGo);
    ASSERT_EQ(Line(b), "ready");
    EXPECT_EQ(Line(b), "refused");
    EXPECT_EQ(WEXITSTATUS(Reap(b)), 0);

    ASSERT_EQ(::kill(a.pid, SIGKILL), 0);
    EXPECT_TRUE(WIFSIGNALED(Reap(a)));
    Child again = Spawn(env.system(), openGate, letGo);
    ASSERT_EQ(Line(again), "ready");
    EXPECT_EQ(Line(again), "open");
    EXPECT_EQ(WEXITSTATUS(Reap(again)), 0);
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
}

}  // namespace
