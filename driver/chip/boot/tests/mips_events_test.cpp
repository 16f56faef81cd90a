// Firmware events end to end: records handed to their handlers, everything else answered "not handled", and
// records the driver must not touch.
#include <gtest/gtest.h>

#include <array>

#include "driver/chip/testing/firmware_card_fixture.h"

namespace chip::testing {
namespace {

using hardware::BoardKind;
using namespace std::chrono_literals;

// Sends firmware events through the simulated card and checks both ends: what the driver's handler
// saw and what the firmware got back as acknowledgement. Handlers are plain functions with no
// argument for test state, so they append to a global list that SetUp empties before each test.
// Events are taken asynchronously, so a test raises them, waits for the acknowledgements to reach
// a total, and then looks at the list. The whole suite runs on a card of each generation.
struct Seen {
    ULONG index = 0;
    ULONG record = 0;
    ULONG payload0 = 0;
    bool payloadReadable = false;
};
std::vector<Seen> gSeen;

// Reads the first payload word, answers "handled" and acknowledges, as the stream handlers do.
void Handler(ChipContext* c, MipsEventRecord* record, ULONG, ULONG) {
    Seen s;
    s.index = MipsEventRecordIndex(record);
    s.record = MipsEventRecordOffset(c, record);
    s.payloadReadable = MipsEventPayloadRead(c, record, 0, &s.payload0);
    gSeen.push_back(s);
    // The status goes in before the acknowledgement, because the firmware side reports the status
    // it finds in the record once it is acknowledged.
    MipsEventRecordSetStatus(record, kMipsEventHandled);
    MipsEventAck(c);
}

class MipsEventsTest : public FirmwareCardFixture, public ::testing::WithParamInterface<BoardKind> {
  protected:
    void SetUp() override {
        gSeen.clear();
        MakeCard(GetParam());
        Boot();
        // Registered after Boot, since a boot clears the handler table. The remaining indexes stay
        // without a handler, which the \"not handled\" cases rely on.
        for (ULONG index : {12u, 14u, 15u}) {
            ASSERT_EQ(MipsEventRegister(ctx, Handler, index), 0);
        }
    }
    // The first word is the one Handler reads back, so a test can tell its events apart by it.
    void Raise(ULONG index, ULONG first) {
        const std::array<std::uint32_t, 2> payload{first, ~first};
        Fw().RaiseEvent(index, payload);
    }
    // The count is the total since the card was made, not since the last call, and must match
    // exactly: a surplus acknowledgement makes the wait run out.
    bool AllAcknowledged(std::size_t n) {
        return RunUntil([&] { return Fw().EventAcks().size() == n; }, 1s);
    }
};

TEST_P(MipsEventsTest, RegisteredEventsReachTheirHandlersAndOthersAreNotHandled) {
    const struct {
        ULONG index;
        bool handled;
    } cases[] = {{14, true}, {9, false}, {12, true}, {0, false}, {15, true}, {13, false}, {7, false}};
    std::size_t n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        const std::size_t before = gSeen.size();
        // The payload depends on the index, 0xEE for event 14 and 0xEC for event 12, so a handler
        // given a stale record would be noticed.
        Raise(c.index, 0xE0 + c.index);
        ASSERT_TRUE(AllAcknowledged(++n));
        const hardware::EventAck ack = Fw().EventAcks().back();
        EXPECT_EQ(ack.index, c.index);
        EXPECT_TRUE(ack.addressMatched);
        EXPECT_EQ(ack.status, c.handled ? kMipsEventHandled : kMipsEventNotHandled);
        ASSERT_EQ(gSeen.size(), before + (c.handled ? 1 : 0));
        if (c.handled) {
            EXPECT_EQ(gSeen.back().index, c.index);
            EXPECT_EQ(gSeen.back().record, ack.recordOffset);
            EXPECT_TRUE(gSeen.back().payloadReadable);
            EXPECT_EQ(gSeen.back().payload0, 0xE0 + c.index);
        }
    }
    // Each DPC the interrupt routine counted has been taken back; a leftover count would hold up
    // the stop path.
    EXPECT_EQ(ctx->interruptPending[kPendingOther], 0);
    EXPECT_EQ(Fw().ProtocolErrors(), 0u);
}

TEST_P(MipsEventsTest, EventsRaisedTogetherAreTakenOneAfterTheOther) {
    // All five share one index, so the payload word alone shows that none was lost, repeated or
    // reordered.
    for (ULONG i = 0; i < 5; ++i) {
        Raise(15, i);
    }
    ASSERT_TRUE(AllAcknowledged(5));
    ASSERT_EQ(gSeen.size(), 5u);
    for (ULONG i = 0; i < 5; ++i) {
        EXPECT_EQ(gSeen[i].payload0, i);
    }
}

TEST_P(MipsEventsTest, ARecordWhoseIndexDiffersIsNotHandled) {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);  // nothing runs until the record is spoiled
    Raise(14, 1);
    const ULONG record = ChipRead(ctx, mips_reg::kEventRecord);
    // The event was raised as 14 but its record now says 13. The handler for 14 is registered, so
    // an empty list shows it was not called on the raised index alone.
    sim->Chip().Memory().WriteWord(record + offsetof(MipsEventRecord, index), 13);
    KeLowerIrql(old);
    ASSERT_TRUE(AllAcknowledged(1));
    EXPECT_TRUE(gSeen.empty());
    EXPECT_EQ(Fw().EventAcks()[0].status, kMipsEventNotHandled);
}

