// What the device-control back-end relies on of the driver's chip layer, through the door to the driver
// hosted in the process on a dual-decoder card: raw blocks for the answers the library only sees as a
// failure, and the library's own commands for routing, pins and power.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "hwaccess/iic/ioctl_access.h"
#include "hwaccess/iic/tests/driver_card.h"
#include "hwaccess/iic/tests/iic_fixture.h"
#include "platform/devhost/setupapi/user_side.h"
#include "platform/dshow/uuids.h"

namespace qniic::testing {
namespace {

// The two pins are driven to opposite levels: channel 0 sets pin 14 to 1 and pin 15 to 0, channel
// 1 the reverse.
constexpr int kDecoderPins[2] = {14, 15};
constexpr std::uint16_t kDecoder = 0x88;
constexpr std::uint16_t kNobody = 0x40;

// Reaches the same card in two ways: through a library handle for ordinary commands, and through a
// file opened on its capture interface for raw blocks whose status the test wants to see.
class ChipLayer : public ::testing::Test {
  protected:
    void SetUp() override {
        host = HostWithDriver();
        ASSERT_TRUE(host->Loaded());
        card = host->AddCard();
        ASSERT_NE(card, 0u);
        devhost::InstallUserSide();
        for (const auto& node : host->Nodes()) {
            if (node.devInst == card) {
                instanceId = node.instanceId;
            }
        }
        for (const auto& item : host->Interfaces(AM_KSCATEGORY_CAPTURE)) {
            // The card may have several capture interfaces; the first one listed is kept.
            if (item.devInst == card && path.empty()) {
                path = item.link;
            }
        }
        IicAccessSpec spec{IIC_BACKEND_IOCTL, 0, 0};
        ASSERT_EQ(OpenHandle(MakeDesc(instanceId), spec, &handle), S_OK);
        // Makes sure the device-control back-end was really obtained, so that later results speak
        // for that path.
        ASSERT_EQ(spec.achievedMask, IIC_BACKEND_IOCTL);
        file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
    }
    // GoogleTest calls TearDown even when an assertion in SetUp failed, so either handle may never
    // have been opened.
    void TearDown() override {
        if (file != INVALID_HANDLE_VALUE) {
            ::CloseHandle(file);
        }
        if (handle) {
            EXPECT_EQ(CloseIic(handle), S_OK);
        }
    }

    // Sends a block as it stands; the status the chip layer left in it, or -100 when the call failed.
    template <typename Block>
    std::int32_t SendRaw(Block& block) {
        DWORD returned = 0;
        // The block is passed as the output buffer only, with no input buffer. The driver takes
        // the command from it and writes the status back into the same memory.
        if (!DeviceIoControl(file, IOCTL_HAL_COMMAND, nullptr, 0, &block, sizeof block, &returned, nullptr)) {
            return -100;
        }
        return block.header.status;
    }
    HRESULT SetPin(int pin, int value) { return SendPair(handle, IIC_CMD_GPIO_WRITE, pin, &value); }
    // Stops at the first pin that fails, so a failure can leave the pair half switched.
    HRESULT RouteDecoder(int channel) {
        const HRESULT first = SetPin(kDecoderPins[0], channel == 0 ? 1 : 0);
        return SUCCEEDED(first) ? SetPin(kDecoderPins[1], channel == 0 ? 0 : 1) : first;
    }
    HRESULT ReadStatus(std::uint8_t* bytes) {
        return Transfer{1, kDecoder, 0x040C, 3, bytes}.Send(handle, IIC_CMD_READ);
    }
    std::uint32_t Outputs() {
        HalGpioBlock block = MakeGpioBlock(kGpioReadOutputs, 0);
        // A full mask asks for all the outputs at once, so a test can compare every pin before and
        // after a change.
        block.mask = 0xFFFFFFFFu;
        EXPECT_EQ(SendRaw(block), HAL_STATUS_DONE);
        return block.result;
    }

