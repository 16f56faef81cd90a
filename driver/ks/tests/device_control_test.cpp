// The device-control hook: HAL blocks from user mode run from a kernel copy, only I2C and GPIO blocks run,
// pending blocks end by time-out or cancel and complete their request exactly once.

#include <cstring>
#include <vector>

#include "driver/chip/bus/gpio_block.h"
#include "driver/chip/core/gpio_state.h"
#include "driver/chip/core/hal_commands.h"
#include "driver/chip/core/i2c_state.h"
#include "driver/ks/guids.h"
#include "driver/ks/tests/driver_fixture.h"
#include "platform/ks/ksmedia.h"

namespace zq2avs {
namespace {

using chip::HalCommandBlock;

// A device control from user mode straight to the card's device, the way the door's requests arrive.
struct HalCall {
    // The block goes down and its answer comes back in this same memory, so the vector must not be
    // resized or destroyed until `done` is set.
    std::vector<UCHAR> buffer;
    KEVENT done;
    IO_STATUS_BLOCK iosb{};
    PIRP irp = nullptr;
    NTSTATUS returned = STATUS_PENDING;

    bool Finished() { return KeReadStateEvent(&done) != 0; }
    LONG Status() const { return Word(12); }
    ULONG Word(ULONG offset) const {
        ULONG v;
        std::memcpy(&v, buffer.data() + offset, sizeof v);
        return v;
    }
    void SetWord(ULONG offset, ULONG v) { std::memcpy(buffer.data() + offset, &v, sizeof v); }
};

// Builds a zero-filled block with a filled-in header. A length too short for the header stays
// plain zeros, which is how the tests make buffers that hold no command at all.
std::vector<UCHAR> Block(ULONG command, ULONG bytes) {
    std::vector<UCHAR> b(bytes);
    if (bytes >= chip::kHalHeaderBytes) {
        HalCommandBlock h{};
        h.size = bytes;
        h.command = command;
        h.status = chip::HAL_STATUS_PENDING;
        h.timeoutMs = 0xFFFFFFFF;
        std::memcpy(b.data(), &h, sizeof h);
    }
    return b;
}

// Operation and mask are copied in by offset because the block is a plain byte vector here.
// Nothing in the tests satisfies mask 0x10, so the wait stays pending until time-out, cancel or
// removal.
std::vector<UCHAR> GpioWait(ULONG mask) {
    std::vector<UCHAR> b = Block(chip::HAL_CMD_GPIO, kGpioBlockBytes);
    const ULONG operation = chip::kGpioWait;
    std::memcpy(b.data() + offsetof(chip::GpioCommandBlock, operation), &operation, 4);
    std::memcpy(b.data() + offsetof(chip::GpioCommandBlock, mask), &mask, 4);
    return b;
}

class HookTest : public testing::CardTest {
  protected:
    void SetUp() override { StartCard(); }

