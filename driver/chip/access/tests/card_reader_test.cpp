// The card reader against the simulated card slots: activation with T=0 and T=1 answers to reset, a
// malformed one and a card that never answers; send, receive, deactivate, status; the queue and time-outs.
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "driver/chip/access/card_reader.h"
#include "driver/chip/testing/model_chip_fixture.h"
#include "hardware/chip/card_reader_model.h"

namespace chip::testing {
namespace {

using namespace std::chrono_literals;
namespace cr = hardware::card_reader;
using hardware::SimulatedSmartCard;

// Drives the card reader through CardStart against simulated cards, with virtual time moved on by
// k.RunFor. A request ends on an interrupt event or on its slot's timer, and RecordCompletion then
// notes its address here, where Completed looks it up. The tests check the return value of
// CardStart, the registers and commands the model saw, and the fields written back into the
// request. The list is global because the callback is a plain function, so the fixture empties it
// around each test.
std::vector<CardRequest*> gCompleted;

void RecordCompletion(ChipContext*, CardRequest* request, ULONG, ULONG) {
    gCompleted.push_back(request);
}

// Gives a slot its own registers and event bits. The masks must belong to the same slot as the
// registers, since one event register carries the events of all slots.
CardSlotMap SlotMap(unsigned s) {
    CardSlotMap m;
    m.timing1 = cr::SlotRegister(s, cr::kTiming1);
    m.timing2 = cr::SlotRegister(s, cr::kTiming2);
    m.command = cr::SlotRegister(s, cr::kCommand);
    m.status = cr::SlotRegister(s, cr::kStatus);
    m.transmit = cr::SlotRegister(s, cr::kTransmit);
    m.receive = cr::SlotRegister(s, cr::kReceive);
    m.anyEventMask = cr::PresenceEvent(s);
    m.errorMask = cr::ErrorEvent(s);
    m.doneMask = cr::DoneEvent(s);
    m.routeMask = cr::RouteBit(s);
    return m;
}

class CardReaderTest : public ModelChipFixture {
  protected:
    // The base fixture goes first because the interrupt and the slots need its context. Only slots
    // 0 to 2 are connected; the refusal test counts on slot 3 staying unconnected.
    void SetUp() override {
        ModelChipFixture::SetUp();
        gCompleted.clear();
        ConnectInterrupt();
        for (unsigned s = 0; s < 3; ++s) {
            ASSERT_EQ(CardSlotConnect(ctx, s, SlotMap(s)), 0);
        }
    }
    // Cleared last, so completions that arrive during the base teardown go too. The entries point
    // into requests_, which dies with the fixture.
    void TearDown() override {
        ModelChipFixture::TearDown();
        gCompleted.clear();
    }

    hardware::CardReaderModel& Reader() { return Model<hardware::CardReaderModel>(); }

    // Requests live in the fixture: the reader keeps pointers to them until they finish.
    CardRequest& Request(ULONG slot, ULONG operation) {
        CardRequest& r = requests_.emplace_back();
        std::memset(&r, 0, sizeof(r));
        r.slot = slot;
        r.operation = operation;
        r.callback = RecordCompletion;
        // Starts as a value other than 0, so a status that was never written does not read as
        // zero.
        r.status = 0xEE;
        return r;
    }
    // t28 is the number of bytes to send; t27 and receiveLength both take the reply length. The
    // copy has no bound of its own, so `apdu` must fit in r.data. Tests of oversized lengths set
    // the fields by hand through Request instead.
    CardRequest& Send(ULONG slot, std::vector<UCHAR> apdu, ULONG replyLength) {
        CardRequest& r = Request(slot, kCardSend);
        std::copy(apdu.begin(), apdu.end(), r.data);
        r.t28 = static_cast<ULONG>(apdu.size());
        r.t27 = replyLength;
        r.receiveLength = replyLength;
        return r;
    }
    bool Completed(const CardRequest& r) const {
        return std::find(gCompleted.begin(), gCompleted.end(), &r) != gCompleted.end();
    }
    // Inserts `inserted` into `slot` and activates it; answers the finished activation.
    CardRequest& Activate(ULONG slot, SimulatedSmartCard inserted) {
        Reader().InsertCard(slot, std::move(inserted));
        CardRequest& a = Request(slot, kCardActivate);
        EXPECT_EQ(CardStart(ctx, &a), 0);
        // An activation ends on the slot's timer, between 900 and 1100 ms after the start. The
        // status is left for the caller to check, since a rejected answer also completes.
        k.RunFor(1100ms);
        EXPECT_TRUE(Completed(a));
        return a;
    }
    ULONG Reg(ULONG offset) { return card->Chip().Registers().Peek(offset); }

