// The device mutex between processes: this test program run again as children, each with its own device
// host on the same card, so every child's slot 0 carries the same mutex name.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "hwaccess/mgr/framework/qn_server.h"
#include "hwaccess/mgr/nuvra_mgr.h"
#include "hwaccess/mgr/tests/adapter/script_server.h"
#include "hwaccess/mgr/tests/exclusion_children.h"
#include "platform/com/testing/environment.h"
#include "platform/devhost/setupapi/testing/test_host.h"
#include "platform/win32/tests/child_process.h"

namespace {

using hwaccess::testing::kGateFd;
using hwaccess::testing::kReleaseFd;
using hwaccess::testing::WaitForEnd;
using win32::test_support::Pipe;
using win32::test_support::Report;

// Folds the two status channels into one value: a failing return of DoCommand wins, otherwise the
// result the command wrote. The start value E_UNEXPECTED keeps a command that returns success
// without writing a result from passing as S_OK.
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
        // Attach takes over the reference that CreateObject handed out. The pointer is released at
        // the end of this block, while the host declared above still exists.
        auto manager = com::ComPtr<INuvraMgr>::Attach(static_cast<nuvramgr::CNuvraMgr*>(object));
        auto table = std::make_unique<NuvraDeviceTable>();
        table->rowCount = 1;
        NuvraDeviceTableRow& row = table->rows[0];
        row.pciIdCount = 1;
        // The row names 0x1C5E and 0x2020 and leaves -1 elsewhere. It has to match the card added
        // above, since presentCount must come out as 1.
        row.pciIds[0] = {0x1C5E, -1, 0x2020, -1, -1};
        std::snprintf(row.primaryLibrary, sizeof row.primaryLibrary, "%s",
                      nuvramgr::testing::kTestAdapterLibrary);
        row.hasPrimary = 1;
        if (Command(manager.get(), -1, NUVRA_CMD_MGR_ENUMERATE, table.get()) != S_OK ||
            table->presentCount != 1) {
            Report("no device");
            return 2;
        }
        // Creation and enumeration are finished before this report, so the open is the first thing
        // left to do once the gate ends.
        Report("ready");
        WaitForEnd(kGateFd);
        const HRESULT opened = Command(manager.get(), 0, NUVRA_CMD_MGR_OPEN_DEVICE, nullptr);
        Report(opened == S_OK ? "open" : "refused");
        // The manager stays alive during this wait, which is what keeps an opened device held.
        WaitForEnd(kReleaseFd);
    }
    return 0;
}

// The name must equal the one Opener passes to SpawnGated.
win32::test_support::ChildRole openRole("nuvra-mgr-open", OpenRole);

class ProcessExclusion : public ::testing::Test {
  protected:
    com::testing::Environment env;

    hwaccess::testing::SpawnOpener Opener() {
        // The lambda reads env through this when it is called, so it must not outlive the fixture.
        return [this](const Pipe& gate, const Pipe& release) {
            return hwaccess::testing::SpawnGated(env.system(), "nuvra-mgr-open", gate, release);
        };
    }
};

TEST_F(ProcessExclusion, ADeviceHeldByAKilledProcessOpensAgain) {
    hwaccess::testing::ExpectAKilledHolderLeavesTheDevice(Opener());
}

TEST_F(ProcessExclusion, EightChildrenReleasedTogetherOpenOnce) {
    constexpr int kRounds = 2;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        // The second round needs the device free again after the first. A fatal failure inside the
        // helper would otherwise just return from the helper, so the macro ends the test at the
        // first failing round.
        ASSERT_NO_FATAL_FAILURE(hwaccess::testing::ExpectOneOfChildrenReleasedTogetherOpens(Opener(), 8));
    }
}

}  // namespace