    // Sends the block straight to the functional device. The event is set up before the request is
    // built because completion signals it, perhaps before IoCallDriver returns; `returned` keeps
    // the immediate answer, and the tests use `irp` again only after that was STATUS_PENDING.
    void Send(HalCall& call, ULONG code = IOCTL_HAL_COMMAND) {
        PDEVICE_OBJECT fdo = Host().functionalDevice(card);
        KeInitializeEvent(&call.done, NotificationEvent, FALSE);
        call.irp = IoBuildDeviceIoControlRequest(
            code, fdo, nullptr, 0, call.buffer.empty() ? nullptr : call.buffer.data(),
            static_cast<ULONG>(call.buffer.size()), FALSE, &call.done, &call.iosb);
        ASSERT_NE(call.irp, nullptr);
        // Set by hand because a request built in kernel code is otherwise a kernel-mode one, and
        // the hook is to be tested with a user-mode caller.
        call.irp->RequestorMode = UserMode;
        call.returned = IoCallDriver(fdo, call.irp);
    }
    bool RunUntilFinished(HalCall& call) {
        return machine->runUntil([&] { return call.Finished(); });
    }
};

// Goes through a real handle with a property request instead of a block. Getting the pin count of
// 7 back shows that the hook passes on codes that are not its own.
TEST_F(HookTest, OtherCodesReachTheFrameworksPropertyHandlers) {
    std::vector<devhost::InterfaceInfo> capture;
    ASSERT_EQ(machine->door().enumerateInterfaces(KSCATEGORY_CAPTURE, capture), STATUS_SUCCESS);
    ASSERT_FALSE(capture.empty());
    devhost::Handle filter = 0;
    ASSERT_EQ(machine->door().open(capture[0].link, &filter), STATUS_SUCCESS);
    KSP_PIN request{{KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, KSPROPERTY_TYPE_GET}, 0, 0};
    ULONG pins = 0;
    const auto r = machine->door().ioctl(filter, IOCTL_KS_PROPERTY,
                                         {reinterpret_cast<const UCHAR*>(&request), sizeof(KSPROPERTY)},
                                         {reinterpret_cast<UCHAR*>(&pins), sizeof pins});
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(pins, 7u);
    EXPECT_EQ(machine->door().close(filter), STATUS_SUCCESS);
}

TEST_F(HookTest, ShortBuffersAreRefusedBeforeAnythingRuns) {
    struct Case {
        ULONG command;
        ULONG bytes;
    };
    // No buffer, a 100-byte one, and blocks shorter than their command's length.
    for (const Case c : {Case{chip::HAL_CMD_I2C, 0}, Case{chip::HAL_CMD_I2C, 100},
                         Case{chip::HAL_CMD_I2C, 219}, Case{chip::HAL_CMD_GPIO, 135}}) {
        SCOPED_TRACE(c.bytes);
        HalCall call;
        call.buffer = Block(c.command, c.bytes);
        Send(call);
        EXPECT_EQ(call.returned, STATUS_INVALID_PARAMETER);
        EXPECT_EQ(call.iosb.Status, STATUS_INVALID_PARAMETER);
        if (c.bytes >= chip::kHalHeaderBytes) {
            EXPECT_EQ(call.Status(), chip::HAL_STATUS_PENDING);  // the caller's block is not touched
        }
    }
}

// A refused command still completes the request with success; the refusal stands in the block's
// own status word. Of the 220 bytes sent, 218 are reported back, two fewer, the same difference as
// in the I2C test below.
TEST_F(HookTest, OnlyI2cAndGpioBlocksRun) {
    const ULONG boots = Sim().Firmware().Boots();
    // Unknown, DMA, cancel, reboot and a stream close: answered with status 3 and never dispatched.
    for (ULONG command : {3u, 11u, 48u, 57u, 17u, 49u}) {
        SCOPED_TRACE(command);
        HalCall call;
        call.buffer = Block(command, 220);
        Send(call);
        EXPECT_EQ(call.returned, STATUS_SUCCESS);
        EXPECT_EQ(call.Status(), chip::HAL_STATUS_UNSUPPORTED);
        EXPECT_EQ(call.iosb.Information, 218u);
    }
    EXPECT_EQ(Sim().Firmware().Boots(), boots);  // code 57 did not reboot the chip
}

TEST_F(HookTest, AnI2cBlockRunsWithoutTheCallersCallback) {
    HalCall call;
    call.buffer = Block(chip::HAL_CMD_I2C, kI2cBlockBytes);
    // A non-zero callback word from the caller. It must read 0 in the answer, which shows that the
    // caller's value was dropped and not kept in the block.
    call.SetWord(offsetof(HalCommandBlock, completion), 0x7);
    call.SetWord(offsetof(chip::I2cCommandBlock, length), 1);
    call.SetWord(offsetof(chip::I2cCommandBlock, direction), 1);
    call.SetWord(offsetof(chip::I2cCommandBlock, address), 0xEE);  // nobody answers there
    call.SetWord(offsetof(chip::I2cCommandBlock, start), 1);
    call.SetWord(offsetof(chip::I2cCommandBlock, stop), 1);
    Send(call);
    ASSERT_TRUE(RunUntilFinished(call));
    EXPECT_EQ(call.iosb.Status, STATUS_SUCCESS);
    EXPECT_EQ(call.iosb.Information, kI2cBlockBytes - 2);
    EXPECT_NE(call.Status(), chip::HAL_STATUS_PENDING);
    EXPECT_EQ(call.Word(offsetof(HalCommandBlock, completion)), 0u);
    EXPECT_EQ(HalRequestsPending(state), 0u);
}

// The block asks for 0xFFFFFFFF ms, about 49.7 days, yet must end while the machine runs, so the
// limit has to be the driver's own. The time-out is reported in the block, while the request
// itself succeeds.
TEST_F(HookTest, APendingGpioWaitEndsByItsBoundedTimeOut) {
    HalCall call;
    call.buffer = GpioWait(0x10);
    Send(call);
    ASSERT_EQ(call.returned, STATUS_PENDING);
    EXPECT_EQ(HalRequestsPending(state), 1u);
    ASSERT_TRUE(RunUntilFinished(call));
    EXPECT_EQ(call.iosb.Status, STATUS_SUCCESS);
    EXPECT_EQ(call.Status(), chip::HAL_STATUS_TIMED_OUT);
    EXPECT_EQ(HalRequestsPending(state), 0u);
}

TEST_F(HookTest, ACancelledGpioWaitEndsWithoutWaitingForItsTimeOut) {
    HalCall call;
    call.buffer = GpioWait(0x10);
    Send(call);
    ASSERT_EQ(call.returned, STATUS_PENDING);
    const auto start = Host().clock().Now();
    IoCancelIrp(call.irp);
    ASSERT_TRUE(RunUntilFinished(call));
    // A cancelled block carries the same TIMED_OUT status as one that ran out of time, so only the
    // elapsed host time tells the two endings apart.
    EXPECT_LT(Host().clock().Now() - start, std::chrono::seconds(3));
    EXPECT_EQ(call.Status(), chip::HAL_STATUS_TIMED_OUT);
    EXPECT_EQ(HalRequestsPending(state), 0u);
}

// The cancel only serves to end the wait. The answer then overwrites the caller's buffer, so the
// command reads GPIO and the mask 0x10 again, not the 57 and 0xFFFFFFFF written meanwhile; the
// boot count shows that 57 was not run either.
TEST_F(HookTest, ABlockChangedDuringTheCallRunsAsItWasSent) {
    const ULONG boots = Sim().Firmware().Boots();
    HalCall call;
    call.buffer = GpioWait(0x10);
    Send(call);
    ASSERT_EQ(call.returned, STATUS_PENDING);
    // The caller rewrites its buffer: a reboot command and another mask.
    call.SetWord(offsetof(HalCommandBlock, command), 57);
    call.SetWord(offsetof(chip::GpioCommandBlock, mask), 0xFFFFFFFF);
    IoCancelIrp(call.irp);
    ASSERT_TRUE(RunUntilFinished(call));
    EXPECT_EQ(call.Word(offsetof(HalCommandBlock, command)), chip::HAL_CMD_GPIO);
    EXPECT_EQ(call.Word(offsetof(chip::GpioCommandBlock, mask)), 0x10u);
    EXPECT_EQ(Sim().Firmware().Boots(), boots);
}

TEST_F(HookTest, APendingWaitEndsWhenTheCardGoesAway) {
    HalCall call;
    call.buffer = GpioWait(0x10);
    Send(call);
    ASSERT_EQ(call.returned, STATUS_PENDING);
    EXPECT_EQ(Host().removeCard(card), STATUS_SUCCESS);
    // Read without running the machine further: the wait must have ended by the time the removal
    // returns. `state` is not used after the removal, which frees it; the pool count covers the
    // pending request's record instead.
    EXPECT_TRUE(call.Finished());
    EXPECT_NE(call.Status(), chip::HAL_STATUS_PENDING);
    EXPECT_EQ(testing::DriverPoolCount(), 0);
}

}  // namespace
}  // namespace zq2avs
