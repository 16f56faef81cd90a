/*
 * Serves IReferenceClock on top of the platform clock, converting between its ticks and 100 ns
 * units. An advise becomes a timer kept in m_advises under a cookie, and m_lock guards that map,
 * the cookie counter and the last reported time. A one-shot entry removes itself after firing; a
 * periodic one stays until Unadvise or destruction.
 */
#include "platform/dshow/graph/system_clock.h"

#include <new>

namespace {

// One unit becomes 100 ticks, so 10,000 units (1 ms) give 1,000,000.
base::Duration ToDuration(REFERENCE_TIME t) {
    return base::Duration(t * 100);
}

}  // namespace

CSystemClock::CSystemClock(LPUNKNOWN outer, HRESULT*) : CUnknown(L"System clock", outer) {}

CSystemClock::~CSystemClock() {
    for (const auto& [cookie, timer] : m_advises) {
        base::SystemClock().Cancel(timer);
    }
}

CUnknown* CSystemClock::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    return new (std::nothrow) CSystemClock(outer, phr);
}

HRESULT CSystemClock::NonDelegatingQueryInterface(REFIID iid, void** object) {
    if (iid == IID_IReferenceClock) {
        return GetInterface(static_cast<IReferenceClock*>(this), object);
    }
    return CUnknown::NonDelegatingQueryInterface(iid, object);
}

HRESULT CSystemClock::GetTime(REFERENCE_TIME* time) {
    if (!time) {
        return E_POINTER;
    }
    CAutoLock lock(&m_lock);
    const REFERENCE_TIME now = base::SystemClock().Now().count() / 100;
    // A reference clock never runs backwards; an unchanged time answers S_FALSE.
    const HRESULT hr = now > m_last ? S_OK : S_FALSE;
    m_last = std::max(now, m_last);
    *time = m_last;
    return hr;
}

HRESULT CSystemClock::AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT event,
                                 DWORD_PTR* cookie) {
    if (!cookie) {
        return E_POINTER;
    }
    *cookie = 0;
    // The bound is a subtraction because baseTime + streamTime could itself overflow; with
    // streamTime 10, a baseTime above MAX_TIME - 10 is refused.
    if (!event || baseTime < 0 || streamTime < 0 || baseTime > MAX_TIME - streamTime) {
        return E_INVALIDARG;
    }
    const auto handle = reinterpret_cast<HANDLE>(event);
    CAutoLock lock(&m_lock);
    const DWORD_PTR id = m_nextCookie++;
    // m_lock is still held here, so a timer thread that fires at once sets the event but cannot
    // erase the entry before this assignment has stored it.
    m_advises[id] = base::SystemClock().ScheduleAt(ToDuration(baseTime + streamTime), [this, id, handle] {
        SetEvent(handle);
        CAutoLock done(&m_lock);
        m_advises.erase(id);
    });
    *cookie = id;
    return S_OK;
}

HRESULT CSystemClock::AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME period, HSEMAPHORE semaphore,
                                     DWORD_PTR* cookie) {
    if (!cookie) {
        return E_POINTER;
    }
    *cookie = 0;
    if (!semaphore || startTime < 0 || period <= 0) {
        return E_INVALIDARG;
    }
    const auto handle = reinterpret_cast<HANDLE>(semaphore);
    CAutoLock lock(&m_lock);
    const DWORD_PTR id = m_nextCookie++;
    // The callback leaves the map alone, so the entry survives each period for Unadvise to cancel.
    m_advises[id] = base::SystemClock().ScheduleAt(
        ToDuration(startTime), [handle] { ReleaseSemaphore(handle, 1, nullptr); }, ToDuration(period));
    *cookie = id;
    return S_OK;
}

HRESULT CSystemClock::Unadvise(DWORD_PTR cookie) {
    CAutoLock lock(&m_lock);
    auto it = m_advises.find(cookie);
    // This also covers a one-shot advise that has fired and erased itself.
    if (it == m_advises.end()) {
        return S_FALSE;
    }
    base::SystemClock().Cancel(it->second);
    m_advises.erase(it);
    return S_OK;
}
