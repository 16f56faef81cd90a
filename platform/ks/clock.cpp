/*
 * Lets a pin offer its driver's clock and follow a master clock. Open registers an offering pin
 * under a number; Assign on another pin looks that number up and wraps the referenced pin in a
 * counted clock object, or builds one from the performance counter and an offset, and Master hands
 * it to the driver. The flag live_, read and written under the pin's spin lock, cuts off driver
 * calls and new masters once Close has run. References are released outside that lock.
 */
#include "platform/ks/clock.h"

#include <atomic>
#include <map>
#include <mutex>

#include "platform/ks/pin.h"
#include "platform/ks/pin_stream.h"

namespace ks {
namespace {

// Open clock pins by handle. Entries go at the pin's close, before its file lets go of it, so a pin found
// here under the mutex is alive and can be referenced.
struct HandleTable {
    std::mutex mutex;
    std::map<ULONG, Pin*> pins;
    // Zero is never given out: a handle_ of 0 means the pin has none.
    ULONG next = 1;
};
HandleTable& Handles() {
    static HandleTable table;
    return table;
}

LONGLONG PerformanceCounter() {
    return KeQueryPerformanceCounter(nullptr).QuadPart;
}

// Holds a spin lock for a scope and restores the IRQL at its end. Code inside runs at
// DISPATCH_LEVEL and must not block.
class SpinHold {
  public:
    explicit SpinHold(PKSPIN_LOCK lock) : lock_(lock) { KeAcquireSpinLock(lock_, &irql_); }
    ~SpinHold() { KeReleaseSpinLock(lock_, irql_); }
    SpinHold(const SpinHold&) = delete;
    SpinHold& operator=(const SpinHold&) = delete;

  private:
    PKSPIN_LOCK lock_;
    KIRQL irql_;
};

// A master clock handed to drivers: counted, in tagged pool.
class ReferenceClock : public IKsReferenceClock {
  public:
    virtual ~ReferenceClock() = default;
    ULONG AddRef() override { return refs_.fetch_add(1) + 1; }
    ULONG Release() override {
        const ULONG left = refs_.fetch_sub(1) - 1;
        if (left == 0) {
            // The object lives in tagged pool, so it is destroyed by hand and its memory returned
            // with the matching tag; delete would not fit. The virtual destructor also lets a
            // PinMasterClock release its pin.
            this->~ReferenceClock();
            ExFreePoolWithTag(this, kFrameTag);
        }
        return left;
    }
    LONGLONG GetTime() override {
        LONGLONG system;
        return GetCorrelatedTime(&system);
    }
    LONGLONG GetPhysicalTime() override { return GetTime(); }
    LONGLONG GetCorrelatedPhysicalTime(PLONGLONG systemTime) override {
        return GetCorrelatedTime(systemTime);
    }

  private:
    // The first reference belongs to the creator; Assign passes it on to master_.
    std::atomic<ULONG> refs_{1};
};

// time = performance counter + offset.
class CorrelationClock final : public ReferenceClock {
  public:
    explicit CorrelationClock(LONGLONG offset) : offset_(offset) {}
    LONGLONG GetCorrelatedTime(PLONGLONG systemTime) override {
        // A single counter read serves both results, so they differ by exactly the offset: at
        // counter 1,000,000 with offset -250,000 the time is 750,000 and the system time
        // 1,000,000.
        const LONGLONG now = PerformanceCounter();
        if (systemTime) {
            *systemTime = now;
        }
        return now + offset_;
    }
    NTSTATUS GetResolution(PKSRESOLUTION resolution) override {
        *resolution = {1, 0};
        return STATUS_SUCCESS;
    }
    // The counter cannot be paused, so this clock always reports running.
    NTSTATUS GetState(PKSSTATE state) override {
        *state = KSSTATE_RUN;
        return STATUS_SUCCESS;
    }

