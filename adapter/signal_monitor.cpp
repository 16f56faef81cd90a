/*
 * Polls the decoder lock, the record limit and the recording status on one thread each and fires
 * every result through the notifier. Start creates one stop signal shared by all the threads, and
 * each then loops in Run, where the mask and periods in part B decide in which rounds Poll is
 * called. Stop sets the signal and waits for the threads, so the polls must never block on
 * something a stopping caller may hold. Readers that need the adapter's lock therefore go through
 * LockAdapter, and the lock is released before anything is fired.
 */
#include "adapter/signal_monitor.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <system_error>

#include "adapter/interface/nuvra_adapter_commands.h"

namespace nuvra {
namespace {

// The monitor whose thread this is, so that a stop sent from inside its own report can tell.
thread_local const void* tCurrentMonitor = nullptr;

}  // namespace

// Runs when the last holder lets go, which may be a detached thread's lambda rather than the
// monitor.
CSignalMonitor::StopSignal::~StopSignal() {
    if (event != nullptr) {
        CloseHandle(event);
    }
}

CSignalMonitor::CSignalMonitor(AdapterPartA* a, AdapterPartB* b, CEventNotifier* notifier,
                               std::recursive_mutex* adapterLock)
    : a_(a), b_(b), notifier_(notifier), adapterLock_(adapterLock) {
    for (std::size_t i = 0; i < monitors_.size(); ++i) {
        monitors_[i].flag = kMonitorFlags[i];
    }
}

CSignalMonitor::~CSignalMonitor() {
    Stop();
}

// The bit position of the flag, used as its slot in monitorPeriods; -1 is no valid slot, so
// callers pass only flags they have checked.
int CSignalMonitor::PeriodIndex(int flag) {
    switch (flag) {
        case 1:
            return 0;
        case 2:
            return 1;
        case 4:
            return 2;
        case 8:
            return 3;
        case 16:
            return 4;
        case 32:
            return 5;
        default:
            return -1;
    }
}

HRESULT CSignalMonitor::Start() {
    if (stop_) {
        return S_OK;
    }
    auto stop = std::make_shared<StopSignal>();
    // Manual reset: one SetEvent must release all the threads and stay set for those that look
    // later.
    stop->event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (stop->event == nullptr) {
        return E_FAIL;
    }
    // Set before any thread exists, because LockAdapter reads it from the threads.
    stop_ = stop;
    if (sources_.iicAccess) {
        sources_.iicAccess->SetStopSignal(stop->event);
    }
    try {
        for (Monitor& monitor : monitors_) {
            Monitor* m = &monitor;
            monitor.thread = std::make_unique<base::ClockThread>(
                "signal monitor " + std::to_string(monitor.flag), [this, m, stop] {
                    tCurrentMonitor = m;
                    Run(m, stop);
                });
        }
    } catch (const std::system_error&) {
        // Stop skips the monitors that got no thread, so it also cleans up a partial start.
        Stop();
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CSignalMonitor::Stop() {
    if (!stop_) {
        return S_OK;
    }
    SetEvent(stop_->event);
    for (Monitor& monitor : monitors_) {
        if (!monitor.thread) {
            continue;
        }
        if (tCurrentMonitor == &monitor) {
            monitor.thread->Detach();  // its report is still on the stack; it ends on the stop signal
        } else {
            monitor.thread->Join();
        }
        monitor.thread.reset();
    }
    // Taken back only after the joins and before the reset below, which may close the handle.
    if (sources_.iicAccess) {
        sources_.iicAccess->SetStopSignal(nullptr);
    }
    stop_.reset();
    return S_OK;
}

// One round a tick: count the tick towards the flag's period while the mask holds the flag, poll once the
// period is reached. Nothing of the monitor is touched between a poll's report and the stop check, so a
// thread let go by a stop from inside its report ends without using the monitor again.
void CSignalMonitor::Run(Monitor* monitor, std::shared_ptr<StopSignal> stop) {
    const int flag = monitor->flag;
    const int index = PeriodIndex(flag);
    std::int32_t counter = 0;
    for (;;) {
        const DWORD started = GetTickCount();
        const std::int32_t tick = b_->monitorTick;
        if ((b_->monitorMask & flag) != 0) {
            // With a tick of 100 and a period of 300, three rounds count up to 300 and the fourth
            // polls. While the mask lacks the flag the count stands still and is not cleared.
            if (counter < b_->monitorPeriods[index]) {
                counter += tick;
            } else {
                counter = 0;
                Poll(flag);
            }
        }
        const DWORD elapsed = GetTickCount() - started;
        const DWORD tickMs = static_cast<DWORD>(tick);
        // The time spent polling comes off the wait: with a tick of 100, a poll of 30 ms leaves
        // 70, and one of 95 ms leaves the shortest wait of 10.
        const DWORD wait = elapsed < tickMs - kShortestWait ? tickMs - elapsed : kShortestWait;
        if (WaitForSingleObject(stop->event, wait) == WAIT_OBJECT_0) {
            return;
        }
    }
}

void CSignalMonitor::Poll(int flag) {
    switch (flag) {
        case 1:
            PollLock();
            break;
        case 4:
            PollLimit();
            break;
        case 8:
            PollStatus();
            break;
        default:
            break;
    }
}

bool CSignalMonitor::LockAdapter() {
    // A plain lock could deadlock: a command holding the lock may be in Stop, waiting for this
    // very thread.
    while (!adapterLock_->try_lock()) {
        if (!stop_ || WaitForSingleObject(stop_->event, kShortestWait) == WAIT_OBJECT_0) {
            return false;
        }
    }
    return true;
}

void CSignalMonitor::PollLock() {
    NuvraEventData data{-1, nullptr};
    int locked = 0;
    if (b_->videoInput != 0 && sources_.decoder && SUCCEEDED(sources_.decoder->GetLockState(&locked))) {
        data.state = locked != 0 ? 1 : 0;
    }
    // Fired on each poll, changed or not; -1 stands for no input, no decoder or a failed read.
    notifier_->Fire(NUVRA_EVT_VIDEO_LOCK, &data);
}

void CSignalMonitor::PollLimit() {
    NuvraEventData data{-1, nullptr};
    if (sources_.limitReached && LockAdapter()) {
        int reached = 0;
        const HRESULT hr = sources_.limitReached(&reached);
        adapterLock_->unlock();
        if (SUCCEEDED(hr) && reached != 0) {
            data.state = 0;
        }
    }
    notifier_->Fire(NUVRA_EVT_LIMIT, &data);
}

void CSignalMonitor::PollStatus() {
    alignas(8) std::uint8_t record[kRecordStatusSize] = {};
    NuvraTranscodeProgress progress{};
    NuvraEventData data{-1, nullptr};
    // A running transcode wins; the recording status is read only when there is no progress to
    // report. Both records live on this stack, so the pointer in data is good only until Fire
    // returns.
    if ((sources_.recordStatus || sources_.transcodeProgress) && LockAdapter()) {
        if (sources_.transcodeProgress && sources_.transcodeProgress(&progress)) {
            data = {1, &progress};
        } else if (sources_.recordStatus && SUCCEEDED(sources_.recordStatus(record))) {
            data = {0, record};
        }
        adapterLock_->unlock();
    }
    notifier_->Fire(NUVRA_EVT_STATUS, &data);
}

HRESULT CSignalMonitor::SetMask(int mask) {
    b_->monitorMask = mask;
    // Flag 32 has no polling thread; its events depend on this registration, which follows the
    // mask at once.
    notifier_->RegisterValueSource((mask & kValueEventFlag) != 0);
    return S_OK;
}

HRESULT CSignalMonitor::GetMask(int* mask) {
    *mask = b_->monitorMask;
    return S_OK;
}

HRESULT CSignalMonitor::SetPeriod(int flag, int ms) {
    constexpr std::uint32_t kLongest = 0x7FFFFFFF / 100 * 100;
    // Rounds down to whole hundreds, at least 100: 250 gives 200 and 50 gives 100. A negative
    // value turns into a huge unsigned one and ends at kLongest, 2147483600.
    const std::uint32_t rounded = static_cast<std::uint32_t>(ms) / 100 * 100;
    const std::int32_t period = static_cast<std::int32_t>(rounded < 100 ? 100 : std::min(rounded, kLongest));
    switch (flag) {
        case 1:
        case 4:
        case 8:
            b_->monitorPeriods[PeriodIndex(flag)] = period;
            return S_OK;
        case 16:
        case 32:
            // These flags are accepted but not timed, so whatever period is asked for, 0 is stored
            // and read back.
            b_->monitorPeriods[PeriodIndex(flag)] = 0;
            return S_OK;
        default:
            return E_INVALIDARG;
    }
}

HRESULT CSignalMonitor::GetPeriod(int flag, int* ms) {
    if (flag != 1 && flag != 4 && flag != 8 && flag != 16 && flag != 32) {
        return E_INVALIDARG;
    }
    *ms = b_->monitorPeriods[PeriodIndex(flag)];
    return S_OK;
}

}  // namespace nuvra
