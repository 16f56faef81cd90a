/*
 * Tests the engine interface with a small squaring engine. A host write to its command register
 * runs a hook that marks the result busy and schedules a completion, which stores the square and
 * raises an interrupt cause. The tests move the clock by hand, so they can look just before and
 * just after that moment. They also cover timers still pending when the card is destroyed and
 * timers cancelled by token.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "hardware/chip/card.h"
#include "hardware/chip/chip_engine.h"
#include "hardware/chip/tests/mapped_card.h"
#include "platform/kernel/testing/deterministic_kernel.h"

namespace {

using hardware::BoardKind;
using hardware::Card;
using hardware::ChipModel;
using hardware::RegisterSpec;
using hardware::RegisterWrite;
using hardware::testing::MappedCard;
using namespace std::chrono_literals;

// A minimal engine in the shape the real ones take: a command register whose write starts work that
// completes later on the clock, a read-only result and busy flag, and a latched cause of the chip interrupt.
class SquareEngine final : public hardware::ChipEngine {
  public:
    static constexpr std::uint32_t kCommand = 0x5000;
    static constexpr std::uint32_t kResult = 0x5004;  // bit 31: busy
    static constexpr std::uint32_t kCause = 1u << 12;

    explicit SquareEngine(base::Duration latency) : latency_(latency) {}

    void Attach(ChipModel& chip) override {
        chip_ = &chip;
        // With no host-writable bits the host cannot change the result, while the engine still
        // stores it through Poke.
        chip.Registers().Define(kResult, RegisterSpec{.hostWritable = 0});
        chip.Registers().AddWriteHook(kCommand, [this](const RegisterWrite& w) { Start(w.after); });
    }
    int started = 0;

  private:
    void Start(std::uint32_t operand) {
        ++started;
        chip_->Registers().Poke(kResult, 0x80000000);
        // The operand is captured by value because Start has returned by the time this runs.
        chip_->ScheduleAfter(latency_, [this, operand] {
            // Operands up to 46340 keep the square below bit 31, which would otherwise read as
            // busy.
            chip_->Registers().Poke(kResult, operand * operand);
            // Raised after the result is stored, so a handler finds the value ready.
            chip_->Interrupts().Raise(kCause);
        });
    }

    ChipModel* chip_ = nullptr;
    base::Duration latency_;
};

TEST(ChipEngine, AnInstalledEngineAnswersThroughTheWindowOnTheClock) {
    kernel::testing::DeterministicKernel k;
    Card card(BoardKind::FirstGeneration);
    auto& engine = card.Chip().Install<SquareEngine>(50us);
    EXPECT_EQ(card.Chip().Find<SquareEngine>(), &engine);
    MappedCard m(card);
    m.Write(0x418, SquareEngine::kCause);

    m.Write(SquareEngine::kCommand, 12);
    m.Write(SquareEngine::kResult, 0);  // read-only for the host
    EXPECT_EQ(m.Read(SquareEngine::kResult), 0x80000000u);
    EXPECT_FALSE(card.InterruptAsserted());
    // 49 us and then 1 us land exactly on the 50 us latency, which catches an early or late
    // completion.
    k.RunFor(49us);
    EXPECT_EQ(m.Read(SquareEngine::kResult), 0x80000000u);
    k.RunFor(1us);
    EXPECT_EQ(m.Read(SquareEngine::kResult), 144u);
    EXPECT_TRUE(card.InterruptAsserted());
    EXPECT_EQ(engine.started, 1);
}

TEST(ChipEngine, TimersDieWithTheChip) {
    kernel::testing::DeterministicKernel k;
    auto card = std::make_unique<Card>(BoardKind::FirstGeneration);
    card->Chip().Install<SquareEngine>(1ms);
    {
        MappedCard m(*card);
        m.Write(SquareEngine::kCommand, 3);
    }
    // Confirms that a timer is outstanding; without one the reset below would prove nothing.
    EXPECT_EQ(card->Chip().PendingTimers(), 1u);
    card.reset();
    k.RunFor(2ms);  // the dropped timer would touch the freed chip (the sanitizer build would say so)
    EXPECT_FALSE(k.Clock().HasTimers());
}

TEST(ChipEngine, ACancelledTimerDoesNotRun) {
    kernel::testing::DeterministicKernel k;
    Card card(BoardKind::FirstGeneration);
    int runs = 0;
    const auto token = card.Chip().ScheduleAfter(1ms, [&] { ++runs; });
    // Adds 10 so that the sum tells which timers ran: 11 would mean both.
    card.Chip().ScheduleAfter(2ms, [&] { runs += 10; });
    EXPECT_TRUE(card.Chip().CancelTimer(token));
    EXPECT_FALSE(card.Chip().CancelTimer(token));
    k.RunFor(3ms);
    EXPECT_EQ(runs, 10);
    EXPECT_EQ(card.Chip().PendingTimers(), 0u);
}

}  // namespace
