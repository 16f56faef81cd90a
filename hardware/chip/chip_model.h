#pragma once
// The core of one simulated chip: register window, DRAM behind the frame-buffer window, port range, chip
// interrupt, counters and the MIPS cores' mailbox. Engine models plug in as ChipEngine classes
// (chip_engine.h). A Card (card.h) puts a chip on the simulated PCI bus.
//
// What the chip guarantees to the driver:
//  - Registers are 32-bit words of a 64 KB window; 1- and 2-byte accesses address byte lanes of a word and
//    must be naturally aligned (anything else is a bug check). An unclaimed word is storage.
//  - 0x478 reads the configured chip identifier and 0x47C the chip revision; host writes do not change them.
//  - Frame buffer: identifier below 64, one linear window of the whole DRAM (32 MB by default: the boot page
//    map over offsets 99312 .. 20977520 fits); 64 and above, a 1 MB window on the DRAM page selected by bits
//    8-14 of 0x43C, looked up at every access. 0x43C's other bits are storage. DRAM past its size reads all
//    ones and drops writes.
//  - Counters, 32 bits, wrapping, on the system clock (the virtual clock in tests): 0x6130 the chip clock at
//    1 MHz (one count per microsecond, the unit the stream clock expects), 0xF8 the I2C time base at 1 MHz
//    (the I2C poll's limit of 0x8000 counts is 32.8 ms). Both rates are per chip (ChipConfig). They always
//    differ between two reads 15 ms apart unless stopped by a fault. Host writes are ignored.
//  - Status registers clear the bits written as 1: 0x1094 (peripheral), 0x0C50 (DMA), 0x30E0 bits 0-2 and 31
//    (mailbox). Writing 0 there changes nothing.
//  - Interrupt: 0x414 shows the pending causes: bits 0-6 follow the stored summary registers 0x6160 (low 8
//    bits), 0x67B0 (low 24), 0x67BC, 0x67C8 (low 16), 0x67D4 (low 24), 0x67E0, 0x67EC (low 16); bit 7 is
//    0x1094 AND 0x1098, bit 8 0x0C50 AND 0x0C54, bit 9 0x30E0 AND 0x30E4 AND 7; engines may redeclare a bit
//    or latch one. 0x418 enables them. The card's level-sensitive line is asserted exactly while (0x414 AND
//    0x418) != 0 and drops as soon as the driver clears the cause at its source or disables it.
//  - Mailbox and MIPS cores: see mips_mailbox.h. No index-ring acknowledge (0x3008 + 16 x ring) can stop or
//    start a core; only the MIPS reset (0x080 bit 7), the halt's clock gates (0x060 bits 0-1) and run control
//    after a reset do.
//  - Block control 0x000, clock gates 0x05C and clock control are storage the engines read (bits 1 and 10 of
//    0x000 hold the DMA engine in reset, bit 9 the I2C masters, bit 4 the clocks); the halt's values are
//    kept.
//  - Several chips are independent: each has its own registers, DRAM, counters, line and faults.
//
// Threading: every access to a claimed register, to DRAM and to ports, every hook and timer action runs under
// the chip's lock (chip_lock.h); unclaimed register words are atomics reached without it. The interrupt line
// is driven outside the lock. Create chips after the test's DeterministicKernel so the counters start on its
// clock.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "hardware/chip/chip_engine.h"
#include "hardware/chip/chip_interrupts.h"
#include "hardware/chip/chip_lock.h"
#include "hardware/chip/chip_memory.h"
#include "hardware/chip/chip_registers.h"
#include "hardware/chip/frame_buffer_window.h"
#include "hardware/chip/free_running_counter.h"
#include "hardware/chip/mips_mailbox.h"
#include "hardware/chip/port_space.h"
#include "hardware/chip/register_file.h"
#include "hardware/chip/register_window.h"
#include "platform/base/clock.h"

namespace hardware {

struct ChipConfig {
    std::uint32_t chipId = 40;                // register 0x478; below 64 first generation
    std::uint32_t revision = 1;               // register 0x47C
    std::size_t dramBytes = 32u << 20;        // 1 MB .. 128 MB, whole megabytes
    std::uint64_t chipClockHz = 1'000'000;    // register 0x6130
    std::uint64_t i2cTimeBaseHz = 1'000'000;  // register 0xF8
    ULONG portBytes = 0x100;

