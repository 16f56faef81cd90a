// The I2C masters against the simulated card: code-50 blocks on both buses, command words and FIFO words,
// NACK and time-out statuses, repeated START, the pool and the queue of 100 with one segment in flight.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "driver/chip/bus/tests/peripheral_fixture.h"
#include "driver/chip/core/hal_commands.h"

namespace chip::testing {
namespace {

using namespace std::chrono_literals;
using hardware::I2cRegisterDevice;

class I2cMasterTest : public PeripheralFixture {
  protected:
    // A segment counted in flight must be uncounted by its completion, whichever way it ends.
    // Checking here applies that to each test of the class, including those that use HoldBus.
    void TearDown() override {
        EXPECT_EQ(ctx->requests.inFlight[kInFlightI2c], 0) << "segments left counted in progress";
        PeripheralFixture::TearDown();
    }

    // Makes a bus look as it does while another processor runs a segment on it.
    I2cSegment* HoldBus(ULONG bus) {
        // The segment takes one entry of the bus's pool. Record does not give it back, so a test
        // that holds a bus frees the segment itself, after its completion has run.
        I2cSegment* s = I2cSegmentAlloc(ctx, bus);
        s->direction = kI2cWrite;
        s->callback = Record;
        KIRQL old;
        // The current segment, the pending status and the in-flight count change together under
        // the lock, as one consistent picture of a busy bus. A segment started afterwards is
        // queued.
        KeAcquireSpinLock(&ctx->i2c.lock, &old);
        ctx->i2c.buses[bus].current.store(s);
        ctx->i2c.buses[bus].status.store(HAL_STATUS_PENDING);
        InterlockedIncrement(&ctx->requests.inFlight[kInFlightI2c]);
        KeReleaseSpinLock(&ctx->i2c.lock, old);
        return s;
    }
    // Ends the held segment as its poll would, and runs the completion.
    void FinishHeld(ULONG bus) {
        // The final status has to be stored before the completion runs, because that is the status
        // the callback sees. The same call then works through whatever was queued behind the held
        // segment.
        ctx->i2c.buses[bus].status.store(HAL_STATUS_DONE);
        I2cMasterComplete(ctx, bus, kDpcReasonInterrupt);
    }

