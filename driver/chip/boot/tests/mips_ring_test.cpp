// The message ring end to end against the simulated firmware: allocation, posting order, completion by
// interrupt, and what happens when the firmware answers wrongly or not at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "driver/chip/testing/firmware_card_fixture.h"

namespace chip::testing {
namespace {

using hardware::BoardKind;
using hardware::MessageFault;
using namespace std::chrono_literals;
using Seen = std::pair<ULONG, ULONG>;

// Posts messages from a booted card's driver to the simulated firmware and checks what arrived
// there, what the sender's callback received and what the in-flight counters say. Messages are
// built with a shared callback that adds a pair of unit index and status to one list, and tests
// run the simulated kernel until that list has the expected length. Faults are injected into the
// firmware for a set number of messages, so a test can watch the ring recover. Some tests raise
// the IRQL or call the interrupt routine by hand to freeze the moment between interrupt and DPC.
class MipsRingTest : public FirmwareCardFixture {
  protected:
    void SetUp() override {
        MakeCard(BoardKind::DualCx2584x);
        Boot();
    }

    // Builds a message ready to post. It uses EXPECT and returns null on failure, because ASSERT
    // cannot be used in a function that returns a value.
    MipsMessage* Prepared(ULONG kind, ULONG payloadBytes, ULONG firstWord) {
        MipsMessage* m = MipsMessageAlloc(ctx, payloadBytes);
        EXPECT_NE(m, nullptr);
        if (m == nullptr) {
            return nullptr;
        }
        // A payload under four bytes has no room for the first word.
        if (payloadBytes >= 4) {
            EXPECT_TRUE(MipsPayloadWrite(m, 0, firstWord));
        }
        m->kind = kind;
        m->callback = Completion::Callback;
        m->context = &done;
        return m;
    }

    // Posted messages carry a pointer to this as their context, so it has to outlive them; as a
    // fixture member it lasts for the whole test.
    Completion done;
};

TEST_F(MipsRingTest, AMessageTravelsToTheFirmwareAndItsAnswerComesBack) {
    Fw().SetResult(MIPS_MSG_STREAM_UPDATE, 0x1234);  // a result other than success reaches the sender as is
    MipsMessage* m = Prepared(MIPS_MSG_STREAM_UPDATE, 800, 0xCAFE0001);
    // The last word of an 800-byte payload: offset 796 is word 796 / 4 = 199, which is looked up
    // on the firmware side below.
    ASSERT_TRUE(MipsPayloadWrite(m, 796, 0xCAFE00FF));
    ASSERT_EQ(MipsPost(ctx, m), 0);
    // The count rises within MipsPost itself, before any simulated time passes.
    EXPECT_EQ(ctx->requests.inFlight[kInFlightMips], 1);
    ASSERT_TRUE(RunUntil([&] { return done.seen.size() == 1; }));
    EXPECT_EQ(done.seen[0], Seen(m->index, 0x1234));

    const auto received = Fw().RecentMessages();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].kind, MIPS_MSG_STREAM_UPDATE);
    EXPECT_EQ(received[0].unitIndex, m->index);
    EXPECT_EQ(received[0].unitAddress, MipsUnitChipAddress(ctx, m));
    EXPECT_EQ(received[0].payloadAddress, MipsUnitChipAddress(ctx, m) + kMipsPayloadOffset);
    EXPECT_EQ(received[0].payload[0], 0xCAFE0001u);
    EXPECT_EQ(received[0].payload[199], 0xCAFE00FFu);
    EXPECT_EQ(ctx->requests.inFlight[kInFlightMips], 0);
    EXPECT_EQ(ctx->interruptPending[kPendingOther], 0);
    MipsMessageFree(ctx, m);
}