    // A deque leaves its elements in place when it grows at the end, so references handed out
    // earlier stay valid. A vector could move requests that the reader still points to.
    std::deque<CardRequest> requests_;
};

// Packs two 2-bit fields, four single bits and t24 from bit 8 up. Values are not masked, so one
// that is too large spills into its neighbour. Timing2(0, 0, 0, 0, 1, 0, 12), used during reset,
// is 0xC40; Timing2(3, 3, 1, 1, 1, 1, 12), used after a good answer, is 0xCFF.
ULONG Timing2(ULONG t18, ULONG t19, ULONG t20, ULONG t21, ULONG t22, ULONG t23, ULONG t24) {
    return t18 | t19 << 2 | t20 << 4 | t21 << 5 | t22 << 6 | t23 << 7 | t24 << 8;
}

TEST_F(CardReaderTest, ATZeroCardActivatesOnTheTimerWithoutACheckByte) {
    Reader().InsertCard(0, SimulatedSmartCard::T0());
    CardRequest& a = Request(0, kCardActivate);
    ASSERT_EQ(CardStart(ctx, &a), 0);
    // The reset timing goes out with the command.
    EXPECT_EQ(Reg(cr::SlotRegister(0, cr::kTiming1)), 1488u | 100u << 16);
    EXPECT_EQ(Reg(cr::SlotRegister(0, cr::kTiming2)), Timing2(0, 0, 0, 0, 1, 0, 12));
    EXPECT_EQ(Reader().Commands(0), std::vector<std::uint32_t>{0});
    // The card's done event comes early; the answer is read when the slot's timer ends.
    k.RunFor(900ms);
    EXPECT_FALSE(Completed(a));
    k.RunFor(200ms);
    ASSERT_TRUE(Completed(a));
    EXPECT_EQ(a.done, 1u);
    EXPECT_EQ(a.status, kCardSuccess);
    const auto atr = SimulatedSmartCard::T0().atr;
    ASSERT_EQ(a.atrLength, atr.size());
    EXPECT_TRUE(std::equal(atr.begin(), atr.end(), a.data));
    EXPECT_EQ(a.etu, 1488u);
    EXPECT_EQ(a.t24, 12u);
    // This card's etu equals the reset value, so the first timing register reads the same before
    // and after. Only the second one shows that the parsed settings were programmed.
    EXPECT_EQ(Reg(cr::SlotRegister(0, cr::kTiming1)), 1488u | 100u << 16);
    EXPECT_EQ(Reg(cr::SlotRegister(0, cr::kTiming2)), Timing2(3, 3, 1, 1, 1, 1, 12));
    EXPECT_TRUE(Reader().Active(0));
}

TEST_F(CardReaderTest, TOneAndInverseCardsProgramTheirSettings) {
    CardRequest& t1 = Activate(0, SimulatedSmartCard::T1());
    EXPECT_EQ(t1.status, kCardSuccess);
    EXPECT_EQ(t1.etu, 372u);
    // The low half holds the etu from the answer, here 372 instead of the 1488 used for the reset;
    // the 100 in the upper half stays.
    EXPECT_EQ(Reg(cr::SlotRegister(0, cr::kTiming1)), 372u | 100u << 16);
    EXPECT_EQ(Reg(cr::SlotRegister(0, cr::kTiming2)), Timing2(3, 3, 1, 1, 1, 1, 12));

    CardRequest& inv = Activate(1, SimulatedSmartCard::T0Inverse());
    EXPECT_EQ(inv.status, kCardSuccess);
    // t22 carries the convention, 1 for direct and 0 for inverse, and lands in bit 6 of the second
    // timing register: 0xCBF here against 0xCFF for a direct card.
    EXPECT_EQ(inv.t22, 0u);
    EXPECT_EQ(Reg(cr::SlotRegister(1, cr::kTiming2)), Timing2(3, 3, 1, 1, 0, 1, 12));
    // Handed back in direct bytes.
    const auto direct = SimulatedSmartCard::T0().atr;
    EXPECT_TRUE(std::equal(direct.begin() + 1, direct.end(), inv.data + 1));
}

TEST_F(CardReaderTest, MalformedSilentAndOverlongAnswersAreRejected) {
    CardRequest& bad = Activate(0, SimulatedSmartCard::BadCheckByte());
    EXPECT_EQ(bad.status, kCardAtrRejected);
    // Rejected: the slot keeps the reset timing.
    EXPECT_EQ(Reg(cr::SlotRegister(0, cr::kTiming2)), Timing2(0, 0, 0, 0, 1, 0, 12));

    CardRequest& mute = Activate(1, SimulatedSmartCard::Mute());
    EXPECT_EQ(mute.status, kCardAtrRejected);
    EXPECT_EQ(mute.atrLength, 0u);

    // 40 bytes: more than the answer area holds. Nothing past it is written.
    SimulatedSmartCard longer = SimulatedSmartCard::T0();
    // 0x0F announces 15 historical bytes, so a well-formed answer would be 17 bytes long.
    longer.atr = {0x3F, 0x0F};
    longer.atr.resize(40, 'x');
    Reader().InsertCard(2, longer);
    CardRequest& r = Request(2, kCardActivate);
    // Request has zeroed the data, so a marker is needed to show stray writes. It must be in place
    // before the start, which is why this test does not use Activate.
    std::memset(r.data, 0xCC, sizeof(r.data));
    ASSERT_EQ(CardStart(ctx, &r), 0);
    k.RunFor(1100ms);
    ASSERT_TRUE(Completed(r));
    EXPECT_EQ(r.status, kCardAtrRejected);
    // The length reports what the card sent, not what was stored, so it can exceed kCardAtrBytes.
    EXPECT_EQ(r.atrLength, 40u);
    for (ULONG i = kCardAtrBytes; i < kCardDataBytes; ++i) {
        EXPECT_EQ(r.data[i], 0xCC) << i;
    }
}

TEST_F(CardReaderTest, ASendEndsOnItsDoneEventAsASuccess) {
    Activate(0, SimulatedSmartCard::T1());
    const std::vector<UCHAR> apdu{0x00, 0xA4, 0x04, 0x00};
    CardRequest& s = Send(0, apdu, 6);
    ASSERT_EQ(CardStart(ctx, &s), 0);
    // The reply length sits from bit 8, the send length from bit 16, bit 0 marks a send and bit 15
    // a wanted reply: 0x600 + 0x40000 + 1 + 0x8000 = 0x48601.
    EXPECT_EQ(Reader().Commands(0).back(), 6u << 8 | 4u << 16 | 1u | 0x8000u);
    k.RunFor(50ms);
    ASSERT_TRUE(Completed(s));
    EXPECT_EQ(s.status, kCardSuccess);
    EXPECT_EQ(Reader().Received(0).back(), std::vector<std::uint8_t>(apdu.begin(), apdu.end()));
    // The simulated card echoes the command and adds 0x90 0x00, hence a reply of 4 + 2 = 6 bytes.
    const std::vector<UCHAR> reply{0x00, 0xA4, 0x04, 0x00, 0x90, 0x00};
    EXPECT_TRUE(std::equal(reply.begin(), reply.end(), s.data));

    // Without a reply: bit 23 in the command, still a success.
    CardRequest& quiet = Send(0, {0x80, 0x10}, 0);
    ASSERT_EQ(CardStart(ctx, &quiet), 0);
    EXPECT_EQ(Reader().Commands(0).back(), 2u << 16 | 1u | 0x800000u);
    k.RunFor(50ms);
    ASSERT_TRUE(Completed(quiet));
    EXPECT_EQ(quiet.status, kCardSuccess);

    // The rest of the card's reply comes with a receive.
    CardRequest& rx = Request(0, kCardReceive);
    rx.receiveLength = 4;
    ASSERT_EQ(CardStart(ctx, &rx), 0);
    // Nothing is sent, so bit 0 and the send length stay clear: 0x400 + 0x8000 = 0x8400. The four
    // bytes are the echo of the send before it plus 0x90 0x00.
    EXPECT_EQ(Reader().Commands(0).back(), 4u << 8 | 0x8000u);
    k.RunFor(50ms);
    ASSERT_TRUE(Completed(rx));
    EXPECT_EQ(rx.status, kCardSuccess);
    const std::vector<UCHAR> rest{0x80, 0x10, 0x90, 0x00};
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), rx.data));
}