    // The stack field holds the address of a local variable of the callback, which shows how
    // deeply the completion was nested.
    struct Completion {
        I2cSegment* segment;
        LONG status;
        std::uintptr_t stack;
    };
    // Static because the callback gets no pointer to the test object. It therefore outlives a
    // single test, and SetUp has to empty it.
    static inline std::vector<Completion> completions;
    static void Record(ChipContext*, I2cSegment* s, ULONG, ULONG) {
        // Only its address matters: volatile makes it a real object on the stack.
        volatile int marker = 0;
        completions.push_back({s, s->status, reinterpret_cast<std::uintptr_t>(&marker)});
    }
    void SetUp() override {
        PeripheralFixture::SetUp();
        completions.clear();
    }
};

struct WordCase {
    const char* name;
    ULONG bus;
    ULONG address;
    ULONG direction;
    ULONG length;
    bool start;
    bool stop;
    // The table shows the layout: the 7-bit address from bit 16 up, 0x1000 for a write, 0x100 for
    // START, 0x200 for STOP, and the length in the low bits. Writing 5 bytes to 0xA0 gives
    // 0x500000 + 0x1000 + 0x300 + 5 = 0x00501305. A read from 0xA1 drops bit 0 of the address and
    // lacks 0x1000.
    ULONG command;
    // Writes need the length divided by 4, rounded up: 5 bytes take 2 words and 64 take 16. A read
    // puts nothing into the FIFO.
    std::size_t fifoWords;
};

TEST_F(I2cMasterTest, CommandWordsAndFifoWordsFollowTheSegment) {
    const WordCase cases[] = {
        {"device 0xC0, START and STOP, write 2", 1, 0xC0, kI2cWrite, 2, true, true, 0x00601302, 1},
        {"write 5: two FIFO words", 0, 0xA0, kI2cWrite, 5, true, true, 0x00501305, 2},
        {"read 5", 0, 0xA1, kI2cRead, 5, true, true, 0x00500305, 0},
        {"length 0: the address only", 0, 0xA0, kI2cWrite, 0, true, true, 0x00501300, 0},
        {"64 bytes: sixteen words", 1, 0xC0, kI2cWrite, 64, true, true, 0x00601340, 16},
    };
    for (const auto& c : cases) {
        // Drops the records of the previous case, so that records[0] belongs to this one.
        i2c->ClearSegments();
        std::vector<UCHAR> bytes(64);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<UCHAR>(0x10 + i);
        }
        auto b = I2cBlock(c.bus, c.address, c.direction, bytes, c.length, c.start, c.stop);
        // The dispatcher answers pending even though the transfer has ended by the time it
        // returns. On an idle bus, callers must take the outcome from header.status, not from the
        // return value.
        EXPECT_EQ(DispatchI2c(*b), kHalPending) << c.name;
        EXPECT_EQ(b->header.status, HAL_STATUS_DONE) << c.name;
        const auto records = i2c->Segments();
        ASSERT_EQ(records.size(), 1u) << c.name;
        EXPECT_EQ(records[0].command, c.command) << c.name;
        ASSERT_EQ(records[0].fifoWords.size(), c.fifoWords) << c.name;
        if (c.fifoWords == 2) {
            // The first byte goes into the lowest bits: 0x10 to 0x13 become 0x13121110, and the
            // fifth byte stands alone in the second word with zeros above it.
            EXPECT_EQ(records[0].fifoWords[0], 0x13121110u) << c.name;
            EXPECT_EQ(records[0].fifoWords[1], 0x14u) << c.name;
        }
    }
}

TEST_F(I2cMasterTest, WriteThenReadBackOnEachBus) {
    for (ULONG bus = 0; bus < 2; ++bus) {
        // The first byte sets the register pointer and the rest go to successive registers, so 1
        // to 5 land in 0x40 to 0x44.
        ASSERT_EQ(WriteRegisters(bus, {0x40, 1, 2, 3, 4, 5}), HAL_STATUS_DONE) << bus;
        EXPECT_EQ(device[bus]->Register(0x44), 5) << bus;
        ASSERT_EQ(WriteRegisters(bus, {0x40}), HAL_STATUS_DONE) << bus;  // pointer only
        auto read = I2cBlock(bus, DeviceOn(bus) | 1, kI2cRead, {}, 5, true, true);
        DispatchI2c(*read);
        ASSERT_EQ(read->header.status, HAL_STATUS_DONE) << bus;
        // Compares one byte more than was read: the sixth must still be zero, so the copy back
        // stops at the length.
        EXPECT_EQ(std::vector<UCHAR>(read->data, read->data + 6), (std::vector<UCHAR>{1, 2, 3, 4, 5, 0}))
            << bus;
    }
    EXPECT_EQ(i2c->ProtocolErrors(), 0u);
}

TEST_F(I2cMasterTest, RepeatedStartKeepsTheDeviceRegisterPointer) {
    for (ULONG bus = 0; bus < 2; ++bus) {
        const UCHAR values[] = {0xDE, 0xAD, 0xBE, 0xEF};
        for (int i = 0; i < 4; ++i) {
            device[bus]->SetRegister(0x30 + i, values[i]);
        }
        i2c->ClearSegments();
        // Without a STOP the bus stays claimed, so the next START is a repeated one and the device
        // keeps pointer 0x30.
        auto pointer = I2cBlock(bus, DeviceOn(bus), kI2cWrite, {0x30}, 1, true, false);
        DispatchI2c(*pointer);
        ASSERT_EQ(pointer->header.status, HAL_STATUS_DONE);
        // Bit 0 of the address is clear here, while the read-back test sets it. Both read, because
        // the direction field decides.
        auto read = I2cBlock(bus, DeviceOn(bus), kI2cRead, {}, 4, true, true);
        DispatchI2c(*read);
        ASSERT_EQ(read->header.status, HAL_STATUS_DONE);
        EXPECT_EQ(std::vector<UCHAR>(read->data, read->data + 4), std::vector<UCHAR>(values, values + 4));
        const auto records = i2c->Segments();
        ASSERT_EQ(records.size(), 2u);
        EXPECT_FALSE(records[0].stop);
        EXPECT_TRUE(records[1].repeatedStart) << bus;
        // Four bytes read from 0x30 move the pointer on to 0x34.
        EXPECT_EQ(device[bus]->Pointer(), 0x34u);
    }
}

// A segment that asked for no STOP would leave the bus claimed after a refusal, so those cases
// expect a second record with the STOP the driver adds.
struct NackCase {
    const char* name;
    ULONG address;
    unsigned nackByte;  // 0: the address is not acknowledged
    bool stop;
    std::size_t segments;  // including a bare STOP
};

TEST_F(I2cMasterTest, NotAcknowledgedEndsWithStatus13AndAStopWhenTheSegmentHadNone) {
    const NackCase cases[] = {
        {"absent device, with STOP", 0x90, 0, true, 1},
        {"absent device, without STOP", 0x90, 0, false, 2},
        {"second data byte refused, with STOP", kDevice0, 2, true, 1},
        {"second data byte refused, without STOP", kDevice0, 2, false, 2},
    };
    for (const auto& c : cases) {
        i2c->ClearSegments();
        device[0]->SetNackWrittenByte(c.nackByte);
        auto b = I2cBlock(0, c.address, kI2cWrite, {0x10, 0x11, 0x12}, 3, true, c.stop);
        DispatchI2c(*b);
        EXPECT_EQ(b->header.status, HAL_STATUS_NO_ACK) << c.name;
        const auto records = i2c->Segments();
        ASSERT_EQ(records.size(), c.segments) << c.name;
        EXPECT_TRUE(records[0].nack) << c.name;
        if (c.nackByte) {
            // The refused byte is still recorded as sent, so refusing byte 2 gives a size of 2,
            // and the third byte never goes out.
            EXPECT_EQ(records[0].bytes.size(), c.nackByte) << c.name;
        }
        if (c.segments == 2) {
            // The bare STOP is a write with neither START, address nor length: 0x1000 + 0x200.
            EXPECT_EQ(records[1].command, 0x1200u) << c.name;
        }
        // Has to come before the write that follows, whose second byte would otherwise be refused
        // as well.
        device[0]->SetNackWrittenByte(0);
        // The bus is usable at once, and nothing is left pending in the peripheral status.
        EXPECT_EQ(WriteRegisters(0, {0x00, 0x55}), HAL_STATUS_DONE) << c.name;
        EXPECT_EQ(ChipRead(ctx, 0x1094) & 0x3000C0, 0u) << c.name;
    }
}

TEST_F(I2cMasterTest, AHungBusTimesOutWithStatus14AndTheNextSegmentIsNotEndedByItsLateDoneBit) {
    // The start is accepted but does not finish, so only the time limit can end the poll: 0x8000
    // is 32768 counts, about 32.8 ms, which lies between the two bounds below.
    i2c->SetBusHung(0, true);
    const auto start = base::SystemClock().Now();
    auto b = I2cBlock(0, kDevice0, kI2cWrite, {0x00, 0x01}, 2, true, true);
    DispatchI2c(*b);
    EXPECT_EQ(b->header.status, HAL_STATUS_I2C_TIMEOUT);
    const auto took = base::SystemClock().Now() - start;
    EXPECT_GE(took, 32ms);  // 0x8000 counts of the 1 MHz time base
    EXPECT_LT(took, 40ms);

    i2c->SetBusHung(0, false);
    k.RunFor(1ms);  // the held segment finishes now, setting its done bit late
    // Makes sure the case is really set up: the stale done bit of bus 0 is waiting when the next
    // segment starts.
    ASSERT_NE(ChipRead(ctx, 0x1094) & 0x40, 0u);
    device[0]->SetRegister(0x07, 0);
    ASSERT_EQ(WriteRegisters(0, {0x07, 0x99}), HAL_STATUS_DONE);
    // The register was zeroed first, so 0x99 proves that the bytes went out. A segment ended by
    // the stale bit could report success without that.
    EXPECT_EQ(device[0]->Register(0x07), 0x99);
}

TEST_F(I2cMasterTest, ThePollEndsInBoundedTimeWhenTheChipCounterStops) {
    // The normal limit is counted on this chip counter. With the counter stopped, a second limit
    // of kI2cPollLimitMs has to end the poll, and the lower bound on the time shows that this one
    // did.
    card->Chip().SetCounterStopped(0xF8, true);
    i2c->SetBusHung(1, true);
    const auto start = base::SystemClock().Now();
    auto b = I2cBlock(1, kDevice1, kI2cWrite, {0x00}, 1, true, true);
    DispatchI2c(*b);  // would spin forever on the stopped counter
    EXPECT_EQ(b->header.status, HAL_STATUS_I2C_TIMEOUT);
    const auto took = base::SystemClock().Now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(kI2cPollLimitMs));
    EXPECT_LT(took, std::chrono::milliseconds(kI2cPollLimitMs + 5));
    card->Chip().SetCounterStopped(0xF8, false);
    i2c->SetBusHung(1, false);
}

