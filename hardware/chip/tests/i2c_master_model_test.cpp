// The I2C masters and GPIO block of the simulated chip, driven through the register window as a driver
// would: segments with START, repeated START and STOP, FIFO words, ACK and NACK, timing on the clock,
// faults; and the GPIO registers with their event bits.

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>

#include "hardware/chip/card.h"
#include "hardware/chip/gpio_model.h"
#include "hardware/chip/i2c_master_model.h"
#include "hardware/chip/i2c_register_device.h"
#include "hardware/chip/tests/mapped_card.h"
#include "platform/kernel/testing/deterministic_kernel.h"

namespace {

using hardware::BoardKind;
using hardware::Card;
using hardware::I2cDirection;
using hardware::I2cMasterModel;
using hardware::I2cRegisterDevice;
using hardware::testing::MappedCard;
using namespace std::chrono_literals;

// Shared by both masters and the GPIO block: GPIO events latch in bits 0-4, the done bits of bus 0
// and bus 1 are 6 and 7. Bits are cleared by writing them as one, so an acknowledge names only its
// own bit.
constexpr ULONG kStatus = 0x1094;
// These arrays are indexed by bus; each register of bus 1 lies 0x10 above its counterpart on bus
// 0.
constexpr ULONG kCommand[2] = {0x100C, 0x101C};
constexpr ULONG kWriteData[2] = {0x1004, 0x1014};
constexpr ULONG kReadData[2] = {0x1008, 0x1018};
constexpr ULONG kClock[2] = {0x1000, 0x1010};
constexpr ULONG kDone[2] = {0x40, 0x80};
// Flags of the command word. A command without kWrite is a read.
constexpr ULONG kWrite = 0x1000, kStop = 0x200, kStart = 0x100;

// Puts one register device on each bus, 0x50 on bus 0 and 0x60 on bus 1, and leaves both masters
// running at 1 us per bit. A test queues its write data first and then writes the command, which
// starts the segment.
class I2cModelTest : public ::testing::Test {
  protected:
    I2cModelTest() : card(BoardKind::FirstGeneration), m(card) {
        i2c = &card.Chip().Install<I2cMasterModel>();
        dev[0] = &i2c->AddDevice<I2cRegisterDevice>(0, 0x50);
        dev[1] = &i2c->AddDevice<I2cRegisterDevice>(1, 0x60);
        m.Write(0x008, 0x200);   // master clock on, out of reset
        m.Write(kClock[0], 50);  // 1 us per bit
        m.Write(kClock[1], 50);
        k.BoundRunTime(10s);
    }

    static ULONG Command(unsigned address7, ULONG flags, unsigned length) {
        // The address sits from bit 16 up and the length below the flags, so a length of 0x100 or
        // more would run into kStart. A five-byte write to 0x50 with START and STOP is 0x501305.
        return (address7 << 16) | flags | length;
    }
    // Runs a segment to its done bit and acknowledges it; the command read back.
    ULONG Segment(unsigned bus, ULONG command) {
        m.Write(kCommand[bus], command);
        // Simulated time only moves while the kernel runs, so the wait has to run it. The longest
        // segment, 64 bytes, takes 1 + 9 + 576 + 1 = 587 us at the fixture's rate, well inside the
        // 10 ms.
        EXPECT_TRUE(k.RunUntil([&] { return (m.Read(kStatus) & kDone[bus]) != 0; }, 10ms));
        // The done bit stays latched until acknowledged. Left set, it would end the next wait on
        // this bus before its segment had run.
        m.Write(kStatus, kDone[bus]);
        // The command register carries the outcome: bit 31 is set after a NACK.
        return m.Read(kCommand[bus]);
    }