TEST_F(CardReaderTest, ErrorsDeactivationAndStatus) {
    Activate(0, SimulatedSmartCard::T1());
    // Fewer bytes than the card wants: the model raises the error event.
    CardRequest& rx = Request(0, kCardReceive);
    rx.receiveLength = 2;
    // Taking the card out and putting one in leaves the slot inactive. CardStart still accepts the
    // receive, and the failure arrives later as an error event.
    Reader().RemoveCard(0);
    Reader().InsertCard(0, SimulatedSmartCard::T1());  // inactive again
    ASSERT_EQ(CardStart(ctx, &rx), 0);
    k.RunFor(50ms);
    ASSERT_TRUE(Completed(rx));
    EXPECT_EQ(rx.status, kCardErrorEvent);

    Activate(1, SimulatedSmartCard::T0());
    CardRequest& off = Request(1, kCardDeactivate);
    ASSERT_EQ(CardStart(ctx, &off), 0);
    k.RunFor(50ms);
    ASSERT_TRUE(Completed(off));
    EXPECT_EQ(off.status, kCardSuccess);
    EXPECT_FALSE(Reader().Active(1));

    CardRequest& st = Request(1, kCardStatus);
    ASSERT_EQ(CardStart(ctx, &st), 0);
    // Presence and activity are filled in by CardStart itself, but the request stays in flight
    // until its 20 s timer ends. For a status request that end counts as a success, whereas a send
    // that reaches it has timed out.
    EXPECT_EQ(st.present, 1u);
    EXPECT_EQ(st.active, 0u);
    k.RunFor(19s);
    EXPECT_FALSE(Completed(st));
    k.RunFor(2s);
    ASSERT_TRUE(Completed(st));
    EXPECT_EQ(st.status, kCardSuccess);
}

