// The adapter library as its clients reach it: the adapter manager enumerates both channels of a dual
// decoder card, loads qnNuvra_P4 by its table row and creates an adapter per open device, which answers
// through the manager.

#include <gtest/gtest.h>

#include "adapter/tests/adapter_fixture.h"

namespace nuvra::testing {
namespace {

class AdapterOnTheMachine : public AdapterFixture {
  protected:
    FakeIicRegistration iic{fakeBus};
};

TEST_F(AdapterOnTheMachine, TheManagerLoadsTheLibraryAndEachChannelGetsItsAdapter) {
    Start({Board::DualCx2584x});
    ASSERT_EQ(table->presentCount, 2) << "one device per capture channel";
    EXPECT_EQ(Send(0, NUVRA_CMD_GET_ADAPTER_INFO, static_cast<void*>(nullptr)), E_FAIL) << "not open";
    for (int d = 0; d < 2; ++d) {
        SCOPED_TRACE(d);
        EXPECT_EQ(Info(d).instanceNumber, d + 1);
        ASSERT_EQ(Open(d), S_OK);
        NuvraAdapterInfo info{};
        EXPECT_EQ(Send(d, NUVRA_CMD_GET_ADAPTER_INFO, &info), S_OK);
        EXPECT_EQ(info.values[6], 7);
        EXPECT_EQ(Send(d, NUVRA_CMD_GET_ADAPTER_INFO, static_cast<void*>(nullptr)), E_INVALIDARG);
        unsigned code = 7201;
        EXPECT_EQ(Send(d, NUVRA_CMD_QUERY_SUPPORT, &code), E_NOTIMPL);
        EXPECT_EQ(Send(d, 150u), S_OK);
    }
    EXPECT_EQ(fakeBus.log, (std::vector<std::string>{"open", "open"}));
    EXPECT_EQ(fakeBus.devices, (std::vector<int>{0, 1})) << "each device's key";
    EXPECT_EQ(Close(0), S_OK);
    EXPECT_EQ(Close(1), S_OK);
    EXPECT_EQ(fakeBus.log, (std::vector<std::string>{"open", "open", "close", "close"}));
}

}  // namespace
}  // namespace nuvra::testing