    // Throws std::invalid_argument naming the first bad field.
    void Validate() const;
};

class ChipModel {
  public:
    explicit ChipModel(const ChipConfig& config);
    ~ChipModel();
    ChipModel(const ChipModel&) = delete;
    ChipModel& operator=(const ChipModel&) = delete;

    const ChipConfig& Config() const { return config_; }
    bool SecondGeneration() const { return config_.chipId >= reg::kFirstSecondGenerationId; }

    // The host's windows; a Card attaches them to the kernel's I/O space.
    IoRangeHandler& RegisterWindowHandler() { return registerWindow_; }
    FrameBufferWindow& FrameBuffer() { return frameBuffer_; }
    const FrameBufferWindow& FrameBuffer() const { return frameBuffer_; }
    PortSpace& Ports() { return ports_; }

    // The chip's parts, for engine models and tests.
    ChipLock& Lock() { return lock_; }
    RegisterFile& Registers() { return regs_; }
    ChipMemory& Memory() { return memory_; }
    ChipInterrupts& Interrupts() { return interrupts_; }
    const ChipInterrupts& Interrupts() const { return interrupts_; }
    MipsMailbox& Mailbox() { return mailbox_; }

    // Counter faults: a stopped counter keeps its value until resumed (0x6130 or 0xF8).
    void SetCounterStopped(std::uint32_t offset, bool stopped);

    // Installs an engine model; the chip owns it from now on.
    template <class Engine, class... Args>
    Engine& Install(Args&&... args) {
        auto engine = std::make_unique<Engine>(std::forward<Args>(args)...);
        Engine& ref = *engine;
        ChipLock::Scope scope(lock_);
        // Owned before it attaches: hooks it claimed stay valid even if Attach fails half-way.
        engines_.push_back(std::move(engine));
        ref.Attach(*this);
        return ref;
    }
    // The first installed engine of that type, or null.
    template <class Engine>
    Engine* Find() {
        ChipLock::Scope scope(lock_);
        for (auto& e : engines_) {
            if (auto* hit = dynamic_cast<Engine*>(e.get())) {
                return hit;
            }
        }
        return nullptr;
    }

    // Runs `action` under the chip lock once `delay` of system-clock time has passed: on the clock's thread,
    // or earlier on any thread that reaches the chip after the deadline (every access first runs what is
    // due, in deadline order), so the chip's latencies hold however the host schedules the clock's thread.
    // Timers still pending when the chip goes away are dropped; one already running is waited for.
    using TimerToken = std::uint64_t;
    TimerToken ScheduleAfter(base::Duration delay, std::function<void()> action);
    bool CancelTimer(TimerToken token);
    std::size_t PendingTimers() const;

  private:
    FreeRunningCounter& CounterAt(std::uint32_t offset);
    // Under the lock: runs the due timers in deadline order, then arming order.
    void RunDueTimers();

    struct PendingTimer {
        base::Clock* clock;
        base::Clock::TimerId id;
        base::Duration deadline;
        std::function<void()> action;
    };
    // Shared with the timer callbacks: closed by the destructor, which waits for a callback under way.
    struct TimerGate {
        std::mutex mutex;
        bool open = true;
    };

    ChipConfig config_;
    mutable ChipLock lock_;
    RegisterFile regs_;
    ChipMemory memory_;
    ChipInterrupts interrupts_;
    MipsMailbox mailbox_;
    FreeRunningCounter chipClock_;
    FreeRunningCounter i2cTimeBase_;
    RegisterWindow registerWindow_;
    FrameBufferWindow frameBuffer_;
    PortSpace ports_;
    std::map<TimerToken, PendingTimer> timers_;
    std::set<std::pair<base::Duration, TimerToken>> dueOrder_;
    TimerToken nextTimer_ = 1;
    std::shared_ptr<TimerGate> timerGate_ = std::make_shared<TimerGate>();
    // Destroyed first; nothing calls their hooks once the chip is going away.
    std::vector<std::unique_ptr<ChipEngine>> engines_;
};

}  // namespace hardware
