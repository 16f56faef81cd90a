// The board's chips on a booted simulated card, reached through the chip layer's GPIO and I2C requests:
// the decoder and tuner answer as routed, and the D3 and D0 reboots power-cycle them.

#include <gtest/gtest.h>

#include <vector>

#include "driver/chip/bus/gpio_block.h"
#include "driver/chip/bus/gpio_request.h"
#include "driver/chip/bus/i2c_request.h"
#include "driver/chip/testing/firmware_card_fixture.h"
#include "hardware/board/tuner_firmware_format.h"

namespace chip::testing {
namespace {

namespace fw = hardware::tuner_fw;

// Boots a simulated dual-decoder card for each test and drives it through the same GPIO and I2C
// request calls the board modules use, while Board() reads the simulated chips directly. That
// split lets a test check chip contents even when the bus does not reach a chip or the chip is out
// of D0.
class BoardDevicesTest : public FirmwareCardFixture {
  protected:
    void SetUp() override {
        MakeCard(hardware::BoardKind::DualCx2584x);
        Boot();
        ASSERT_EQ(Gpio(kGpioWritePins, 0x1FF810, 0x1FF810), 1);
    }
    LONG Gpio(ULONG operation, ULONG mask, ULONG value) {
        GpioRequest r;
        r.operation = operation;
        r.argument = mask;
        r.thirdArgument = value;
        return HalGpioRequest(ctx, &r);
    }
    // Answers 1 when acknowledged, or the failing segment's status. The transfer waits for
    // completion, so the by-value vector outlives its use; more than 64 bytes is refused with 2.
    LONG Write(ULONG device, std::vector<UCHAR> bytes) {
        I2cRequest r;
        r.operation = kI2cOpWrite;
        r.device = device;
        r.writeData = bytes.data();
        r.writeLength = static_cast<ULONG>(bytes.size());
        return HalI2cTransfer(ctx, &r);
    }
    hardware::BoardModel& Board() { return sim->Board(); }
};

TEST_F(BoardDevicesTest, D3AndD0RebootsPowerCycleTheBoardChips) {
    // Level 0x4000 within mask 0xE800 routes the decoder at 0x88; 0x0800 below routes the tuner at
    // 0xC2 instead.
    ASSERT_EQ(Gpio(kGpioWriteLevels, 0xE800 | 0x1010, 0x4000 | 0x1010), 1);
    ASSERT_EQ(Write(0x88, {0x04, 0x15, 0x42}), 1);
    ASSERT_EQ(Write(0x88, {0x08, 0x02, 0x99}), 1);  // one byte of the audio image
    ASSERT_EQ(Gpio(kGpioWriteLevels, 0xE800, 0x0800), 1);
    for (const auto& w : fw::ScriptWrites(fw::BuildScript({fw::ScriptKind::Base, 1}))) {
        ASSERT_EQ(Write(0xC2, w), 1);
    }
    // 13 is not acknowledged; the register must therefore still hold 0x42, not 0x43.
    EXPECT_EQ(Write(0x88, {0x04, 0x15, 0x43}), 13) << "the decoder is not routed now";
    hardware::Cx2584xModel& decoder = *Board().Cx2584x(0);
    hardware::FirmwareTunerModel& tuner = *Board().FirmwareTuner(0);
    EXPECT_EQ(decoder.Register(0x0415), 0x42);
    EXPECT_EQ(decoder.AudioImage().size(), 1u);
    EXPECT_EQ(tuner.Base(), 1u);
    const unsigned cycles = Board().PowerCycles();

    ASSERT_EQ(ChipSetPowerState(ctx, kPowerD3, kPowerD0, 0), STATUS_SUCCESS);
    EXPECT_GT(Board().PowerCycles(), cycles);
    // Checked before the return to D0, so the loss is pinned on the D3 step.
    EXPECT_EQ(decoder.Register(0x0415), 0x00);
    EXPECT_TRUE(decoder.AudioImage().empty());
    EXPECT_EQ(tuner.Base(), std::nullopt);
    ASSERT_EQ(ChipSetPowerState(ctx, kPowerD0, kPowerD3, 0), STATUS_SUCCESS);
    // The tuner was routed last, so the decoder is selected again before the write.
    ASSERT_EQ(Gpio(kGpioWriteLevels, 0xE800, 0x4000), 1);
    ASSERT_EQ(Write(0x88, {0x04, 0x15, 0x44}), 1);
    EXPECT_EQ(decoder.Register(0x0415), 0x44);
}

}  // namespace
}  // namespace chip::testing