TEST_P(MipsEventsTest, ARecordOutsideTheWindowIsAcknowledgedUntouched) {
    Fw().SetEventRecordsOutsideWindow(true);
    Raise(14, 1);
    ASSERT_TRUE(AllAcknowledged(1));
    EXPECT_TRUE(gSeen.empty());
    EXPECT_EQ(ctx->mips.counters.badEventRecords, 1u);
    EXPECT_EQ(Fw().EventAcks()[0].status, 0u);  // the real record was not written
    EXPECT_TRUE(Fw().EventAcks()[0].addressMatched);
    Fw().SetEventRecordsOutsideWindow(false);
    // A normal event afterwards shows that the bad record did not block the event path.
    Raise(14, 2);
    ASSERT_TRUE(AllAcknowledged(2));
    EXPECT_EQ(gSeen.size(), 1u);
}

TEST_P(MipsEventsTest, APayloadOffsetOutsideTheWindowIsNotRead) {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    Raise(14, 1);
    const ULONG record = ChipRead(ctx, mips_reg::kEventRecord);
    // The offset itself lies inside the window, but a four-byte word there would end two bytes
    // past it. The handler still runs and acknowledges; just the payload read is refused.
    sim->Chip().Memory().WriteWord(record + offsetof(MipsEventRecord, payloadOffset),
                                   ctx->frameBufferLength - 2);
    KeLowerIrql(old);
    ASSERT_TRUE(AllAcknowledged(1));
    ASSERT_EQ(gSeen.size(), 1u);
    EXPECT_FALSE(gSeen[0].payloadReadable);
}

TEST_P(MipsEventsTest, RegistrationTakesSixteenSlots) {
    // Valid indexes are 0 to 15, so 16 is the first one refused.
    EXPECT_EQ(MipsEventRegister(ctx, Handler, 16), -1);
    EXPECT_EQ(MipsEventRegister(ctx, Handler, 0), 0);
    // This also removes the handlers SetUp registered, so event 14 is acknowledged without
    // reaching one.
    MipsEventHandlersClear(ctx);
    Raise(14, 1);
    ASSERT_TRUE(AllAcknowledged(1));
    EXPECT_TRUE(gSeen.empty());
}

INSTANTIATE_TEST_SUITE_P(Generations, MipsEventsTest,
                         ::testing::Values(BoardKind::FirstGeneration, BoardKind::DualCx2584x),
                         [](const ::testing::TestParamInfo<BoardKind>& p) {
                             return p.param == BoardKind::FirstGeneration ? std::string("First")
                                                                          : std::string("Second");
                         });

}  // namespace
}  // namespace chip::testing
