#pragma once
// The system reference clock on the platform's clock: time in 100 ns units since the clock started;
// AdviseTime sets an event when a time is reached, AdvisePeriodic releases a semaphore each period.

#include <map>

#include "platform/base/clock.h"
#include "platform/dshow/base/sync.h"

class CSystemClock final : public CUnknown, public IReferenceClock {
  public:
    CSystemClock(LPUNKNOWN outer, HRESULT* phr);
    ~CSystemClock() override;

    static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

    HRESULT GetTime(REFERENCE_TIME* time) override;
    HRESULT AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT event,
                       DWORD_PTR* cookie) override;
    HRESULT AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME period, HSEMAPHORE semaphore,
                           DWORD_PTR* cookie) override;
    HRESULT Unadvise(DWORD_PTR cookie) override;

  private:
    CCritSec m_lock;
    std::map<DWORD_PTR, base::Clock::TimerId> m_advises;
    DWORD_PTR m_nextCookie = 1;
    REFERENCE_TIME m_last = 0;
};