  private:
    LONGLONG offset_;
};

// Another pin's clock. Once that pin closed, its time stands at the last value read.
class PinMasterClock final : public ReferenceClock {
  public:
    // Takes over a reference the caller already holds and does not add one; the destructor gives
    // it back.
    explicit PinMasterClock(Pin& pin) : pin_(pin) {}
    ~PinMasterClock() override { pin_.Release(); }
    LONGLONG GetCorrelatedTime(PLONGLONG systemTime) override {
        LONGLONG time;
        LONGLONG system;
        // Fails once the source pin has closed. Then the time stays at the last good value, 0 if
        // there never was one, while the system time keeps advancing.
        if (NT_SUCCESS(pin_.Clocks().Correlate(&time, &system))) {
            last_.store(time);
        } else {
            time = last_.load();
            system = PerformanceCounter();
        }
        if (systemTime) {
            *systemTime = system;
        }
        return time;
    }
    NTSTATUS GetResolution(PKSRESOLUTION resolution) override { return pin_.Clocks().Resolution(resolution); }
    NTSTATUS GetState(PKSSTATE state) override {
        *state = pin_.Public()->DeviceState;
        return STATUS_SUCCESS;
    }

  private:
    Pin& pin_;  // referenced
    std::atomic<LONGLONG> last_{0};
};

// Null when the pool has no room, which Assign reports as STATUS_INSUFFICIENT_RESOURCES.
template <class Clock, class... Args>
PIKSREFERENCECLOCK MakeClock(Args&&... args) {
    return PoolNew<Clock>(kFrameTag, std::forward<Args>(args)...);
}

}  // namespace

PinClocks::PinClocks(Pin& pin) : pin_(pin) {
    KeInitializeSpinLock(&lock_);
    kernel::SetLockRank(&lock_, kClockLockRank);
}

PinClocks::~PinClocks() {
    if (master_) {
        master_->Release();
    }
}

// CorrelatedTime is required for a clock; Resolution is optional, so its callers test for it
// separately.
bool PinClocks::Offered() const {
    const KSPIN_DISPATCH* dispatch = pin_.Public()->Descriptor->Dispatch;
    return dispatch && dispatch->Clock && dispatch->Clock->CorrelatedTime;
}

void PinClocks::Open() {
    {
        SpinHold hold(&lock_);
        // Set even for a pin that offers no clock, because Assign needs it before it accepts a
        // master.
        live_ = true;
    }
    if (!Offered()) {
        return;
    }
    HandleTable& table = Handles();
    std::lock_guard lock(table.mutex);
    // Skips 0 and handles still in use, which matters once the number wraps: after 4294967295 next
    // becomes 0, and the following Open takes 1, or 2 if 1 is still open.
    while (table.next == 0 || table.pins.contains(table.next)) {
        ++table.next;
    }
    handle_ = table.next++;
    table.pins[handle_] = &pin_;
}

// The handle goes first, so no other pin can find this one any more. Taking the spin lock then
// waits out a driver call in progress, and later calls see live_ false.
void PinClocks::Close() {
    if (handle_) {
        HandleTable& table = Handles();
        std::lock_guard lock(table.mutex);
        table.pins.erase(handle_);
    }
    PIKSREFERENCECLOCK master;
    {
        SpinHold hold(&lock_);
        live_ = false;
        // Taken out under the lock and released after it, since the last release runs a destructor
        // that may let go of another pin.
        master = std::exchange(master_, nullptr);
    }
    if (master) {
        master->Release();
    }
}

Pin* PinClocks::PinOfHandle(ULONG handle) {
    HandleTable& table = Handles();
    std::lock_guard lock(table.mutex);
    auto it = table.pins.find(handle);
    if (it == table.pins.end()) {
        return nullptr;
    }
    // Referenced before the table is unlocked; otherwise the pin could close and go away before
    // the caller uses it. The caller must release it.
    it->second->AddRef();
    return it->second;
}

NTSTATUS PinClocks::Correlate(LONGLONG* time, LONGLONG* systemTime) {
    if (!Offered()) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    SpinHold hold(&lock_);  // the pin does not close while its driver answers
    if (!live_) {
        return STATUS_DEVICE_NOT_READY;
    }
    LONGLONG driverSystem = 0;
    // Read right beside the driver's answer and reported as the system time; the value the driver
    // writes to driverSystem is not used.
    const LONGLONG counter = PerformanceCounter();
    *time = pin_.Public()->Descriptor->Dispatch->Clock->CorrelatedTime(pin_.Public(), &driverSystem);
    *systemTime = counter;
    return STATUS_SUCCESS;
}

NTSTATUS PinClocks::Resolution(KSRESOLUTION* resolution) {
    if (!Offered()) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    SpinHold hold(&lock_);
    if (!live_) {
        return STATUS_DEVICE_NOT_READY;
    }
    *resolution = {};
    // A driver without this routine still succeeds, with a resolution of all zeros.
    if (auto routine = pin_.Public()->Descriptor->Dispatch->Clock->Resolution) {
        routine(pin_.Public(), resolution);
    }
    return STATUS_SUCCESS;
}

// Builds the new clock completely before touching the current master, so a failed request leaves
// the old one in place. kMasterClockNone goes through the same exchange with null and so removes
// the master.
NTSTATUS PinClocks::Assign(const MasterClockRequest& request) {
    PIKSREFERENCECLOCK clock = nullptr;
    switch (request.kind) {
        case kMasterClockNone:
            break;
        case kMasterClockCorrelation:
            clock = MakeClock<CorrelationClock>(request.offset);
            if (!clock) {
                return STATUS_INSUFFICIENT_RESOURCES;
            }
            break;
        case kMasterClockPin: {
            // Comes with a reference. Each failure below must release it; on success the
            // PinMasterClock owns it.
            Pin* source = PinOfHandle(request.clock);
            if (!source) {
                return STATUS_INVALID_PARAMETER;
            }
            // Only a pin with the same owner may serve as master.
            if (&source->Owner() != &pin_.Owner()) {
                source->Release();
                return STATUS_INVALID_PARAMETER;
            }
            clock = MakeClock<PinMasterClock>(*source);
            if (!clock) {
                source->Release();
                return STATUS_INSUFFICIENT_RESOURCES;
            }
            break;
        }
        default:
            return STATUS_INVALID_PARAMETER;
    }
    PIKSREFERENCECLOCK old;
    {
        // The check and the exchange share one hold, so a racing Close either finds the new master
        // and releases it, or has already cleared live_ and the new clock is let go here.
        SpinHold hold(&lock_);
        if (!live_) {
            old = clock;  // a closed pin takes no clock
            clock = nullptr;
        } else {
            old = std::exchange(master_, clock);
        }
    }
    if (old) {
        old->Release();
    }
    return STATUS_SUCCESS;
}

NTSTATUS PinClocks::Master(PIKSREFERENCECLOCK* clock) {
    SpinHold hold(&lock_);
    if (!master_) {
        *clock = nullptr;
        return STATUS_DEVICE_NOT_READY;
    }
    // Counted under the lock: otherwise Close or Assign could release the last reference between
    // the read and the AddRef. The caller has to release its reference.
    master_->AddRef();
    *clock = master_;
    return STATUS_SUCCESS;
}

NTSTATUS PinClock::Open(PFILE_OBJECT file, std::unique_ptr<PinClock>* clock) {
    // Emptied first, so the caller holds no stale clock after a failure.
    clock->reset();
    FileTarget* target = FileTarget::FromFile(file);
    if (!target || target->TargetType() != FileTarget::Type::Pin) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // Valid only because the target's type was checked above.
    auto& pin = static_cast<Pin&>(*target);
    if (!pin.Clocks().Offered()) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // Released by the destructor. It keeps the pin's memory, not its clock: once the pin has
    // closed, calls through here are refused by live_.
    pin.AddRef();
    clock->reset(new PinClock(pin));
    return STATUS_SUCCESS;
}

PinClock::~PinClock() {
    pin_.Release();
}

NTSTATUS PinClock::CorrelatedTime(Correlation* correlation) {
    return pin_.Clocks().Correlate(&correlation->time, &correlation->systemTime);
}

NTSTATUS PinClock::Resolution(KSRESOLUTION* resolution) {
    return pin_.Clocks().Resolution(resolution);
}

ULONG PinClock::Handle() const {
    return pin_.Clocks().Handle();
}

}  // namespace ks

// On success the driver gets its own reference and must release it; with no master assigned it
// gets null and STATUS_DEVICE_NOT_READY.
NTSTATUS KsPinGetReferenceClockInterface(PKSPIN Pin, PIKSREFERENCECLOCK* Interface) {
    return ks::Pin::From(Pin)->Clocks().Master(Interface);
}