TEST_F(I2cMasterTest, ABusErrorEndsTheSegmentWithStatus14) {
    i2c->InjectBusError(0);
    auto b = I2cBlock(0, kDevice0, kI2cWrite, {0x00, 0x01}, 2, true, true);
    DispatchI2c(*b);
    // A bus error shares its status with the time-out, so a caller cannot tell the two apart from
    // the status alone.
    EXPECT_EQ(b->header.status, HAL_STATUS_I2C_TIMEOUT);
    EXPECT_EQ(ChipRead(ctx, 0x1094) & 0x3000C0, 0u);
    EXPECT_EQ(WriteRegisters(0, {0x00, 0x01}), HAL_STATUS_DONE);
}

TEST_F(I2cMasterTest, BadBusOrLengthEndsWithStatus2WithoutTouchingTheMasters) {
    // Recording begins after SetUp, so the register writes of the initialisation are not in the
    // record.
    card->Chip().Registers().RecordWrites(true);
    auto badBus = I2cBlock(2, kDevice0, kI2cWrite, {1}, 1, true, true);
    EXPECT_EQ(DispatchI2c(*badBus), kHalFinished);
    EXPECT_EQ(badBus->header.status, HAL_STATUS_FAILED);
    // 65 is one more than the 64 bytes of the longest transfer.
    auto badLength = I2cBlock(0, kDevice0, kI2cWrite, {1}, 65, true, true);
    EXPECT_EQ(DispatchI2c(*badLength), kHalFinished);
    EXPECT_EQ(badLength->header.status, HAL_STATUS_FAILED);
    auto badDirection = I2cBlock(0, kDevice0, 2, {1}, 1, true, true);
    EXPECT_EQ(DispatchI2c(*badDirection), kHalFinished);
    EXPECT_EQ(badDirection->header.status, HAL_STATUS_FAILED);
    // The dispatcher refuses a block shorter than the 220 bytes before the handler sees it.
    auto shortBlock = I2cBlock(0, kDevice0, kI2cWrite, {1}, 1, true, true);
    // Only the size passed in is short; header.size still says 220. This refusal gives BAD_PARAM,
    // while the ones from the handler above give FAILED, which tells the two checks apart.
    EXPECT_EQ(HalDispatchCommandSized(ctx, 0, nullptr, &shortBlock->header, 219), kHalFinished);
    EXPECT_EQ(shortBlock->header.status, HAL_STATUS_BAD_PARAM);
    for (const auto& w : card->Chip().Registers().TakeWriteRecord()) {
        // The range spans the command registers of both buses and the set-up registers up to
        // 0x10A8. Writes elsewhere on the chip are allowed.
        EXPECT_FALSE(w.offset >= 0x1000 && w.offset <= 0x10A8) << std::hex << w.offset;
    }
    EXPECT_TRUE(i2c->Segments().empty());
}