TEST_F(MipsRingTest, SixtyFourUnitsWithPayloadsUpToTheirSize) {
    // One byte over the limit is refused even though all units are free.
    EXPECT_EQ(MipsMessageAlloc(ctx, kMipsPayloadMaxBytes + 1), nullptr);
    std::vector<MipsMessage*> all;
    for (ULONG i = 0; i < 64; ++i) {
        MipsMessage* m = MipsMessageAlloc(ctx, kMipsPayloadMaxBytes);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->index, i);  // lowest free first
        all.push_back(m);
    }
    EXPECT_EQ(MipsMessageAlloc(ctx, 4), nullptr);
    // Freeing a unit in the middle of a full ring leaves index 7 as the sole choice for the next
    // allocation.
    MipsMessageFree(ctx, all[7]);
    MipsMessage* again = MipsMessageAlloc(ctx, 4);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->index, 7u);
    // Outside the allocated payload nothing is written.
    EXPECT_FALSE(MipsPayloadWrite(again, 4, 1));
    // Offset 2 lies inside the four-byte payload but is not word aligned; offset 4 is aligned but
    // just past its end.
    EXPECT_FALSE(MipsPayloadWrite(again, 2, 1));
    ULONG v = 0;
    EXPECT_FALSE(MipsPayloadRead(again, 4, &v));
}

TEST_F(MipsRingTest, AReusedUnitStartsZeroedAndWithoutTheLastUsersStatus) {
    MipsMessage* m = Prepared(MIPS_MSG_STREAM_CREATE, kMipsPayloadMaxBytes, 1);
    // Fills the whole payload space, so that any word left uncleared on reuse shows up.
    for (ULONG off = 0; off < kMipsPayloadMaxBytes; off += 4) {
        MipsPayloadWrite(m, off, 0xA5A5A5A5);
    }
    ASSERT_EQ(MipsPost(ctx, m), 0);
    ASSERT_TRUE(RunUntil([&] { return !done.seen.empty(); }));
    EXPECT_EQ(m->status, kMipsStatusAnswered);
    const ULONG index = m->index;
    MipsMessageFree(ctx, m);

    // Asks for far less than the last user had: the zeroing must cover the full unit, not just the
    // 40 bytes requested.
    MipsMessage* next = MipsMessageAlloc(ctx, 40);
    ASSERT_EQ(next->index, index);
    EXPECT_EQ(next->status, kMipsStatusPosted);
    EXPECT_EQ(next->callback, nullptr);
    EXPECT_EQ(next->context, nullptr);
    const ULONG unit = MipsUnitChipAddress(ctx, next);
    for (ULONG off = 0; off < kMipsPayloadMaxBytes; off += 4) {
        // Read from the card's memory, because MipsPayloadRead refuses offsets past the 40
        // allocated bytes.
        ASSERT_EQ(sim->Chip().Memory().ReadWord(unit + kMipsPayloadOffset + off), 0u) << off;
    }
}

TEST_F(MipsRingTest, MessagesPostedWhileOneIsInFlightGoOutInPostingOrder) {
    std::vector<MipsMessage*> ms;
    for (ULONG i = 0; i < 6; ++i) {
        // The first words run from 100 to 105 and the kinds alternate, so the order of arrival can
        // be checked and does not depend on the kind.
        ms.push_back(Prepared(i % 2 ? MIPS_MSG_INPUT_BUFFER : MIPS_MSG_OUTPUT_BUFFER, 28, 100 + i));
    }
    // Posted at DISPATCH_LEVEL so nothing completes in between.
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    for (MipsMessage* m : ms) {
        ASSERT_EQ(MipsPost(ctx, m), 0);
    }
    EXPECT_EQ(MipsPost(ctx, ms[3]), -1);  // already posted
    // The two counters split the six messages: one handed to the firmware, five waiting behind it.
    EXPECT_EQ(ctx->requests.inFlight[kInFlightMips], 1);
    EXPECT_EQ(ctx->requests.inFlight[kInFlightMips2], 5);
    KeLowerIrql(old);
    ASSERT_TRUE(RunUntil([&] { return done.seen.size() == 6; }));
    const auto received = Fw().RecentMessages();
    ASSERT_EQ(received.size(), 6u);
    for (ULONG i = 0; i < 6; ++i) {
        // Completion order is checked by unit index, arrival order at the firmware by payload
        // word.
        EXPECT_EQ(done.seen[i].first, ms[i]->index);
        EXPECT_EQ(received[i].payload[0], 100 + i);
    }
    EXPECT_EQ(ctx->requests.inFlight[kInFlightMips2], 0);
    EXPECT_EQ(Fw().ProtocolErrors(), 0u);  // never two in flight
}