TEST_F(CardReaderTest, ASendToACardThatNeverAnswersTimesOut) {
    // The activation is rejected because no answer comes, yet the slot counts as active
    // afterwards, so the send is accepted and has to wait for its timer.
    Activate(0, SimulatedSmartCard::Mute());
    CardRequest& s = Send(0, {0x00, 0xB0, 0x00, 0x00}, 8);
    ASSERT_EQ(CardStart(ctx, &s), 0);
    k.RunFor(19900ms);
    EXPECT_FALSE(Completed(s));
    k.RunFor(200ms);
    ASSERT_TRUE(Completed(s));
    EXPECT_EQ(s.status, kCardTimedOut);
}

TEST_F(CardReaderTest, QueuingDoesNotStretchTheTimeOutInFlight) {
    Activate(0, SimulatedSmartCard::Mute());
    CardRequest& first = Send(0, {0x01}, 1);
    ASSERT_EQ(CardStart(ctx, &first), 0);
    k.RunFor(15s);
    CardRequest& second = Send(0, {0x02}, 1);
    // A queued request also returns 0. Were the timer restarted here, the first send would end at
    // 35 s instead of 20 s.
    ASSERT_EQ(CardStart(ctx, &second), 0);
    EXPECT_EQ(second.done, 0u);
    k.RunFor(5100ms);  // 20.1 s after the first started
    ASSERT_TRUE(Completed(first));
    EXPECT_EQ(first.status, kCardTimedOut);
    EXPECT_FALSE(Completed(second));
    // The second got its own 20 s when it started.
    EXPECT_EQ(Reader().Received(0).size(), 2u);
    // The second send started at about 20 s and so ends at about 40 s: this run stops at 39.9 s,
    // the next one at 40.1 s.
    k.RunFor(19800ms);
    EXPECT_FALSE(Completed(second));
    k.RunFor(200ms);
    ASSERT_TRUE(Completed(second));
    EXPECT_EQ(second.status, kCardTimedOut);
}

