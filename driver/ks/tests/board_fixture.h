#pragma once
// A chip context over a simulated card of one board, with the board's chips on the I2C model, the masters and
// GPIO initialised and the chip locks ranked as device start ranks them: enough for the board modules'
// operations without a boot or a device host.

#include <gtest/gtest.h>

#include <vector>

#include "driver/chip/bus/gpio_block.h"
#include "driver/chip/bus/i2c_master.h"
#include "driver/chip/testing/model_chip_fixture.h"
#include "driver/ks/device_state.h"
#include "hardware/board/board_model.h"
#include "platform/kernel/lock_rank.h"

namespace zq2avs::testing {

class BoardFixture : public chip::testing::ModelChipFixture {
  protected:
    explicit BoardFixture(hardware::BoardKind kind) { board = kind; }

    void SetUp() override {
        ModelChipFixture::SetUp();
        boardModel = &card->Chip().Install<hardware::BoardModel>();
        ASSERT_EQ(chip::I2cMasterInit(ctx), 0);
        ASSERT_EQ(chip::GpioInit(ctx), 0);
        kernel::SetLockRank(&ctx->halLock, kHalLockRank);
        kernel::SetLockRank(&ctx->i2cBusLock, kI2cBusLockRank);
        kernel::SetLockRank(&ctx->requestLock, kRequestTableLockRank);
        k.BoundRunTime(std::chrono::seconds(30));
    }

    // Write transfers a device saw, as their bytes.
    static std::vector<std::vector<std::uint8_t>> Writes(const hardware::BoardDevice& device) {
        std::vector<std::vector<std::uint8_t>> out;
        for (const hardware::I2cTransfer& t : device.Transfers()) {
            if (t.direction == hardware::I2cDirection::Write) {
                out.push_back(t.bytes);
            }
        }
        return out;
    }

    hardware::BoardModel* boardModel = nullptr;
};

}  // namespace zq2avs::testing