TEST_F(I2cMasterTest, TheLengthIsTakenOnceAndEveryCopyStaysInsideTheDataField) {
    auto b = I2cBlock(0, kDevice0, kI2cWrite, {0x20, 1, 2, 3}, 4, true, true);
    // The caller rewrites its block while the segment is on the bus.
    device[0]->SetWriteHook([&](std::uint8_t) {
        // The hook runs while bytes are being written, so anything that read the length or the bus
        // from the block again would see 0xFFFF and 7.
        b->length = 0xFFFF;
        b->bus = 7;
    });
    DispatchI2c(*b);
    // The hook refers to the local block, while the device belongs to the fixture, so it is
    // removed before the block goes away.
    device[0]->SetWriteHook(nullptr);
    EXPECT_EQ(b->header.status, HAL_STATUS_DONE);
    const auto records = i2c->Segments();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].bytes.size(), 4u);
    EXPECT_EQ(device[0]->Register(0x22), 3);
    EXPECT_EQ(b->data[3], 3);
    // The byte just past the four sent is still zero, so the changed length was not used for a
    // copy back into the block.
    EXPECT_EQ(b->data[4], 0);
}

TEST_F(I2cMasterTest, AFullPoolRefusesTheNextBlockAndLeavesTheOtherBusAlone) {
    std::vector<I2cSegment*> taken;
    for (ULONG i = 0; i < kI2cPoolEntries; ++i) {
        taken.push_back(I2cSegmentAlloc(ctx, 0));
        ASSERT_NE(taken.back(), nullptr) << i;
        // A fresh pool hands out its entries in index order.
        EXPECT_EQ(taken.back()->poolIndex, i);
    }
    EXPECT_EQ(I2cSegmentAlloc(ctx, 0), nullptr);
    auto b = I2cBlock(0, kDevice0, kI2cWrite, {0, 1}, 2, true, true);
    // Without a free entry the block cannot even be queued, so it fails at once instead of staying
    // pending. Each bus has its own pool, which is why bus 1 still works.
    EXPECT_EQ(DispatchI2c(*b), kHalFinished);
    EXPECT_EQ(b->header.status, HAL_STATUS_FAILED);
    EXPECT_EQ(WriteRegisters(1, {0, 1}), HAL_STATUS_DONE);
    for (auto* s : taken) {
        I2cSegmentFree(ctx, s);
    }
    EXPECT_EQ(WriteRegisters(0, {0, 1}), HAL_STATUS_DONE);
}

