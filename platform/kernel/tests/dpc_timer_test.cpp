/*
 * Checks DPC queueing and timer expiry on the virtual clock. A test queues a DPC or arms a timer,
 * then lets the executive run by RunPending, RunFor or a busy wait, and reads the log that the DPC
 * routines appended to. Nothing depends on real time, so the expected counts are exact.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kernel/testing/deterministic_kernel.h"
#include "platform/kernel/wdm.h"

namespace {

using namespace std::chrono_literals;

struct Recorder {
    std::vector<std::string> log;
    std::vector<KIRQL> irqls;
};

// Logs the text passed as first argument, or "timer" when that argument is null, together with the
// level the routine ran at.
void RecordDpc(PKDPC, PVOID ctx, PVOID a1, PVOID) {
    auto* r = static_cast<Recorder*>(ctx);
    r->log.push_back(static_cast<const char*>(a1) ? static_cast<const char*>(a1) : "timer");
    r->irqls.push_back(KeGetCurrentIrql());
}

class DpcTimerTest : public ::testing::Test {
  protected:
    kernel::testing::DeterministicKernel k;
    Recorder rec;
};

TEST_F(DpcTimerTest, InsertAnswersFalseWhileQueuedAndRunsOnceAtDispatch) {
    KDPC dpc;
    KeInitializeDpc(&dpc, RecordDpc, &rec);
    EXPECT_TRUE(KeInsertQueueDpc(&dpc, const_cast<char*>("first"), nullptr));
    // A refused insert leaves the queued entry alone, so the run below still logs "first" and not
    // "second".
    EXPECT_FALSE(KeInsertQueueDpc(&dpc, const_cast<char*>("second"), nullptr));
    k.Exec().RunPending();
    ASSERT_EQ(rec.log, std::vector<std::string>{"first"});
    EXPECT_EQ(rec.irqls[0], DISPATCH_LEVEL);
    EXPECT_TRUE(KeInsertQueueDpc(&dpc, const_cast<char*>("third"), nullptr));
    EXPECT_TRUE(KeRemoveQueueDpc(&dpc));
    EXPECT_FALSE(KeRemoveQueueDpc(&dpc));
    k.Exec().RunPending();
    EXPECT_EQ(rec.log.size(), 1u);
    // Taken out of the queue, it may be queued again and runs with the new arguments.
    EXPECT_TRUE(KeInsertQueueDpc(&dpc, const_cast<char*>("fourth"), nullptr));
    k.Exec().RunPending();
    EXPECT_EQ(rec.log, (std::vector<std::string>{"first", "fourth"}));
}

TEST_F(DpcTimerTest, DpcsDoNotRunWhileTheWaiterIsAtDispatch) {
    KDPC dpc;
    KeInitializeDpc(&dpc, RecordDpc, &rec);
    KeInsertQueueDpc(&dpc, const_cast<char*>("x"), nullptr);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    // Virtual time passes here, yet the DPC stays queued because the waiter already holds
    // DISPATCH_LEVEL; the shorter wait after lowering lets it in.
    KeStallExecutionProcessor(100);
    EXPECT_TRUE(rec.log.empty());
    KeLowerIrql(old);
    KeStallExecutionProcessor(10);
    EXPECT_EQ(rec.log.size(), 1u);
}

struct Named {
    std::vector<std::string>* log;
    std::string name;
};

void NamedDpc(PKDPC, PVOID ctx, PVOID, PVOID) {
    auto* n = static_cast<Named*>(ctx);
    n->log->push_back(n->name);
}

TEST_F(DpcTimerTest, TimersExpireInDueOrderOnTheVirtualClock) {
    std::vector<std::string> log;
    Named a{&log, "a"}, b{&log, "b"}, c{&log, "c"};
    KTIMER ta, tb, tc;
    KDPC da, db, dc;
    for (auto [t, d, n] : {std::tuple{&ta, &da, &a}, {&tb, &db, &b}, {&tc, &dc, &c}}) {
        KeInitializeTimer(t);
        KeInitializeDpc(d, NamedDpc, n);
    }
    // Armed in the order 30, 10, 20 ms with the 20 ms timer cancelled, so at 25 ms just b has
    // fired, and a follows by 35 ms.
    KeSetTimer(&ta, RelativeMs(30), &da);
    KeSetTimer(&tb, RelativeMs(10), &db);
    KeSetTimer(&tc, RelativeMs(20), &dc);
    EXPECT_TRUE(KeCancelTimer(&tc));
    k.RunFor(25ms);
    EXPECT_EQ(log, (std::vector<std::string>{"b"}));
    // A notification timer stays signalled after it expires, until it is set again.
    EXPECT_TRUE(KeReadStateTimer(&tb));
    EXPECT_FALSE(KeReadStateTimer(&ta));
    k.RunFor(10ms);
    EXPECT_EQ(log, (std::vector<std::string>{"b", "a"}));
    // An expired one-shot timer is no longer queued, so there is nothing to cancel.
    EXPECT_FALSE(KeCancelTimer(&ta));
}

TEST_F(DpcTimerTest, PeriodicTimerAndRearmReportsItWasSet) {
    std::vector<std::string> log;
    Named p{&log, "p"};
    KTIMER t;
    KDPC d;
    KeInitializeTimerEx(&t, SynchronizationTimer);
    KeInitializeDpc(&d, NamedDpc, &p);
    EXPECT_FALSE(KeSetTimerEx(&t, RelativeMs(15), 15, &d));
    // The timer fires at 15, 30, 45 and 60 ms, hence four entries by 61 ms.
    k.RunFor(61ms);
    EXPECT_EQ(log.size(), 4u);
    // Setting it again replaces the periodic schedule: the 75 ms tick and its successors do not
    // come, and the new due time lies beyond the 100 ms run.
    EXPECT_TRUE(KeSetTimer(&t, RelativeMs(1000), &d));
    k.RunFor(100ms);
    EXPECT_EQ(log.size(), 4u);
    EXPECT_TRUE(KeCancelTimer(&t));
}

}  // namespace