TEST_F(MipsRingTest, AMessageWithoutPayloadCarriesAddressZero) {
    MipsMessage* m = Prepared(MIPS_MSG_STREAM_CLOSE, 4, 0);
    // A null payload pointer marks a message without payload; the unit itself stays allocated and
    // is posted as usual.
    m->payload = nullptr;
    ASSERT_EQ(MipsPost(ctx, m), 0);
    ASSERT_TRUE(RunUntil([&] { return !done.seen.empty(); }));
    EXPECT_EQ(Fw().RecentMessages().at(0).payloadAddress, 0u);
}

TEST_F(MipsRingTest, APostedUnitIsNeitherFreedNorPostedTwice) {
    MipsMessage* m = Prepared(MIPS_MSG_STREAM_CREATE, 40, 0);
    // Without an answer the message stays in flight, so the calls below meet a unit that is still
    // posted.
    Fw().SetMessageFault(MessageFault::NoAnswer, 1);
    ASSERT_EQ(MipsPost(ctx, m), 0);
    MipsMessageFree(ctx, m);
    EXPECT_EQ(ctx->mips.ring.units[m->index].inUse.load(), 1u);
    EXPECT_EQ(MipsPost(ctx, m), -1);
    EXPECT_EQ(MipsPost(ctx, nullptr), -1);
    // A message on the stack belongs to no unit of the ring, so it is refused on post.
    MipsMessage foreign;
    EXPECT_EQ(MipsPost(ctx, &foreign), -1);
    MipsMessageFree(ctx, &foreign);  // ignored
}

// One way for an answer to go wrong, with the longest virtual time the failure may take. The
// time-out cases allow 2100 ms, the 2000 ms message time-out plus 100 ms of slack; the fault bit
// gets 50 ms, several passes of the 10 ms poll.
struct StallCase {
    const char* name;
    MessageFault fault;
    base::Duration within;
    ULONG ignored;  // completions dropped as not in flight
};