TEST_F(CardReaderTest, EachSlotsEventsAreClearedOnlyByItsOwnTurn) {
    Activate(0, SimulatedSmartCard::T1());
    Activate(1, SimulatedSmartCard::T1());
    // Both cards answer at the same moment: one interrupt carries both slots' done events.
    CardRequest& a = Send(0, {0xA0}, 3);
    CardRequest& b = Send(1, {0xB0}, 3);
    ASSERT_EQ(CardStart(ctx, &a), 0);
    ASSERT_EQ(CardStart(ctx, &b), 0);
    k.RunFor(50ms);
    ASSERT_TRUE(Completed(a));
    ASSERT_TRUE(Completed(b));
    EXPECT_EQ(a.status, kCardSuccess);
    EXPECT_EQ(b.status, kCardSuccess);
    // The echo of the byte sent to slot 1 shows that each request got the data of its own slot.
    EXPECT_EQ(b.data[0], 0xB0);

    // An event of a slot the reader does not serve stays in the register.
    card->Chip().Registers().SetBits(cr::kEvents, cr::DoneEvent(5) | cr::DoneEvent(0));
    // Called directly, with no request in flight on slot 0. The event of slot 0 is still cleared,
    // while that of slot 5 must survive.
    CardInterruptService(ctx);
    EXPECT_EQ(Reg(cr::kEvents), cr::DoneEvent(5));
}

TEST_F(CardReaderTest, RequestsThatDoNotFitTheirBuffersOrSlotsAreRefused) {
    Activate(0, SimulatedSmartCard::T1());
    struct Bad {
        const char* what;
        ULONG slot, operation, t27, t28, receiveLength;
    };
    // 64 bytes is the limit in each direction, so 65 is the first length refused. The length 2^32
    // - 1 would wrap to 0 if a check added 1 to it. Slot 3 fails only because it was never
    // connected.
    const Bad cases[] = {
        {"send of 65 bytes", 0, kCardSend, 0, 65, 0},
        {"reply of 65 bytes", 0, kCardSend, 65, 1, 0},
        {"send reading back 65", 0, kCardSend, 1, 1, 65},
        {"receive of 65", 0, kCardReceive, 0, 0, 65},
        {"receive of 2^32 - 1", 0, kCardReceive, 0, 0, 0xFFFFFFFF},
        {"slot 8", 8, kCardStatus, 0, 0, 0},
        {"operation 6", 0, 6, 0, 0, 0},
        {"slot not connected", 3, kCardStatus, 0, 0, 0},
    };
    card->Chip().Registers().RecordWrites(true);
    for (const auto& c : cases) {
        CardRequest& r = Request(c.slot, c.operation);
        r.t27 = c.t27;
        r.t28 = c.t28;
        r.receiveLength = c.receiveLength;
        EXPECT_EQ(CardStart(ctx, &r), -1) << c.what;
    }
    // Refusal has to come before the hardware is touched: not one register write may be recorded
    // for these requests.
    EXPECT_TRUE(card->Chip().Registers().TakeWriteRecord().empty());
    EXPECT_EQ(CardStart(ctx, nullptr), -1);

    // The largest lengths that fit, 64 bytes both ways, still go through.
    CardRequest& full = Send(0, std::vector<UCHAR>(64, 0x11), 64);
    ASSERT_EQ(CardStart(ctx, &full), 0);
    k.RunFor(50ms);
    ASSERT_TRUE(Completed(full));
    EXPECT_EQ(full.status, kCardSuccess);
}

TEST_F(CardReaderTest, NoCardAndAnActiveCardRefuseAtOnce) {
    CardRequest& empty = Request(0, kCardStatus);
    EXPECT_EQ(CardStart(ctx, &empty), -1);
    // A request refused at once reports its reason in the status as well as through the return
    // value.
    EXPECT_EQ(empty.status, kCardNoCard);

    Activate(1, SimulatedSmartCard::T0());
    CardRequest& again = Request(1, kCardActivate);
    EXPECT_EQ(CardStart(ctx, &again), -1);
    EXPECT_EQ(again.status, kCardAlreadyActive);
    // A warm reset of the active card is fine.
    CardRequest& reset = Request(1, kCardReset);
    EXPECT_EQ(CardStart(ctx, &reset), 0);
    k.RunFor(1100ms);
    EXPECT_EQ(reset.status, kCardSuccess);
}

