// The driver in the device host: every board starts and is removed with nothing left behind.

#include <gtest/gtest.h>

#include "driver/ks/device_state.h"
#include "driver/ks/tests/driver_fixture.h"
#include "hardware/chip/board_kinds.h"
#include "platform/kernel/pool.h"

namespace zq2avs {
namespace {

using devhost::CardState;
using devhost::testing::Machine;

TEST(DriverInHost, ADualCardStartsAndGoesAway) {
    const std::int64_t before = kernel::PoolLiveTotal();
    {
        Machine m(testing::DriverOptions());
        ASSERT_EQ(m.loadStatus(), STATUS_SUCCESS);
        const devhost::DevInst card = m.addCard({});
        ASSERT_NE(card, 0u);
        EXPECT_EQ(m.host().cardState(card), CardState::Started) << std::hex << m.host().startStatus(card);
        EXPECT_EQ(m.host().removeCard(card), STATUS_SUCCESS);
        EXPECT_EQ(kernel::PoolLiveCount(kTagDeviceState), 0);
    }
    EXPECT_EQ(kernel::PoolLiveTotal(), before);
}

}  // namespace
}  // namespace zq2avs
