// The simulated chip on the real clock and the kernel's threads, as the device host runs it.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "hardware/chip/card.h"
#include "hardware/chip/chip_registers.h"
#include "hardware/chip/dma_engine_model.h"
#include "hardware/chip/tests/mapped_card.h"
#include "platform/base/clock.h"
#include "platform/kernel/executive.h"

namespace {

using namespace std::chrono_literals;
namespace dma = hardware::dma;
namespace reg = hardware::reg;

// Keeps the clock's timer thread busy until released, as a loaded host may.
class ClockThreadHeldUp {
  public:
    ClockThreadHeldUp() {
        base::SystemClock().ScheduleAfter(0ns, [this] {
            std::unique_lock lock(mutex_);
            running_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return released_; });
        });
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return running_; });
    }
    ~ClockThreadHeldUp() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool running_ = false;
    bool released_ = false;
};

// A key-table entry is written a microsecond after its index: a poll sees it then, however late the clock's
// thread runs.
TEST(ModelOnTheRealClock, LatenciesHoldWhileTheClockThreadIsHeldUp) {
    hardware::ChipModel chip(hardware::ChipConfig{});
    chip.Install<hardware::DmaEngineModel>();
    IoRangeHandler& window = chip.RegisterWindowHandler();
    ClockThreadHeldUp heldUp;
    base::Clock& clock = base::SystemClock();
    for (std::uint32_t entry = 0; entry < 4; ++entry) {
        window.Write(dma::kKeyData0, 4, 0x1111 * entry);
        window.Write(dma::kKeyData1, 4, 0x2222 * entry);
        window.Write(dma::kKeyIndex, 4, entry);
        const base::Duration written = clock.Now();
        const base::Duration giveUp = written + 10s;  // a bound far above the latency, never reached when sound
        while ((window.Read(dma::kKeyIndex, 4) & dma::kKeyWritten) == 0) {
            ASSERT_LT(clock.Now(), giveUp) << "entry " << entry << " never written";
        }
        EXPECT_GE(clock.Now() - written, 1us) << "entry " << entry << " written before its latency";
    }
}

struct Shared {
    hardware::testing::MappedCard* card;
    std::atomic<bool> inside{false};
    std::atomic<int> overlaps{0};
    std::atomic<int> claims{0};
};

BOOLEAN CardIsr(PKINTERRUPT, PVOID context) {
    auto* s = static_cast<Shared*>(context);
    s->overlaps += s->inside.exchange(true) ? 1 : 0;
    const bool mine = (s->card->Read(reg::kInterruptPending) & 1) != 0;
    if (mine) {
        s->card->Write(reg::kCause0Status, 0);
        ++s->claims;
    }
    s->inside = false;
    return mine ? TRUE : FALSE;
}

// The driver pairs register writes with its ISR: a synchronised routine that raises the card's line while the
// interrupt thread waits to run the ISR.
TEST(ModelOnTheRealClock, SynchronizedRegisterWritesThatMoveTheLineBesideTheIsr) {
    kernel::Executive::Get().StartThreaded();
    {
        hardware::Card card(hardware::BoardKind{});
        hardware::testing::MappedCard mapped(card);
        Shared shared{&mapped};
        mapped.Write(reg::kInterruptEnable, 1);
        PKINTERRUPT obj = nullptr;
        ASSERT_EQ(IoConnectInterrupt(&obj, CardIsr, &shared, nullptr, mapped.vector, mapped.level, mapped.level,
                                     LevelSensitive, TRUE, 1, FALSE),
                  STATUS_SUCCESS);
        for (int i = 0; i < 1000; ++i) {
            KeSynchronizeExecution(
                obj,
                [](PVOID context) -> BOOLEAN {
                    auto* s = static_cast<Shared*>(context);
                    s->overlaps += s->inside.exchange(true) ? 1 : 0;
                    s->card->Write(reg::kCause0Status, 1);
                    s->inside = false;
                    return TRUE;
                },
                &shared);
        }
        base::Clock& clock = base::SystemClock();
        const base::Duration giveUp = clock.Now() + 30s;
        while (card.InterruptAsserted() && clock.Now() < giveUp) {
            clock.SleepFor(100us);
        }
        EXPECT_FALSE(card.InterruptAsserted());
        IoDisconnectInterrupt(obj);
        EXPECT_EQ(shared.overlaps.load(), 0);
        EXPECT_GT(shared.claims.load(), 0);
    }
    kernel::Executive::Get().Reset();
}

}  // namespace
