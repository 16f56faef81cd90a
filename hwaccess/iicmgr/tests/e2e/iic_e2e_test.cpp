// The I2C manager end to end: zq2devhost with the driver module and two dual-decoder cards, both manager
// servers registered, and a client program of its own that drives every channel's decoder through the I2C
// manager and the I2C library over the host's socket.

#include <gtest/gtest.h>

#include <string>

#include "hwaccess/mgr/tests/e2e/host_process.h"
#include "platform/com/testing/environment.h"

namespace {

using hwaccess::testing::HostProcess;
using hwaccess::testing::Outcome;

class IicEndToEnd : public ::testing::Test {
  protected:
    Outcome Run(const std::string& program, const std::string& arguments = {}) {
        return hwaccess::testing::RunProgram(env.system(), host, QN_IIC_MODULE_DIR, program, arguments);
    }

    com::testing::Environment env;
    HostProcess host{
        ZQ2DEVHOST, ZQ2AVS_MODULE, ZQ2AVS_MANIFEST, VEMBA_SYSROOT, {"DualCx2584x", "DualCx2584x"}};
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
