/*
 * Checks how interrupt lines reach their service routines. A test device asserts a line, the
 * executive or a busy wait dispatches the connected ISR, and the ISR clears one cause and updates
 * the line. The fixture connects one device; the sharing tests add a second on the same vector. A
 * separate test drives one line from several threads at once.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/kernel/testing/deterministic_kernel.h"
#include "platform/kernel/wdm.h"

namespace {

using namespace std::chrono_literals;

// A device whose line stays asserted until `pending` reaches zero; each ISR pass clears one cause.
struct Device {
    // The vector has to match the one passed to IoConnectInterrupt, or raising the line reaches no
    // routine of these tests.
    kernel::InterruptSource line{7};
    int pending = 0;
    int isrCalls = 0;
    KIRQL isrIrql = 0;
    bool claim = true;
    void Raise(int n) {
        // The count is stored before the line changes, so an ISR entered on the raised line finds
        // its cause.
        pending = n;
        line.Set(n > 0);
    }
};

// Counts the call even when it declines. When it claims, it takes one cause away, and the line
// drops with the last one.
BOOLEAN Isr(PKINTERRUPT, PVOID ctx) {
    auto* d = static_cast<Device*>(ctx);
    ++d->isrCalls;
    d->isrIrql = KeGetCurrentIrql();
    if (d->pending == 0 || !d->claim) {
        return FALSE;
    }
    d->Raise(d->pending - 1);
    return TRUE;
}

class InterruptTest : public ::testing::Test {
  protected:
    // Declared first and so destroyed last: the device's interrupt source goes away while the
    // kernel fixture still exists.
    kernel::testing::DeterministicKernel k;
    Device dev;
    PKINTERRUPT obj = nullptr;
    void SetUp() override {
        ASSERT_EQ(IoConnectInterrupt(&obj, Isr, &dev, nullptr, 7, DIRQL_BASE, DIRQL_BASE, LevelSensitive,
                                     TRUE, 1, FALSE),
                  STATUS_SUCCESS);
    }
    void TearDown() override { IoDisconnectInterrupt(obj); }
};

TEST_F(InterruptTest, LevelSensitiveLineReentersIsrUntilItDrops) {
    // The passes leave 2, 1 and 0 causes; the third lowers the line, which ends the dispatch after
    // three calls.
    dev.Raise(3);
    k.Exec().RunPending();
    EXPECT_EQ(dev.isrCalls, 3);
    EXPECT_EQ(dev.pending, 0);
    EXPECT_EQ(dev.isrIrql, DIRQL_BASE);
    k.RunFor(1ms);
    EXPECT_EQ(dev.isrCalls, 3);  // line low: no more calls
}

TEST_F(InterruptTest, IsrRunsDuringABusyWaitEvenAtDispatch) {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    dev.Raise(1);
    // Device interrupt levels lie above DISPATCH_LEVEL, so the raised level holds back DPCs but
    // not this ISR.
    KeStallExecutionProcessor(10);
    EXPECT_EQ(dev.isrCalls, 1);
    KeLowerIrql(old);
}

TEST_F(InterruptTest, SynchronizeExecutionRunsAtTheInterruptLevel) {
    // Static because the lambda must convert to a plain function pointer and therefore cannot
    // capture a local.
    static KIRQL seen;
    KeSynchronizeExecution(
        obj,
        [](PVOID) -> BOOLEAN {
            seen = KeGetCurrentIrql();
            return TRUE;
        },
        nullptr);
    EXPECT_EQ(seen, DIRQL_BASE);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

TEST_F(InterruptTest, SharedLineCallsTheNextIsrWhenTheFirstDeclines) {
    Device other;
    PKINTERRUPT second;
    ASSERT_EQ(IoConnectInterrupt(&second, Isr, &other, nullptr, 7, DIRQL_BASE, DIRQL_BASE, LevelSensitive,
                                 TRUE, 1, FALSE),
              STATUS_SUCCESS);
    other.pending = 1;
    other.line.Set(true);
    // The fixture's ISR was connected first and is asked first; it returns FALSE, which passes the
    // interrupt on to the second routine.
    k.Exec().RunPending();
    EXPECT_EQ(dev.isrCalls, 1);  // declined: nothing pending
    EXPECT_EQ(other.isrCalls, 1);
    IoDisconnectInterrupt(second);
}

TEST_F(InterruptTest, SharedLineStopsAtTheFirstRoutineThatClaims) {
    Device other;
    PKINTERRUPT second;
    ASSERT_EQ(IoConnectInterrupt(&second, Isr, &other, nullptr, 7, DIRQL_BASE, DIRQL_BASE, LevelSensitive,
                                 TRUE, 1, FALSE),
              STATUS_SUCCESS);
    other.pending = 1;  // would claim too, but comes second
    // The first ISR clears its single cause and the line falls, so no further pass reaches the
    // second device.
    dev.Raise(1);
    k.Exec().RunPending();
    EXPECT_EQ(dev.isrCalls, 1);
    EXPECT_EQ(other.isrCalls, 0);
    IoDisconnectInterrupt(second);
}

TEST_F(InterruptTest, StuckLineIsCaughtByTheVirtualTimeBound) {
    // An ISR that declines leaves the line asserted, so it is called again and again until virtual
    // time passes the 10 ms bound.
    dev.claim = false;
    dev.Raise(1);
    k.BoundRunTime(10ms);
    EXPECT_THROW(k.RunFor(1s), kernel::HangDetected);
    EXPECT_GT(dev.isrCalls, 1);
    // Lowers the line before TearDown disconnects the routine.
    dev.Raise(0);
}

}  // namespace

namespace {

// A card drives its line from whichever thread touches its registers: the line must end up exactly as the
// last call left it, however the calls interleaved.
TEST(InterruptSourceThreads, LineFollowsTheLastStateUnderConcurrentDrivers) {
    kernel::testing::DeterministicKernel k;
    kernel::InterruptSource source(21);
    PKINTERRUPT obj = nullptr;
    ASSERT_EQ(IoConnectInterrupt(
                  &obj, [](PKINTERRUPT, PVOID) -> BOOLEAN { return FALSE; }, nullptr, nullptr, 21, DIRQL_BASE,
                  DIRQL_BASE, LevelSensitive, TRUE, 1, FALSE),
              STATUS_SUCCESS);
    std::vector<std::thread> drivers;
    for (int t = 0; t < 4; ++t) {
        drivers.emplace_back([&source, t] {
            for (int i = 0; i < 20000; ++i) {
                // Adding the thread index gives neighbouring threads opposite states at the same
                // step, 80,000 calls in total.
                source.Set(((i + t) & 1) != 0);
            }
        });
    }
    for (auto& d : drivers) {
        d.join();
    }
    // With the threads joined, this is the last call; a line left asserted by an earlier race
    // would show in the next check.
    source.Set(false);
    EXPECT_FALSE(kernel::AnyLineServiceable(PASSIVE_LEVEL));
    source.Set(true);
    EXPECT_TRUE(kernel::AnyLineServiceable(PASSIVE_LEVEL));
    source.Set(false);
    IoDisconnectInterrupt(obj);
}

}  // namespace