    com::testing::Environment env;
    std::unique_ptr<devhost::testing::TestHost> host;
    devhost::DevInst card = 0;
    std::string instanceId;
    std::string path;
    IicHandle handle = 0;
    HANDLE file = INVALID_HANDLE_VALUE;
};

TEST_F(ChipLayer, AnUnroutedDecoderIsNotAcknowledged) {
    // With both pins at 0 neither channel is selected, a state RouteDecoder never produces.
    ASSERT_EQ(SetPin(kDecoderPins[0], 0), S_OK);
    ASSERT_EQ(SetPin(kDecoderPins[1], 0), S_OK);
    // A hand-built write of 0x04, 0x0C, the two bytes of the sub-address ReadStatus uses. The raw
    // status tells a missing acknowledge apart, where the library reports plain E_FAIL.
    HalI2cBlock select = MakeI2cBlock(kDecoder, kI2cDirectionWrite, 1);
    select.length = 2;
    select.data[0] = 0x04;
    select.data[1] = 0x0C;
    EXPECT_EQ(SendRaw(select), HAL_STATUS_NO_ACK);
    std::uint8_t bytes[3] = {0xA5, 0xA5, 0xA5};
    EXPECT_EQ(ReadStatus(bytes), E_FAIL);
    EXPECT_EQ(bytes[0], 0xA5);
    // The same read succeeds on either channel once routed, which ties the earlier failure to the
    // routing.
    for (int channel : {0, 1}) {
        SCOPED_TRACE(channel);
        ASSERT_EQ(RouteDecoder(channel), S_OK);
        EXPECT_EQ(ReadStatus(bytes), S_OK);
    }
}

TEST_F(ChipLayer, AnUnacknowledgedWriteEndsAWriteReadBeforeItsRead) {
    std::uint8_t request[2] = {0x00, 0x08};
    // The fill pattern shows whether the read took place: it must survive, because the write half
    // gets no acknowledge and the command ends there.
    std::uint8_t answer[2] = {0xA5, 0xA5};
    EXPECT_EQ((WriteReadTransfer{kNobody, kNobody, 0, 2, request, kNobody, 0, 2, answer}.Send(
                  handle, IIC_CMD_WRITE_READ)),
              E_FAIL);
    EXPECT_EQ(answer[0], 0xA5);
}

TEST_F(ChipLayer, ABadMasterOrDirectionFinishesTheBlockWithStatusTwo) {
    ASSERT_EQ(RouteDecoder(0), S_OK);
    // Each pair breaks one field at a time: masters 2 and 0xFFFFFFFF with a valid direction, then
    // direction 2 with a valid master.
    for (const auto& [master, direction] :
         {std::pair{2u, 0u}, std::pair{0xFFFFFFFFu, 0u}, std::pair{0u, 2u}}) {
        SCOPED_TRACE(std::to_string(master) + " " + std::to_string(direction));
        HalI2cBlock block = MakeI2cBlock(kDecoder, direction, 1);
        block.master = master;
        // A value the test does not expect back, so the final status must have been written by the
        // driver and not left over.
        block.header.status = 77;
        block.length = 1;
        EXPECT_EQ(SendRaw(block), HAL_STATUS_FAILED);
    }
}

TEST_F(ChipLayer, GpioAnswersUnknownOperationsWithThreeAndKeepsOtherPins) {
    HalGpioBlock unknown = MakeGpioBlock(77, 14);
    EXPECT_EQ(SendRaw(unknown), HAL_STATUS_UNSUPPORTED);
    const std::uint32_t before = Outputs();
    // Setting 1 and then 0 changes the pin at least once, whatever level it started from.
    for (int value : {1, 0}) {
        ASSERT_EQ(SetPin(9, value), S_OK);
        const std::uint32_t after = Outputs();
        // Masks out bit 9, the pin being written, so that any difference left would be a disturbed
        // neighbour.
        EXPECT_EQ(after & ~(1u << 9), before & ~(1u << 9));
        EXPECT_EQ((after >> 9) & 1, static_cast<std::uint32_t>(value));
        // Neither pin level is -1, so the read has to fill the value for the check below to pass.
        int read = -1;
        EXPECT_EQ(SendPair(handle, IIC_CMD_GPIO_READ, 9, &read), S_OK);
        EXPECT_EQ(read, value);
    }
}

TEST_F(ChipLayer, ACardInD3FailsUntilItIsBackInD0) {
    ASSERT_EQ(RouteDecoder(0), S_OK);
    std::uint8_t bytes[3];
    ASSERT_EQ(ReadStatus(bytes), S_OK);
    ASSERT_TRUE(SetCardPower(*host, card, 3));
    EXPECT_EQ(ReadStatus(bytes), E_FAIL);
    EXPECT_EQ(SetPin(9, 1), E_FAIL);
    ASSERT_TRUE(SetCardPower(*host, card, 0));
    // The route is set again before the read, so the test does not depend on pin levels surviving
    // D3.
    EXPECT_EQ(RouteDecoder(0), S_OK);
    EXPECT_EQ(ReadStatus(bytes), S_OK);
}

}  // namespace
}  // namespace qniic::testing