// A message the firmware does not answer properly fails with status 3 and the ring goes on with the next
// one: the fault bit at the next timer pass, a missing or misdirected completion at the time-out.
TEST_F(MipsRingTest, AFaultyAnswerFailsTheMessageAndTheRingGoesOn) {
    const StallCase cases[] = {
        {"fault bit", MessageFault::FaultBit, 50ms, 0},
        {"completion for another unit", MessageFault::WrongUnit, 2100ms, 1},
        {"no answer", MessageFault::NoAnswer, 2100ms, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        done.seen.clear();
        // The counter runs on from case to case in the same context, so it is reset to compare it
        // with this case alone.
        ctx->mips.counters.ignoredCompletions = 0;
        // The fault applies to one message, so the first fails and the second is answered
        // normally.
        Fw().SetMessageFault(c.fault, 1);
        MipsMessage* first = Prepared(MIPS_MSG_STREAM_UPDATE, 8, 1);
        MipsMessage* second = Prepared(MIPS_MSG_STREAM_UPDATE, 8, 2);
        const auto start = k.Clock().Now();
        ASSERT_EQ(MipsPost(ctx, first), 0);
        ASSERT_EQ(MipsPost(ctx, second), 0);
        ASSERT_TRUE(RunUntil([&] { return done.seen.size() == 1; }, 5s));
        EXPECT_LE(k.Clock().Now() - start, c.within);
        EXPECT_EQ(done.seen[0], Seen(first->index, kMipsStatusFault));
        ASSERT_TRUE(RunUntil([&] { return done.seen.size() == 2; }, 1s));
        EXPECT_EQ(done.seen[1], Seen(second->index, kMipsStatusAnswered));
        // A completion naming another unit is counted and dropped; it must not complete the
        // message in flight, which then fails by time-out.
        EXPECT_EQ(ctx->mips.counters.ignoredCompletions, c.ignored);
        EXPECT_EQ(ctx->requests.inFlight[kInFlightMips], 0);
        EXPECT_EQ(ctx->interruptPending[kPendingOther], 0);
        // Units go back before the next case, which allocates two more from the same ring.
        MipsMessageFree(ctx, first);
        MipsMessageFree(ctx, second);
    }
}

TEST_F(MipsRingTest, ARebuiltRingFailsWhatWasPostedInsteadOfLosingIt) {
    MipsMessage* a = Prepared(MIPS_MSG_STREAM_UPDATE, 8, 1);
    MipsMessage* b = Prepared(MIPS_MSG_STREAM_UPDATE, 8, 2);
    // Keeps a in flight and so b in the queue, which covers both places a posted message can be in
    // when the ring is rebuilt.
    Fw().SetMessageFault(MessageFault::NoAnswer, 1);
    ASSERT_EQ(MipsPost(ctx, a), 0);
    ASSERT_EQ(MipsPost(ctx, b), 0);
    ASSERT_EQ(MipsRingInit(ctx, ctx->settings.MipsHostComEnableInterrupt, ctx->settings.DmaEnableInterrupt),
              0);
    // Checked without running the simulated kernel: the callbacks of the dropped messages have run
    // by the time MipsRingInit returns.
    ASSERT_EQ(done.seen.size(), 2u);
    EXPECT_EQ(done.seen[0].second, kMipsStatusFault);
    EXPECT_EQ(done.seen[1].second, kMipsStatusFault);
    EXPECT_EQ(ctx->requests.inFlight[kInFlightMips], 0);
    EXPECT_EQ(ctx->requests.inFlight[kInFlightMips2], 0);
    EXPECT_EQ(ctx->mips.ring.count, 64u);
    // One byte short of two units is refused, and the ring that was there is gone as well, so the
    // allocation below fails.
    EXPECT_EQ(MipsRingInit(ctx, ctx->settings.MipsHostComEnableInterrupt, 2 * kMipsUnitBytes - 1), -1);
    EXPECT_EQ(MipsMessageAlloc(ctx, 4), nullptr);
    // Memory for 101 units gives a ring of 100, the most it will use.
    EXPECT_EQ(MipsRingInit(ctx, 0, 101 * kMipsUnitBytes), 0);
    EXPECT_EQ(ctx->mips.ring.count, 100u);
}

TEST_F(MipsRingTest, TheInterruptMarksTheMessageAnsweredBeforeTheResultIsTaken) {
    ChipDisconnectInterrupt(ctx);  // the routine runs by hand below
    ChipWrite(ctx, mips_reg::kIrqEnable, 3);
    Fw().SetResult(MIPS_MSG_STREAM_CREATE, 0x40);
    MipsMessage* m = Prepared(MIPS_MSG_STREAM_CREATE, 8, 0);
    ASSERT_EQ(MipsPost(ctx, m), 0);
    EXPECT_EQ(m->status, kMipsStatusPosted);
    k.RunFor(1ms);  // answered on the card
    KIRQL old;
    // Holds back the DPC, so the state the interrupt routine leaves behind can be seen before the
    // result is taken.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    MipsInterruptService(ctx);
    EXPECT_EQ(m->status, kMipsStatusAnswered);
    EXPECT_TRUE(done.seen.empty());
    KeLowerIrql(old);
    // The DPC now runs and replaces the interim status with the firmware's result, 0x40, before it
    // calls the sender.
    k.Exec().RunPending();
    ASSERT_EQ(done.seen.size(), 1u);
    EXPECT_EQ(done.seen[0].second, 0x40u);
}

// The interrupt routine counts a DPC only when it queued one: two interrupts before the DPC runs leave one
// count, which that one run takes back, so the stop path does not wait forever.
TEST_F(MipsRingTest, InterruptsBeforeTheDpcRunsCountOnce) {
    ChipDisconnectInterrupt(ctx);
    ChipWrite(ctx, mips_reg::kIrqEnable, 3);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    sim->Chip().Mailbox().RaiseHostStatus(hardware::reg::mailbox::kStatusEvent);
    MipsInterruptService(ctx);
    sim->Chip().Mailbox().RaiseHostStatus(hardware::reg::mailbox::kStatusEvent);
    // The DPC is still queued from the first interrupt, so queueing it again has no effect and the
    // count must stay at 1. Counting both would leave 1 behind after the single run.
    MipsInterruptService(ctx);
    EXPECT_EQ(ctx->interruptPending[kPendingOther], 1);
    KeLowerIrql(old);
    k.Exec().RunPending();
    EXPECT_EQ(ctx->interruptPending[kPendingOther], 0);
}

// A cause is cleared before the DPC that answers it is queued. Cleared after, on real threads the DPC can
// answer the event, the firmware raise the next one, and the late clear erase it: no interrupt comes again.
TEST_F(MipsRingTest, EachCauseIsClearedBeforeItsDpcIsQueued) {
    struct Clear {
        ULONG bits;
        bool dpcQueued;
    };
    // Kept by the hook, which outlives the test body (the teardown writes the register too).
    auto seen = std::make_shared<std::vector<Clear>>();
    sim->Chip().Registers().AddWriteHook(
        mips_reg::kIrqStatus, [seen, c = ctx](const hardware::RegisterWrite& w) {
            // The two causes are tested separately because one write can clear both, and each has
            // a DPC of its own. Inserted tells whether that DPC is queued at the moment of the
            // write.
            if (w.value & mips_reg::kIrqEvent) {
                seen->push_back({mips_reg::kIrqEvent, c->dpcs[kDpcMipsEvent].Inserted.load()});
            }
            if (w.value & mips_reg::kIrqMessageDone) {
                seen->push_back({mips_reg::kIrqMessageDone, c->dpcs[kDpcMipsMsgDone].Inserted.load()});
            }
        });
    MipsMessage* m = Prepared(MIPS_MSG_STREAM_UPDATE, 800, 1);
    ASSERT_EQ(MipsPost(ctx, m), 0);
    ASSERT_TRUE(RunUntil([&] { return done.seen.size() == 1; }));
    // Index 9 has no handler here, but the events are still acknowledged, so each goes through the
    // full interrupt and DPC path.
    for (int i = 0; i < 3; ++i) {
        Fw().RaiseEvent(9);
    }
    ASSERT_TRUE(RunUntil([&] { return Fw().EventAcks().size() == 3; }));
    const std::vector<Clear> clears = *seen;
    // The exact counts show that the hook saw the clears at all; with an empty list the loop below
    // would pass without checking anything.
    ASSERT_EQ(std::count_if(clears.begin(), clears.end(),
                            [](const Clear& c) { return c.bits == mips_reg::kIrqEvent; }),
              3);
    ASSERT_EQ(std::count_if(clears.begin(), clears.end(),
                            [](const Clear& c) { return c.bits == mips_reg::kIrqMessageDone; }),
              1);
    for (const Clear& c : clears) {
        EXPECT_FALSE(c.dpcQueued) << "cause 0x" << std::hex << c.bits << " cleared after its DPC was queued";
    }
    MipsMessageFree(ctx, m);
}

}  // namespace
}  // namespace chip::testing