    // Members are built in this order and destroyed in reverse, so m releases its mapping while
    // the card is still there. i2c and dev are borrowed pointers that the fixture does not delete.
    kernel::testing::DeterministicKernel k;
    Card card;
    MappedCard m;
    I2cMasterModel* i2c = nullptr;
    I2cRegisterDevice* dev[2] = {};
};

TEST_F(I2cModelTest, AWriteTakesItsBytesFromTheFifoWordsLittleEndian) {
    for (unsigned bus = 0; bus < 2; ++bus) {
        const unsigned address = bus == 0 ? 0x50 : 0x60;
        m.Write(kWriteData[bus], 0x33221110);  // pointer 0x10, then 0x11, 0x22, 0x33
        // The fifth byte comes from the low lane of a second word; the length of 5 leaves the
        // other three lanes unsent.
        m.Write(kWriteData[bus], 0x44);
        EXPECT_EQ(Segment(bus, Command(address, kWrite | kStart | kStop, 5)) >> 31, 0u);
        EXPECT_EQ(dev[bus]->Register(0x10), 0x11);
        EXPECT_EQ(dev[bus]->Register(0x12), 0x33);
        // The pointer advances with each data byte, so the third byte after 0x11 ends up in 0x13,
        // across the word boundary of the FIFO.
        EXPECT_EQ(dev[bus]->Register(0x13), 0x44);
    }
    EXPECT_EQ(i2c->ProtocolErrors(), 0u);
}

TEST_F(I2cModelTest, AReadAfterARepeatedStartComesFromTheRegisterPointer) {
    for (int i = 0; i < 6; ++i) {
        dev[0]->SetRegister(0x20 + i, static_cast<std::uint8_t>(0xB0 + i));
    }
    m.Write(kWriteData[0], 0x20);
    Segment(0, Command(0x50, kWrite | kStart, 1));  // pointer, no STOP
    Segment(0, Command(0x50, kStart | kStop, 6));   // repeated START, read
    EXPECT_EQ(m.Read(kReadData[0]), 0xB3B2B1B0u);
    // Six bytes fill one word and half of another; the missing upper bytes of the last word read
    // as zero.
    EXPECT_EQ(m.Read(kReadData[0]), 0xB5B4u);
    EXPECT_EQ(m.Read(kReadData[0]), 0u);  // empty
    const auto records = i2c->Segments();
    ASSERT_EQ(records.size(), 2u);
    // What makes a START a repeated one is that the segment before it left the bus without a STOP.
    EXPECT_FALSE(records[0].repeatedStart);
    EXPECT_TRUE(records[1].repeatedStart);
    EXPECT_EQ(records[1].direction, I2cDirection::Read);
    // Reading moves the pointer as writing does: 0x20 plus six bytes is 0x26.
    EXPECT_EQ(dev[0]->Pointer(), 0x26u);
    // After a STOP the next START is a fresh one; the pointer stays.
    Segment(0, Command(0x50, kStart | kStop, 1));
    EXPECT_FALSE(i2c->Segments().back().repeatedStart);
    EXPECT_EQ(m.Read(kReadData[0]), 0u);  // register 0x26
    m.Write(kReadData[0], 0);
}

TEST_F(I2cModelTest, WritingZeroEmptiesTheReceiveFifo) {
    for (int i = 0; i < 8; ++i) {
        // Registers full of 0xFF make any leftover byte visible, since an empty FIFO also reads as
        // zero.
        dev[0]->SetRegister(i, 0xFF);
    }
    Segment(0, Command(0x50, kStart | kStop, 8));
    m.Write(kReadData[0], 0);
    EXPECT_EQ(m.Read(kReadData[0]), 0u);
    // Eight bytes are two words, so a second read is needed to show that more than the first word
    // was discarded.
    EXPECT_EQ(m.Read(kReadData[0]), 0u);
}

TEST_F(I2cModelTest, NackOfTheAddressOrAByteSetsBit31) {
    // With length 0 only the address goes out, which makes the segment a pure test of who answers.
    EXPECT_NE(Segment(0, Command(0x51, kWrite | kStart | kStop, 0)) & 0x80000000, 0u);  // nobody at 0x51
    EXPECT_EQ(Segment(0, Command(0x50, kWrite | kStart | kStop, 0)) & 0x80000000, 0u);  // a probe
    dev[0]->SetNackWrittenByte(2);
    m.Write(kWriteData[0], 0x0201);
    EXPECT_NE(Segment(0, Command(0x50, kWrite | kStart | kStop, 2)) & 0x80000000, 0u);
    // The bytes 0x01 and 0x02 are both on record, although the segment ended in a NACK.
    EXPECT_EQ(i2c->Segments().back().bytes.size(), 2u);
    dev[1]->SetPresent(false);
    EXPECT_NE(Segment(1, Command(0x60, kStart | kStop, 1)) & 0x80000000, 0u);
    // Without a START and an addressed device, data goes nowhere.
    EXPECT_NE(Segment(1, Command(0x60, kWrite, 1)) & 0x80000000, 0u);
}

TEST_F(I2cModelTest, ASegmentTakesItsBitsAtTheBusRate) {
    m.Write(kClock[0], 500);  // 10 us per bit: 100 kHz
    m.Write(kWriteData[0], 0x0100);
    m.Write(kCommand[0], Command(0x50, kWrite | kStart | kStop, 2));  // 1 + 9 + 18 + 1 bits = 290 us
    EXPECT_TRUE(i2c->Busy(0));
    // Stops 1 us before the computed end, then goes 1 us past it, which pins the duration to 290
    // us within a microsecond either way.
    k.RunFor(289us);
    EXPECT_EQ(m.Read(kStatus) & kDone[0], 0u);
    k.RunFor(2us);
    EXPECT_NE(m.Read(kStatus) & kDone[0], 0u);
    EXPECT_FALSE(i2c->Busy(0));
}

TEST_F(I2cModelTest, CommandsInResetWhileBusyOrTooLongAreProtocolErrors) {
    m.Write(kCommand[0], Command(0x50, kStart | kStop, 1));
    // No simulated time has passed since the first command, whose segment needs 1 + 9 + 9 + 1 = 20
    // us, so the bus is still occupied.
    m.Write(kCommand[0], Command(0x50, kStart | kStop, 1));  // busy
    EXPECT_EQ(i2c->ProtocolErrors(), 1u);
    k.RunFor(1ms);
    m.Write(kStatus, kDone[0]);
    m.Write(0x000, 0x200);  // masters held in reset
    m.Write(kCommand[1], Command(0x60, kStart | kStop, 1));
    k.RunFor(1ms);
    EXPECT_EQ(m.Read(kStatus) & kDone[1], 0u);
    // The counter accumulates over the test: one for the busy bus, one for the reset, and a third
    // below for the length.
    EXPECT_EQ(i2c->ProtocolErrors(), 2u);
    m.Write(0x000, 0);
    Segment(1, Command(0x60, kStart | kStop, 100));
    EXPECT_EQ(i2c->ProtocolErrors(), 3u);
    // An overlong command is counted as an error but still runs, cut to 64 bytes.
    EXPECT_EQ(i2c->Segments().back().length, 64u);
    m.Write(kReadData[1], 0);
}

TEST_F(I2cModelTest, AHungBusHoldsItsSegmentAndABusErrorSetsBit20) {
    i2c->SetBusHung(1, true);
    m.Write(kCommand[1], Command(0x60, kStart | kStop, 1));
    // The segment would normally need 20 us. After the hang is lifted it completes without a new
    // command.
    k.RunFor(50ms);
    EXPECT_EQ(m.Read(kStatus) & kDone[1], 0u);
    i2c->SetBusHung(1, false);
    k.RunFor(1ms);
    EXPECT_NE(m.Read(kStatus) & kDone[1], 0u);
    m.Write(kStatus, kDone[1]);
    m.Write(kReadData[1], 0);

    i2c->InjectBusError(0);
    m.Write(kCommand[0], Command(0x50, kWrite | kStart | kStop, 0));
    k.RunFor(1ms);
    // The mask covers both done bits and bits 20 and 21. A bus error still finishes the segment,
    // so the done bit of bus 0 comes together with bit 20, and nothing shows for bus 1.
    EXPECT_EQ(m.Read(kStatus) & 0x3000C0, 0x100040u);
    EXPECT_TRUE(i2c->Segments().back().busError);
    EXPECT_THROW(i2c->InjectBusError(1), std::invalid_argument);
}

TEST_F(I2cModelTest, DevicesNeedAFreeSevenBitAddressOnAnExistingBus) {
    // The three refusals differ: an address already taken on that bus, a bus number past the two
    // that exist, and an address that needs an eighth bit.
    EXPECT_THROW(i2c->AddDevice<I2cRegisterDevice>(0, 0x50), std::invalid_argument);
    EXPECT_THROW(i2c->AddDevice<I2cRegisterDevice>(2, 0x10), std::out_of_range);
    EXPECT_THROW(I2cRegisterDevice(0x80), std::invalid_argument);
    i2c->RemoveDevice(0, 0x50);
    // The same probe is acknowledged while the device is present, so the NACK comes from its
    // removal.
    EXPECT_NE(Segment(0, Command(0x50, kWrite | kStart | kStop, 0)) & 0x80000000, 0u);
}

TEST(GpioModel, InputsAreReadOnlyAndTheirChangesOnPins0To4LatchEvents) {
    kernel::testing::DeterministicKernel k;
    Card card(BoardKind::FirstGeneration);
    auto& gpio = card.Chip().Install<hardware::GpioModel>();
    MappedCard m(card);
    gpio.SetInputs(0x1234);
    EXPECT_EQ(m.Read(0x1090), 0x1234u);
    m.Write(0x1090, 0);
    EXPECT_EQ(m.Read(0x1090), 0x1234u);
    EXPECT_EQ(m.Read(kStatus) & 0x1F, 0x14u);  // pins 2 and 4 went high
    m.Write(kStatus, 0x1F);
    gpio.SetInputs(0x1200);  // pins 2 and 4 low again, pin 5 and up are not event pins
    // Falling edges latch as rising ones do: 0x1234 to 0x1200 clears pins 2, 4 and 5, and only the
    // first two count.
    EXPECT_EQ(m.Read(kStatus) & 0x1F, 0x14u);
    m.Write(kStatus, 0x1F);
    gpio.SetInputs(0xFF00);
    EXPECT_EQ(m.Read(kStatus) & 0x1F, 0u);

    // An enabled event raises the chip interrupt through the peripheral group.
    m.Write(0x1098, 0x2);
    m.Write(0x418, 0x80);
    gpio.RaiseEvents(0x1);
    EXPECT_FALSE(card.InterruptAsserted());
    gpio.RaiseEvents(0x2 | 0x100);
    EXPECT_TRUE(card.InterruptAsserted());
    EXPECT_EQ(m.Read(kStatus) & 0x1F, 0x3u);
    m.Write(kStatus, 0x2);
    // Event 0 is still latched at this point, but it is not enabled and so cannot hold the line.
    EXPECT_FALSE(card.InterruptAsserted());
}

TEST(GpioModel, LevelWritesReachTheBoardListeners) {
    kernel::testing::DeterministicKernel k;
    Card card(BoardKind::FirstGeneration);
    auto& gpio = card.Chip().Install<hardware::GpioModel>();
    MappedCard m(card);
    // The starting values are the opposite of what is expected, so the checks fail if the listener
    // is not called.
    std::uint32_t seenBefore = 1, seenAfter = 0;
    gpio.OnLevelsChanged([&](std::uint32_t before, std::uint32_t after) {
        seenBefore = before;
        seenAfter = after;
    });
    m.Write(0x1088, 0x40000000);
    EXPECT_EQ(seenBefore, 0u);
    EXPECT_EQ(seenAfter, 0x40000000u);
    EXPECT_EQ(gpio.Levels(), 0x40000000u);
    m.Write(0x108C, 0x3);
    // 0x108C feeds a value separate from the levels written at 0x1088.
    EXPECT_EQ(gpio.Pins(), 0x3u);
}

}  // namespace