TEST_F(I2cMasterTest, HundredSegmentsQueueBehindTheOneInFlightAndRunInOrderFromOneLoop) {
    I2cSegment* held = HoldBus(0);
    // Segments of a kernel caller, outside the pool: the pool's own 100 can never fill the queue.
    std::vector<I2cSegment> own(kI2cQueueSlots + 1);
    for (ULONG i = 0; i < own.size(); ++i) {
        I2cSegment& s = own[i];
        s.bus = 0;
        s.direction = kI2cWrite;
        s.address = kDevice0;
        s.clockWord = 68;
        s.startWord = 1;
        s.stopWord = 1;
        s.length = 2;
        // The first byte is the register and the second its value, so each segment leaves its own
        // trace: segment 5 writes 0x85 to register 5.
        s.data[0] = static_cast<UCHAR>(i);
        s.data[1] = static_cast<UCHAR>(0x80 + i);
        s.callback = Record;
    }
    for (ULONG i = 0; i < kI2cQueueSlots; ++i) {
        // A queued segment also returns 0; its pending status shows that it has not ended yet.
        ASSERT_EQ(I2cMasterStart(ctx, &own[i]), 0) << i;
        EXPECT_EQ(own[i].status, HAL_STATUS_PENDING);
    }
    EXPECT_EQ(I2cQueueDepth(ctx, 0), kI2cQueueSlots);
    // The segment past the last slot is turned away with -1 and a status of its own. Its callback
    // does not run, as the completion count below shows: the held segment plus the queued ones.
    EXPECT_EQ(I2cMasterStart(ctx, &own[kI2cQueueSlots]), -1);
    EXPECT_EQ(own[kI2cQueueSlots].status, HAL_STATUS_QUEUE_FULL);
    // The transfer in flight is untouched.
    EXPECT_EQ(ctx->i2c.buses[0].current.load(), held);
    EXPECT_EQ(ctx->i2c.buses[0].status.load(), HAL_STATUS_PENDING);
    EXPECT_TRUE(i2c->Segments().empty());

    // This one call completes the held segment, then starts and completes each queued one in turn.
    FinishHeld(0);
    ASSERT_EQ(completions.size(), kI2cQueueSlots + 1);
    EXPECT_EQ(completions[0].segment, held);
    for (ULONG i = 0; i < kI2cQueueSlots; ++i) {
        EXPECT_EQ(completions[i + 1].segment, &own[i]) << i;
        EXPECT_EQ(completions[i + 1].status, HAL_STATUS_DONE) << i;
        EXPECT_EQ(device[0]->Register(i), 0x80 + i) << i;
    }
    // The held segment is not among the records, because HoldBus only marks the bus as busy and
    // sends nothing.
    EXPECT_EQ(i2c->Segments().size(), kI2cQueueSlots);
    // Every completion ran at the same depth: the queue is run by a loop, not by nested completions.
    const auto [low, high] = std::minmax_element(completions.begin(), completions.end(),
                                                 [](auto& a, auto& b) { return a.stack < b.stack; });
    // With 100 nested completions, 512 bytes would leave about 5 bytes of stack per level, so a
    // recursive queue could not meet this bound.
    EXPECT_LT(high->stack - low->stack, 512u);
    EXPECT_EQ(I2cQueueDepth(ctx, 0), 0u);
    EXPECT_EQ(ctx->i2c.buses[0].current.load(), nullptr);
    I2cSegmentFree(ctx, held);
}

