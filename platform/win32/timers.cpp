/*
 * Implements waitable timers as wait objects driven by the base clock. Creating or opening a timer
 * yields a handle; setting it schedules a clock callback that marks the object signaled and then
 * notifies the clock, and cancelling it withdraws that callback. ObjectsMutex guards each timer's
 * signal and arming state, and also the list that the resume-deadline search walks. That list
 * holds weak references, so being on it does not keep a timer alive.
 */
#include "platform/win32/timers.h"

#include <algorithm>
#include <vector>

#include "platform/win32/sync_objects.h"

namespace win32::detail {
namespace {

// Between the FILETIME epoch (1601) and the Unix epoch, in 100 ns units.
constexpr std::int64_t kFileTimeToUnix = 116444736000000000LL;

class TimerObject final : public Object, public std::enable_shared_from_this<TimerObject> {
  public:
    explicit TimerObject(bool manualReset) : Object(Kind::Timer), manual_(manualReset) {}
    ~TimerObject() override { Disarm(); }
    bool Waitable() const override { return true; }
    bool Signaled(DWORD) override { return signaled_; }
    bool Acquire(DWORD) override {
        // An auto-reset timer gives its signal up to the wait that takes it. A manual-reset timer
        // stays signaled until Arm runs again.
        if (!manual_) {
            signaled_ = false;
        }
        return false;
    }

    // Under ObjectsMutex.
    void Arm(base::Duration due, base::Duration period, bool resume) {
        // The earlier schedule goes first, so re-arming a timer never leaves two clock entries
        // behind it.
        Disarm();
        signaled_ = false;
        due_ = due;
        resume_ = resume;
        armed_ = true;
        // The callback holds only a weak reference. A strong one would keep the timer alive for as
        // long as the clock kept the callback, and the destructor could not cancel it.
        std::weak_ptr<TimerObject> weak = weak_from_this();
        clockTimer_ = base::SystemClock().ScheduleAt(
            due,
            [weak, period] {
                auto timer = weak.lock();
                if (!timer) {
                    return;
                }
                {
                    std::lock_guard lock(ObjectsMutex());
                    timer->signaled_ = true;
                    if (period > base::Duration::zero()) {
                        // Steps from the previous due time, not from the moment of firing, so
                        // lateness does not add up: due at 5 s with a 2 s period becomes 7 s, then
                        // 9 s.
                        timer->due_ += period;
                    } else {
                        timer->armed_ = false;
                    }
                }
                base::ClockNotify();
            },
            period);
    }

    void Disarm() {
        if (clockTimer_) {
            base::SystemClock().Cancel(clockTimer_);
            clockTimer_ = 0;
        }
        // The signal is left as it was: cancelling a timer that has already fired does not
        // unsignal it.
        armed_ = false;
    }

    std::optional<base::Duration> ResumeDue() const {
        if (armed_ && resume_) {
            return due_;
        }
        return std::nullopt;
    }

    std::unique_ptr<RuntimeFile> file;

  private:
    bool manual_;
    bool signaled_ = false;
    bool armed_ = false;
    bool resume_ = false;
    base::Duration due_{0};
    base::Clock::TimerId clockTimer_ = 0;
};

std::vector<std::weak_ptr<TimerObject>>& AllTimers() {
    static std::vector<std::weak_ptr<TimerObject>> timers;
    return timers;
}

HANDLE MakeTimer(const char* name, bool manualReset) {
    return CreateNamedOrLocal(name, Kind::Timer, [&](std::unique_ptr<RuntimeFile> file, bool) {
        auto timer = std::make_shared<TimerObject>(manualReset);
        timer->file = std::move(file);
        std::lock_guard lock(ObjectsMutex());
        // Entries of destroyed timers are swept out here, on each creation, so the list does not
        // grow without end.
        std::erase_if(AllTimers(), [](auto& weak) { return weak.expired(); });
        AllTimers().push_back(timer);
        return timer;
    });
}

}  // namespace

std::optional<base::Duration> EarliestResumeDeadline() {
    std::lock_guard lock(ObjectsMutex());
    std::optional<base::Duration> earliest;
    for (auto& weak : AllTimers()) {
        if (auto timer = weak.lock()) {
            if (auto due = timer->ResumeDue(); due && (!earliest || *due < *earliest)) {
                earliest = due;
            }
        }
    }
    return earliest;
}

}  // namespace win32::detail

using namespace win32::detail;

extern "C" {

HANDLE CreateWaitableTimerA(LPSECURITY_ATTRIBUTES, BOOL manualReset, LPCSTR name) {
    return MakeTimer(name, manualReset != FALSE);
}

HANDLE CreateWaitableTimerW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, LPCWSTR name) {
    std::string narrow = Narrow(name);
    // c_str() is never null, so the null name of an unnamed timer has to be passed on separately.
    return CreateWaitableTimerA(attributes, manualReset, name ? narrow.c_str() : nullptr);
}

HANDLE OpenWaitableTimerA(DWORD, BOOL, LPCSTR name) {
    return OpenNamed(name, Kind::Timer, [](std::unique_ptr<RuntimeFile> file, bool) {
        auto timer = std::make_shared<TimerObject>(true);
        timer->file = std::move(file);
        return timer;
    });
}

BOOL SetWaitableTimer(HANDLE handle, const LARGE_INTEGER* dueTime, LONG period, PTIMERAPCROUTINE, LPVOID,
                      BOOL resume) {
    auto timer = LookupAs<TimerObject>(handle, Kind::Timer);
    if (!timer) {
        return FALSE;
    }
    if (!dueTime || period < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    base::Clock& clock = base::SystemClock();
    base::Duration now = clock.Now();
    base::Duration due;
    // A negative value is a distance in 100 ns units: -10000000 becomes 1000000000 ns, one second
    // from now. Otherwise it is a FILETIME instant, turned into a distance from the wall clock and
    // then added to the clock's own time.
    if (dueTime->QuadPart < 0) {
        due = now + base::Duration(-dueTime->QuadPart * 100);
    } else {
        std::int64_t unixNs = (dueTime->QuadPart - kFileTimeToUnix) * 100;
        due = now + base::Duration(unixNs - clock.WallNanoseconds());
    }
    // A due time already past becomes now.
    due = std::max(due, now);
    {
        std::lock_guard lock(ObjectsMutex());
        timer->Arm(due, std::chrono::milliseconds(period), resume != FALSE);
    }
    return TRUE;
}

BOOL CancelWaitableTimer(HANDLE handle) {
    auto timer = LookupAs<TimerObject>(handle, Kind::Timer);
    if (!timer) {
        return FALSE;
    }
    std::lock_guard lock(ObjectsMutex());
    timer->Disarm();
    return TRUE;
}

}  // extern "C"
