#pragma once
// The I2C masters and the GPIO block over the simulated card: a context in service (ModelChipFixture) with
// both engines initialised as the boot does, and a register-file device on each bus.

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "driver/chip/bus/gpio_block.h"
#include "driver/chip/bus/i2c_master.h"
#include "driver/chip/testing/model_chip_fixture.h"
#include "hardware/chip/gpio_model.h"
#include "hardware/chip/i2c_master_model.h"
#include "hardware/chip/i2c_register_device.h"

namespace chip::testing {

class PeripheralFixture : public ModelChipFixture {
  protected:
    static constexpr ULONG kDevice0 = 0xA0;  // 8-bit forms; 7-bit 0x50 on bus 0
    static constexpr ULONG kDevice1 = 0xC0;  // 7-bit 0x60 on bus 1

    void SetUp() override {
        ModelChipFixture::SetUp();
        ASSERT_EQ(I2cMasterInit(ctx), 0);
        ASSERT_EQ(GpioInit(ctx), 0);
        i2c = &Model<hardware::I2cMasterModel>();
        gpio = &Model<hardware::GpioModel>();
        device[0] = &i2c->AddDevice<hardware::I2cRegisterDevice>(0, static_cast<std::uint8_t>(kDevice0 >> 1));
        device[1] = &i2c->AddDevice<hardware::I2cRegisterDevice>(1, static_cast<std::uint8_t>(kDevice1 >> 1));
        // A run that hangs fails the test instead of spinning forever.
        k.BoundRunTime(std::chrono::seconds(20));
    }

    static ULONG DeviceOn(ULONG bus) { return bus == 0 ? kDevice0 : kDevice1; }

    // A code-50 block of exactly 220 bytes on the heap, so any access past it is caught.
    std::unique_ptr<I2cCommandBlock> I2cBlock(ULONG bus, ULONG address, ULONG direction,
                                              std::vector<UCHAR> bytes, ULONG length, bool start, bool stop) {
        auto b = std::make_unique<I2cCommandBlock>();
        std::memset(b.get(), 0, sizeof *b);
        b->header.size = sizeof *b;
        b->header.command = 50;
        b->header.status = HAL_STATUS_PENDING;
        b->header.timeoutMs = 0xFFFFFFFF;
        std::copy_n(bytes.begin(), std::min<std::size_t>(bytes.size(), sizeof b->data), b->data);
        b->length = length;
        b->direction = direction;
        b->address = address;
        b->clockWord = 68;
        b->bus = bus;
        b->start = start;
        b->stop = stop;
        return b;
    }

    LONG DispatchI2c(I2cCommandBlock& b) { return HalDispatchCommand(ctx, 0, nullptr, &b.header); }

    // Write `bytes` (register pointer first) to a bus's device with START and STOP; the block's status.
    LONG WriteRegisters(ULONG bus, std::vector<UCHAR> bytes) {
        const auto n = static_cast<ULONG>(bytes.size());
        auto b = I2cBlock(bus, DeviceOn(bus), kI2cWrite, std::move(bytes), n, true, true);
        DispatchI2c(*b);
        return b->header.status;
    }

    hardware::I2cMasterModel* i2c = nullptr;
    hardware::GpioModel* gpio = nullptr;
    hardware::I2cRegisterDevice* device[2] = {nullptr, nullptr};
};

}  // namespace chip::testing