TEST_F(I2cMasterTest, AQueuedSegmentThatCannotStartIsFailedNotLeftPending) {
    I2cSegment* held = HoldBus(1);
    std::vector<std::unique_ptr<I2cCommandBlock>> blocks;
    // Several blocks rather than one, because the loop has to go on failing the rest after the
    // first cannot start.
    for (int i = 0; i < 3; ++i) {
        blocks.push_back(I2cBlock(1, kDevice1, kI2cWrite, {0, 1}, 2, true, true));
        blocks.back()->header.timeoutMs = 1000;  // tracked: its completion must take it out of the table
        ASSERT_EQ(DispatchI2c(*blocks.back()), kHalPending);
        EXPECT_EQ(blocks.back()->header.status, HAL_STATUS_PENDING);
        EXPECT_LT(blocks.back()->header.slot, kRequestTableSlots);
    }
    ctx->booted = 0;  // a boot or power change began meanwhile
    FinishHeld(1);
    // Set back before the checks, so that the rest of the test and the tear-down see a context in
    // service again.
    ctx->booted = 1;
    for (auto& b : blocks) {
        EXPECT_EQ(b->header.status, HAL_STATUS_FAILED);
        EXPECT_EQ(b->header.slot, 0u);
    }
    // Slot 0 also passes the range check made at queueing, so the table itself is searched for
    // leftovers.
    EXPECT_TRUE(std::all_of(ctx->requests.slots.begin(), ctx->requests.slots.end(),
                            [](auto* s) { return s == nullptr; }));
    EXPECT_TRUE(i2c->Segments().empty());
    I2cSegmentFree(ctx, held);
    // With the held segment returned by hand, any entry still in use would be one that a failed
    // block did not give back.
    for (const auto& e : ctx->i2c.buses[1].pool) {
        EXPECT_EQ(e.inUse, 0u);
    }
}

TEST_F(I2cMasterTest, SegmentsCompleteTheSameWayWhenTheInterruptRoutineTakesTheDoneBits) {
    ConnectInterrupt();
    // The interrupt routine may now clear a done bit before the poll reads it, so the poll also
    // has to end on what that routine took. Both a success and a refusal are tried on each bus.
    I2cIrqEnable(ctx, true);
    for (ULONG bus = 0; bus < 2; ++bus) {
        EXPECT_EQ(WriteRegisters(bus, {0x01, 0x5A}), HAL_STATUS_DONE) << bus;
        EXPECT_EQ(device[bus]->Register(0x01), 0x5A) << bus;
        auto nack = I2cBlock(bus, 0x90, kI2cWrite, {0}, 1, true, true);
        DispatchI2c(*nack);
        EXPECT_EQ(nack->header.status, HAL_STATUS_NO_ACK) << bus;
    }
    EXPECT_FALSE(card->InterruptAsserted());
}

