// The adapter manager end to end: zq2devhost with the driver module and two dual-decoder cards, the second
// of the selectable-crossbar kind; the manager's server registered as an installation does; and a client
// program of its own that enumerates the four capture channels, opens each with the test adapter library,
// has each write and read back its own decoder value, and closes them again.

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "hwaccess/mgr/tests/e2e/host_process.h"
#include "platform/com/testing/environment.h"

namespace {

using hwaccess::testing::HostProcess;
using hwaccess::testing::Outcome;

// The instance ids the host lists for its cards.
std::multiset<std::string> HostCards(const std::string& list) {
    std::multiset<std::string> ids;
    std::istringstream lines(list);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t at = line.find("PCI\\");
        if (at != std::string::npos) {
            ids.insert(line.substr(at));
        }
    }
    return ids;
}

// The instance ids the client printed for its devices.
std::multiset<std::string> ClientDevices(const std::string& output) {
    std::multiset<std::string> ids;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t at = line.find(": ");
        if (line.starts_with("device ") && at != std::string::npos && line.find("PCI\\") == at + 2) {
            ids.insert(line.substr(at + 2));
        }
    }
    return ids;
}

class NuvraMgrEndToEnd : public ::testing::Test {
  protected:
    Outcome Run(const std::string& program, const std::string& arguments = {}) {
        return hwaccess::testing::RunProgram(env.system(), host, "", program, arguments);
    }

    com::testing::Environment env;
    HostProcess host{
        ZQ2DEVHOST, ZQ2AVS_MODULE, ZQ2AVS_MANIFEST, VEMBA_SYSROOT, {"DualCx2584x", "DualCx2584xCrossbar"}};
};

TEST_F(NuvraMgrEndToEnd, FourChannelsOpenWriteTheirOwnDecoderAndCloseLeavingNothing) {
    ASSERT_TRUE(host.Ready()) << host.Log();
    const Outcome classes = Run(VEMBA_INSTALL_CLASSES);
    ASSERT_EQ(classes.exitCode, 0) << classes.output;
    const Outcome registered = Run(VEMBA_REGSVR, std::string("'") + NUVRA_MGR_MODULE + "'");
    ASSERT_EQ(registered.exitCode, 0) << registered.output;
    const Outcome list = Run(ZQ2DEVHOSTCTL, "--socket '" + host.Socket() + "' list");
    ASSERT_EQ(list.exitCode, 0) << list.output;
    const std::multiset<std::string> cards = HostCards(list.output);
    ASSERT_EQ(cards.size(), 2u) << list.output;

    const Outcome client = Run(NUVRA_MGR_E2E_CLIENT);
    EXPECT_EQ(client.exitCode, 0) << client.output << host.Log();
    EXPECT_EQ(client.output.find("FAILED"), std::string::npos) << client.output;
    std::multiset<std::string> twice;
    for (const std::string& id : cards) {
        twice.insert(id);
        twice.insert(id);
    }
    EXPECT_EQ(ClientDevices(client.output), twice)
        << "both channels of each card, by the host's instance ids";
}

}  // namespace