TEST_F(CardReaderTest, AFullQueueRefusesAndLeavesTheCurrentRequestAlone) {
    Activate(0, SimulatedSmartCard::Mute());
    CardRequest& current = Send(0, {0x01}, 1);
    ASSERT_EQ(CardStart(ctx, &current), 0);
    CardRequest& waiting = Request(0, kCardStatus);
    ASSERT_EQ(CardStart(ctx, &waiting), 0);
    // Starting a request that is already in flight would enter it twice.
    EXPECT_EQ(CardStart(ctx, &current), -1);
    EXPECT_EQ(CardStart(ctx, &waiting), -1);
    // The count covers waiting requests only; the one in flight is held in `current`. The two
    // refused starts have not raised it.
    EXPECT_EQ(ctx->card.slots[0].queueCount, 1u);
    // Starts at 1 because `waiting` already holds one of the kCardQueueDepth places.
    for (ULONG n = 1; n < kCardQueueDepth; ++n) {
        ASSERT_EQ(CardStart(ctx, &Request(0, kCardStatus)), 0) << n;
    }
    CardRequest& extra = Request(0, kCardStatus);
    EXPECT_EQ(CardStart(ctx, &extra), -1);
    EXPECT_EQ(ctx->card.slots[0].current, &current);
    EXPECT_EQ(current.done, 0u);
    k.RunFor(20100ms);
    ASSERT_TRUE(Completed(current));
    EXPECT_EQ(current.status, kCardTimedOut);
    EXPECT_FALSE(Completed(extra));
}

TEST_F(CardReaderTest, AQueuedRequestRefusedWhenItsTurnComesStillCompletes) {
    Activate(0, SimulatedSmartCard::Mute());  // active, but never answers
    CardRequest& current = Send(0, {0x01}, 1);
    ASSERT_EQ(CardStart(ctx, &current), 0);
    CardRequest& activate = Request(0, kCardActivate);  // the card is still active then
    CardRequest& status = Request(0, kCardStatus);
    // Accepted although the card is active, because a waiting request is checked against the card
    // only when its turn comes. By then CardStart has long returned 0, so the refusal must reach
    // the caller through the callback, or the request would never finish.
    ASSERT_EQ(CardStart(ctx, &activate), 0);
    ASSERT_EQ(CardStart(ctx, &status), 0);
    k.RunFor(20100ms);
    ASSERT_TRUE(Completed(current));
    ASSERT_TRUE(Completed(activate));
    EXPECT_EQ(activate.done, 1u);
    EXPECT_EQ(activate.status, kCardAlreadyActive);
    // The next one started in its place.
    EXPECT_EQ(ctx->card.slots[0].current, &status);

    // A card pulled while requests wait: each gets "no card" when its turn comes.
    CardRequest& later = Request(0, kCardDeactivate);
    ASSERT_EQ(CardStart(ctx, &later), 0);
    Reader().RemoveCard(0);
    // The status request had already started before the card was pulled, so it runs to its timer
    // at about 40 s. Only then does the deactivation get its turn and find the slot empty.
    k.RunFor(21s);
    ASSERT_TRUE(Completed(status));
    ASSERT_TRUE(Completed(later));
    EXPECT_EQ(later.status, kCardNoCard);
    EXPECT_EQ(ctx->card.slots[0].current, nullptr);
}

TEST_F(CardReaderTest, AnEarlyTimerPassLeavesTheRequestInFlight) {
    Reader().InsertCard(0, SimulatedSmartCard::T0());
    CardRequest& a = Request(0, kCardActivate);
    ASSERT_EQ(CardStart(ctx, &a), 0);
    k.RunFor(100ms);
    // The DPC must check that the request's own time is up rather than rely on the reason it is
    // given. Ending here, at 100 ms, would read the answer before the activation's time has run
    // out.
    CardDpc(ctx, 0, kDpcReasonTimer);  // a stale timer DPC of an earlier request
    EXPECT_FALSE(Completed(a));
    k.RunFor(1s);
    ASSERT_TRUE(Completed(a));
    EXPECT_EQ(a.status, kCardSuccess);
}

}  // namespace
}  // namespace chip::testing