// A GPIO wait enables the peripheral interrupt for good; the interrupt routine then takes the done bit of
// the bare STOP that follows a refused segment. The STOP still ends as soon as it is done, not after the
// whole time limit.
TEST_F(I2cMasterTest, AStopAfterARefusalEndsAtOnceWhenTheInterruptRoutineTakesItsDoneBit) {
    ConnectInterrupt();
    I2cIrqEnable(ctx, true);
    for (ULONG bus = 0; bus < 2; ++bus) {
        i2c->ClearSegments();
        auto probe = I2cBlock(bus, 0x90, kI2cWrite, {0}, 1, true, false);
        const auto start = base::SystemClock().Now();
        DispatchI2c(*probe);
        const auto took = base::SystemClock().Now() - start;
        EXPECT_EQ(probe->header.status, HAL_STATUS_NO_ACK) << bus;
        ASSERT_EQ(i2c->Segments().size(), 2u) << bus;
        EXPECT_EQ(i2c->Segments()[1].command, 0x1200u) << bus;
        // Far below the 32 ms that a poll waits when it misses the done bit.
        EXPECT_LT(took, 1ms) << bus;
        EXPECT_EQ(WriteRegisters(bus, {0x02, 0x33}), HAL_STATUS_DONE) << bus;
    }
    EXPECT_FALSE(card->InterruptAsserted());
}

// A re-initialisation of the masters ends the segment on the bus and the queued ones with status 2, through
// their callbacks, and leaves nothing counted in progress.
TEST_F(I2cMasterTest, ReinitialisationEndsHeldSegmentsWithStatus2) {
    I2cSegment* held = HoldBus(0);
    // Goes through the dispatcher, unlike the held segment, so its end shows in header.status and
    // not in the completions list.
    auto queued = I2cBlock(0, kDevice0, kI2cWrite, {0, 1}, 2, true, true);
    queued->header.timeoutMs = 1000;
    ASSERT_EQ(DispatchI2c(*queued), kHalPending);
    // The parameters follow the header directly, and header.size covers both.
    struct {
        HalCommandBlock header{};
        ULONG params[4]{};
    } reinit;
    reinit.header.size = sizeof reinit;
    reinit.header.command = HAL_CMD_CHIP_ACCESS;
    reinit.header.timeoutMs = 0xFFFFFFFF;
    reinit.params[0] = 10;
    reinit.params[1] = 0x2;  // the I2C masters
    ASSERT_EQ(HalDispatchCommand(ctx, 0, nullptr, &reinit.header), kHalFinished);
    EXPECT_EQ(reinit.header.status, HAL_STATUS_DONE);
    // Only the held segment reports through Record, and it must do so exactly once.
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].segment, held);
    EXPECT_EQ(completions[0].status, HAL_STATUS_FAILED);
    EXPECT_EQ(queued->header.status, HAL_STATUS_FAILED);
    EXPECT_EQ(queued->header.slot, 0u) << "out of the request table";
    EXPECT_EQ(ctx->requests.inFlight[kInFlightI2c], 0);
    EXPECT_EQ(ctx->i2c.buses[0].current.load(), nullptr);
    // The bus must take new work right after the re-initialisation, without a second set-up.
    EXPECT_EQ(WriteRegisters(0, {0x03, 0x44}), HAL_STATUS_DONE);
}

TEST_F(I2cMasterTest, TheMastersAreSetUpByInit) {
    EXPECT_EQ(ChipRead(ctx, 0x000) & 0x200, 0u);
    EXPECT_NE(ChipRead(ctx, 0x008) & 0x200, 0u);
    EXPECT_EQ(ChipRead(ctx, 0x10A0), 193u);
    EXPECT_EQ(ChipRead(ctx, 0x10A4), 1u);
    EXPECT_EQ(ChipRead(ctx, 0x10A8), 103u);
    EXPECT_EQ(ChipRead(ctx, 0x1098) & 0x3000C0, 0x3000C0u);
    // Initialisation enables the masters' own bits in 0x1098 but leaves this one clear; until it
    // is set, segments are ended by polling.
    EXPECT_EQ(ChipRead(ctx, 0x418) & 0x80, 0u);
    for (ULONG bus = 0; bus < 2; ++bus) {
        const I2cBus& b = ctx->i2c.buses[bus];
        EXPECT_EQ(b.commandRegister, bus == 0 ? 0x100Cu : 0x101Cu);
        // Together the two masks make 0x3000C0, the value used throughout these tests, and they
        // share no bit, so one bus cannot take the other's events.
        EXPECT_EQ(b.interruptBits, bus == 0 ? 0x300040u : 0x80u);
        // The last entry carries index 99, so the numbering reaches the end of the pool of 100.
        EXPECT_EQ(b.pool[99].segment.poolIndex, 99u);
    }
}

}  // namespace
}  // namespace chip::testing
