#pragma once
// CSignalMonitor: three threads that poll, each at its own period, the video decoder's lock (event 1), the
// record-size limit (event 4) and the recording status or, while a transcode runs, its progress (event 8) and
// report through the notifier. They run
// from the end of initialisation to teardown whatever the mask; the mask only silences polls. A poll never
// holds the adapter's lock while it reports, and its reads that need the lock give up when the threads are
// told to stop, so stopping never waits on a command and a command sent from OnEvent never waits on a stop.

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "adapter/adapter_config.h"
#include "adapter/command_owners.h"
#include "adapter/event_notifier.h"
#include "adapter/iic_lock.h"
#include "adapter/interface/nuvra_transcode_records.h"
#include "platform/base/clock_threads.h"
#include "platform/win32/windows.h"

namespace nuvra {

inline constexpr int kMonitorFlags[3] = {1, 4, 8};
inline constexpr int kValueEventFlag = 32;
inline constexpr DWORD kShortestWait = 10;
inline constexpr int kRecordStatusSize = 72;

// The readers the polls use; any may be missing (its poll then reports -1). The limit and status readers
// run under the adapter's lock.
struct MonitorSources {
    DecoderStatusCommands* decoder = nullptr;
    CIICLock* iicAccess = nullptr;  // its waits give up once the threads are told to stop
    std::function<HRESULT(int* reached)> limitReached;
    std::function<HRESULT(void* record)> recordStatus;  // kRecordStatusSize bytes
    // True, with the record filled, while a transcode graph exists: event 8 then carries the progress.
    std::function<bool(NuvraTranscodeProgress* record)> transcodeProgress;
};

class CSignalMonitor final : public MonitorCommands {
  public:
    CSignalMonitor(AdapterPartA* a, AdapterPartB* b, CEventNotifier* notifier,
                   std::recursive_mutex* adapterLock);
    ~CSignalMonitor() override;
    CSignalMonitor(const CSignalMonitor&) = delete;
    CSignalMonitor& operator=(const CSignalMonitor&) = delete;

    void SetSources(const MonitorSources& sources) { sources_ = sources; }

    // E_FAIL when a thread or its stop signal could not be made (the started ones are stopped again).
    HRESULT Start() override;
    // Tells every thread to stop and waits until each has ended; a thread that calls it from inside its own
    // report is let go instead and ends on its own without touching the monitor again.
    HRESULT Stop() override;
    HRESULT SetMask(int mask) override;
    HRESULT GetMask(int* mask) override;
    HRESULT SetPeriod(int flag, int ms) override;
    HRESULT GetPeriod(int flag, int* ms) override;

    void PollLock();
    void PollLimit();
    void PollStatus();

    bool Running() const { return stop_ != nullptr; }

  private:
    // The stop signal outlives the monitor for a thread that was let go.
    struct StopSignal {
        HANDLE event = nullptr;
        ~StopSignal();
    };
    struct Monitor {
        int flag = 0;
        std::thread::id id;
        std::unique_ptr<base::ClockThread> thread;
    };
    static int PeriodIndex(int flag);
    void Run(Monitor* monitor, std::shared_ptr<StopSignal> stop);
    void Poll(int flag);
    // The adapter's lock, waited for until it is free or the threads are told to stop.
    bool LockAdapter();

    AdapterPartA* a_;
    AdapterPartB* b_;
    CEventNotifier* notifier_;
    std::recursive_mutex* adapterLock_;
    MonitorSources sources_;
    std::shared_ptr<StopSignal> stop_;
    std::array<Monitor, 3> monitors_;
};

}  // namespace nuvra
