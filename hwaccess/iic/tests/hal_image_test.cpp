// User mode's image of the command blocks against the chip layer's own records: every field this library
// fills or reads sits where the driver looks for it. (Kept free of the Win32 headers: it includes the
// kernel's.)

#include <gtest/gtest.h>

#include <cstddef>

#include "driver/chip/core/gpio_state.h"
#include "driver/chip/core/hal_commands.h"
#include "driver/chip/core/i2c_state.h"
#include "hwaccess/iic/hal_blocks.h"

namespace {

// Compares the two sides' definitions field by field, since each declares the records for itself
// and no compiler check links them. A field moved on one side only would make the driver take its
// bytes from the wrong place, so a change to either record belongs in both and in this list.
TEST(HalImage, UserBlocksMatchTheChipLayersRecords) {
    // Whole sizes matter besides offsets: a block is sent with its sizeof as the buffer length,
    // and padding at the end would show up only here.
    EXPECT_EQ(sizeof(qniic::HalI2cBlock), sizeof(chip::I2cCommandBlock));
    EXPECT_EQ(sizeof(qniic::HalGpioBlock), sizeof(chip::GpioCommandBlock));
    EXPECT_EQ(sizeof(qniic::HalBlockHeader), chip::kHalHeaderBytes);

    EXPECT_EQ(offsetof(qniic::HalBlockHeader, size), offsetof(chip::HalCommandBlock, size));
    EXPECT_EQ(offsetof(qniic::HalBlockHeader, command), offsetof(chip::HalCommandBlock, command));
    EXPECT_EQ(offsetof(qniic::HalBlockHeader, status), offsetof(chip::HalCommandBlock, status));
    EXPECT_EQ(offsetof(qniic::HalBlockHeader, completion), offsetof(chip::HalCommandBlock, completion));
    EXPECT_EQ(offsetof(qniic::HalBlockHeader, timeoutMs), offsetof(chip::HalCommandBlock, timeoutMs));

    // These offsets count from the start of the whole block, header included, so a header that
    // grew on one side would fail here too.
    EXPECT_EQ(offsetof(qniic::HalI2cBlock, data), offsetof(chip::I2cCommandBlock, data));
    EXPECT_EQ(offsetof(qniic::HalI2cBlock, length), offsetof(chip::I2cCommandBlock, length));
    EXPECT_EQ(offsetof(qniic::HalI2cBlock, direction), offsetof(chip::I2cCommandBlock, direction));
    EXPECT_EQ(offsetof(qniic::HalI2cBlock, address), offsetof(chip::I2cCommandBlock, address));
    EXPECT_EQ(offsetof(qniic::HalI2cBlock, clockWord), offsetof(chip::I2cCommandBlock, clockWord));
    EXPECT_EQ(offsetof(qniic::HalI2cBlock, highClockWord), offsetof(chip::I2cCommandBlock, highClockWord));
    // The two sides name this field differently, master and bus; the equal offset is what makes
    // them the same field.
    EXPECT_EQ(offsetof(qniic::HalI2cBlock, master), offsetof(chip::I2cCommandBlock, bus));
    EXPECT_EQ(offsetof(qniic::HalI2cBlock, start), offsetof(chip::I2cCommandBlock, start));
    EXPECT_EQ(offsetof(qniic::HalI2cBlock, stop), offsetof(chip::I2cCommandBlock, stop));
    // An equal offset says only where the data begins. The size check adds that both sides allow
    // the same number of bytes.
    EXPECT_EQ(sizeof(qniic::HalI2cBlock::data), sizeof(chip::I2cCommandBlock::data));

    // The mask is filled by the caller and the result is read back from the same block, so both
    // directions depend on these positions.
    EXPECT_EQ(offsetof(qniic::HalGpioBlock, operation), offsetof(chip::GpioCommandBlock, operation));
    EXPECT_EQ(offsetof(qniic::HalGpioBlock, mask), offsetof(chip::GpioCommandBlock, mask));
    EXPECT_EQ(offsetof(qniic::HalGpioBlock, result), offsetof(chip::GpioCommandBlock, result));
    EXPECT_EQ(offsetof(qniic::HalGpioBlock, value), offsetof(chip::GpioCommandBlock, value));

    // Matching layouts are not enough: the command numbers sent and the status values read back
    // must also mean the same on both sides.
    EXPECT_EQ(qniic::HAL_CMD_I2C, static_cast<std::uint32_t>(chip::HAL_CMD_I2C));
    EXPECT_EQ(qniic::HAL_CMD_GPIO, static_cast<std::uint32_t>(chip::HAL_CMD_GPIO));
    EXPECT_EQ(qniic::HAL_STATUS_DONE, chip::HAL_STATUS_DONE);
    EXPECT_EQ(qniic::HAL_STATUS_FAILED, chip::HAL_STATUS_FAILED);
    EXPECT_EQ(qniic::HAL_STATUS_PENDING, chip::HAL_STATUS_PENDING);
    EXPECT_EQ(qniic::HAL_STATUS_UNSUPPORTED, chip::HAL_STATUS_UNSUPPORTED);
    EXPECT_EQ(qniic::HAL_STATUS_NO_ACK, chip::HAL_STATUS_NO_ACK);
}

}  // namespace
