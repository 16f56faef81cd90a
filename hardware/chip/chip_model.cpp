/*
 * Wires the parts of one simulated chip together and runs its timers. The constructor checks the
 * configuration, builds the parts around one shared lock, then gives the identity, counter and
 * interrupt registers their behaviour. A scheduled action is booked twice under that lock, by
 * token and by deadline, and runs when a thread enters the lock once the deadline has come; the
 * clock's own callback does nothing but enter it. The destructor shuts those callbacks out before
 * it empties the books.
 */
#include "hardware/chip/chip_model.h"

#include <stdexcept>

namespace hardware {

namespace {

// Runs in the initialiser of config_, the first member, so a bad configuration throws before the
// DRAM is allocated.
const ChipConfig& Validated(const ChipConfig& config) {
    config.Validate();
    return config;
}

FrameBufferWindow::Mapping MappingOf(const ChipConfig& c) {
    return c.chipId >= reg::kFirstSecondGenerationId ? FrameBufferWindow::Mapping::Paged
                                                     : FrameBufferWindow::Mapping::Linear;
}

// A paged window is 1 MB whatever the DRAM size. The cast loses nothing, because Validate has
// already capped dramBytes at 128 MB.
std::uint32_t WindowLengthOf(const ChipConfig& c) {
    return c.chipId >= reg::kFirstSecondGenerationId ? reg::kPageBytes
                                                     : static_cast<std::uint32_t>(c.dramBytes);
}

}  // namespace

void ChipConfig::Validate() const {
    constexpr std::size_t kMiB = 1u << 20;
    // The upper limit is what the page field can select: 0x7F + 1 pages of 1 MB make 128 MB. The
    // remainder test turns down sizes such as 1.5 MB.
    if (dramBytes < kMiB || dramBytes > (reg::kPageMask + 1) * kMiB || dramBytes % kMiB != 0) {
        throw std::invalid_argument("chip DRAM must be whole megabytes, 1 MB .. 128 MB");
    }
    if (chipClockHz == 0 || chipClockHz > 4'000'000'000ull || i2cTimeBaseHz == 0 ||
        i2cTimeBaseHz > 4'000'000'000ull) {
        throw std::invalid_argument("chip counter rates must be 1 Hz .. 4 GHz");
    }
    if (portBytes == 0 || portBytes > 0x1000) {
        throw std::invalid_argument("chip port range must be 1 .. 4096 bytes");
    }
}

ChipModel::ChipModel(const ChipConfig& config)
    : config_(Validated(config)),
      regs_(lock_),
      memory_(lock_, config_.dramBytes),
      interrupts_(lock_, regs_),
      mailbox_(lock_, regs_, interrupts_),
      chipClock_(config_.chipClockHz),
      i2cTimeBase_(config_.i2cTimeBaseHz),
      registerWindow_(regs_),
      frameBuffer_(memory_, regs_, MappingOf(config_), WindowLengthOf(config_)),
      ports_(lock_, config_.portBytes) {
    // Due timers run on entry to the lock, so the code that took it sees their effects; the
    // interrupt line is refreshed on release, after the registers have changed.
    lock_.SetReleaseAction([this] { interrupts_.RefreshLine(); });
    lock_.SetCatchUpAction([this] { RunDueTimers(); });

    regs_.Define(reg::kChipId, RegisterSpec{.hostWritable = 0});
    regs_.Poke(reg::kChipId, config_.chipId);
    regs_.Define(reg::kChipRevision, RegisterSpec{.hostWritable = 0});
    regs_.Poke(reg::kChipRevision, config_.revision);

    regs_.Define(reg::kChipClock, RegisterSpec{.hostWritable = 0});
    regs_.SetReadHook(reg::kChipClock, [this](std::uint32_t, std::uint32_t) { return chipClock_.Value(); });
    regs_.Define(reg::kI2cTimeBase, RegisterSpec{.hostWritable = 0});
    regs_.SetReadHook(reg::kI2cTimeBase,
                      [this](std::uint32_t, std::uint32_t) { return i2cTimeBase_.Value(); });

    regs_.Define(reg::kPeripheralStatus, RegisterSpec{.writeOneToClear = 0xFFFFFFFF});
    regs_.Define(reg::kDmaStatus, RegisterSpec{.writeOneToClear = 0xFFFFFFFF});

    // Causes whose service reads a summary register; the engine models that fill the summaries may redeclare
    // them. Bit 9 (mailbox) is declared by the mailbox.
    interrupts_.DeclareCause(0, CauseRule{.status = reg::kCause0Status, .statusMask = 0xFF});
    interrupts_.DeclareCause(1, CauseRule{.status = reg::kCause1Status, .statusMask = 0xFFFFFF});
    interrupts_.DeclareCause(2, CauseRule{.status = reg::kCause2Status});
    interrupts_.DeclareCause(3, CauseRule{.status = reg::kCause3Status, .statusMask = 0xFFFF});
    interrupts_.DeclareCause(4, CauseRule{.status = reg::kIndexRingCause, .statusMask = 0xFFFFFF});
    interrupts_.DeclareCause(5, CauseRule{.status = reg::kChannelDoneCauseLow});
    interrupts_.DeclareCause(6, CauseRule{.status = reg::kChannelDoneCauseHigh, .statusMask = 0xFFFF});
    interrupts_.DeclareCause(7,
                             CauseRule{.status = reg::kPeripheralStatus, .enable = reg::kPeripheralEnable});
    interrupts_.DeclareCause(8, CauseRule{.status = reg::kDmaStatus, .enable = reg::kDmaEnable});
}

ChipModel::~ChipModel() {
    {
        // Waits for a callback that already holds the gate. Later ones find it closed and never
        // touch lock_; they can still reach the gate itself because each holds a shared_ptr to it.
        std::lock_guard gate(timerGate_->mutex);
        timerGate_->open = false;
    }
    {
        // Entering the lock can still run timers that are due. The engines are alive at this
        // point, since members are destroyed only after this body.
        ChipLock::Scope scope(lock_);
        for (auto& [token, timer] : timers_) {
            timer.clock->Cancel(timer.id);
        }
        timers_.clear();
        dueOrder_.clear();
    }
    interrupts_.ConnectLine(nullptr);
}

FreeRunningCounter& ChipModel::CounterAt(std::uint32_t offset) {
    switch (offset) {
        case reg::kChipClock:
            return chipClock_;
        case reg::kI2cTimeBase:
            return i2cTimeBase_;
        default:
            throw std::invalid_argument("no free-running counter at this register");
    }
}

void ChipModel::SetCounterStopped(std::uint32_t offset, bool stopped) {
    ChipLock::Scope scope(lock_);
    CounterAt(offset).SetStopped(stopped);
}

ChipModel::TimerToken ChipModel::ScheduleAfter(base::Duration delay, std::function<void()> action) {
    ChipLock::Scope scope(lock_);
    // Tokens only grow, so two timers with the same deadline sort in dueOrder_ by arming order:
    // token 3 runs before token 4.
    const TimerToken token = nextTimer_++;
    base::Clock& clock = base::SystemClock();
    const base::Duration deadline = clock.Now() + delay;
    // The lock is held until the timer is on the books, so an early firing waits for it. Entering the lock
    // runs whatever is due, this timer with it.
    const auto id = clock.ScheduleAt(deadline, [this, gate = timerGate_] {
        std::lock_guard held(gate->mutex);
        if (gate->open) {
            ChipLock::Scope fire(lock_);
        }
    });
    timers_.emplace(token, PendingTimer{&clock, id, deadline, std::move(action)});
    dueOrder_.emplace(deadline, token);
    return token;
}

void ChipModel::RunDueTimers() {
    while (!dueOrder_.empty()) {
        // Copies the pair, because the set entry is erased before the action runs.
        const auto [deadline, token] = *dueOrder_.begin();
        auto it = timers_.find(token);
        if (deadline > it->second.clock->Now()) {
            return;
        }
        // The timer leaves both tables before its action is called, so the action may arm or
        // cancel timers freely; the loop then looks at the front of the set afresh.
        std::function<void()> action = std::move(it->second.action);
        it->second.clock->Cancel(it->second.id);
        timers_.erase(it);
        dueOrder_.erase(dueOrder_.begin());
        action();
    }
}

// Answers false for a token that is unknown, already cancelled or already run. Both tables must
// lose the entry together, as RunDueTimers looks up each token of dueOrder_ in timers_ without
// checking for a miss.
bool ChipModel::CancelTimer(TimerToken token) {
    ChipLock::Scope scope(lock_);
    auto it = timers_.find(token);
    if (it == timers_.end()) {
        return false;
    }
    it->second.clock->Cancel(it->second.id);
    dueOrder_.erase({it->second.deadline, token});
    timers_.erase(it);
    return true;
}

std::size_t ChipModel::PendingTimers() const {
    ChipLock::Scope scope(lock_);
    return timers_.size();
}

}  // namespace hardware
