/*
 * Gives a filter its stop, pause and run states, its clock, its link to the graph and a way to
 * list its pins. State changes are passed to the connected pins, which a derived class supplies
 * through GetPinCount and GetPin. Filter methods that touch shared state mostly take the lock
 * handed to the constructor, and some call each other while holding it, so it must be re-entrant.
 * CEnumPins walks the pins by index and uses the filter's pin version to notice that the set has
 * changed.
 */
#include "platform/dshow/base/base_filter.h"

#include <cwchar>
#include <new>

#include "platform/dshow/base/base_pin.h"

// The lock is borrowed, so it must outlive the filter.
CBaseFilter::CBaseFilter(LPCTSTR name, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid, HRESULT*)
    : CUnknown(name, outer), m_clsid(clsid), m_pLock(lock) {}

CBaseFilter::~CBaseFilter() {
    // The clock is the one counted pointer here; the graph and its sink are held without
    // references and must not be released.
    if (m_pClock) {
        m_pClock->Release();
    }
}

HRESULT CBaseFilter::NonDelegatingQueryInterface(REFIID iid, void** object) {
    if (iid == IID_IBaseFilter || iid == IID_IMediaFilter || iid == IID_IPersist) {
        // IBaseFilter derives from IMediaFilter, and that from IPersist, so one pointer answers
        // all three. IAMovieSetup is a separate base and needs its own cast.
        return GetInterface(static_cast<IBaseFilter*>(this), object);
    }
    if (iid == IID_IAMovieSetup) {
        return GetInterface(static_cast<IAMovieSetup*>(this), object);
    }
    return CUnknown::NonDelegatingQueryInterface(iid, object);
}

HRESULT CBaseFilter::GetClassID(CLSID* clsid) {
    if (!clsid) {
        return E_POINTER;
    }
    *clsid = m_clsid;
    return S_OK;
}

HRESULT CBaseFilter::Stop() {
    CAutoLock lock(m_pLock);
    HRESULT result = S_OK;
    if (m_State != State_Stopped) {
        for (int i = 0, n = GetPinCount(); i < n; ++i) {
            CBasePin* pin = GetPin(i);
            if (pin && pin->IsConnected()) {
                const HRESULT hr = pin->Inactive();
                // Goes on after a failure so that the remaining pins are stopped too; the first
                // error is the one returned, and the state becomes stopped either way.
                if (FAILED(hr) && SUCCEEDED(result)) {
                    result = hr;
                }
            }
        }
    }
    m_State = State_Stopped;
    return result;
}

HRESULT CBaseFilter::Pause() {
    CAutoLock lock(m_pLock);
    // Pins are activated only when leaving the stopped state. Coming from running, just the state
    // changes, because the pins are active already.
    if (m_State == State_Stopped) {
        for (int i = 0, n = GetPinCount(); i < n; ++i) {
            CBasePin* pin = GetPin(i);
            if (pin && pin->IsConnected()) {
                if (const HRESULT hr = pin->Active(); FAILED(hr)) {
                    return hr;
                }
            }
        }
    }
    m_State = State_Paused;
    return S_OK;
}

HRESULT CBaseFilter::Run(REFERENCE_TIME start) {
    CAutoLock lock(m_pLock);
    // Stored even when the filter is already running; a second Run then moves the zero point of
    // StreamTime without calling the pins again.
    m_tStart = start;
    if (m_State == State_Stopped) {
        // A stopped filter passes through Pause first, so its pins get Active before Run.
        if (const HRESULT hr = Pause(); FAILED(hr)) {
            return hr;
        }
    }
    if (m_State != State_Running) {
        for (int i = 0, n = GetPinCount(); i < n; ++i) {
            CBasePin* pin = GetPin(i);
            if (pin && pin->IsConnected()) {
                if (const HRESULT hr = pin->Run(start); FAILED(hr)) {
                    return hr;
                }
            }
        }
    }
    m_State = State_Running;
    return S_OK;
}

// The timeout is ignored: the stored state is returned at once, without the lock.
HRESULT CBaseFilter::GetState(DWORD, FILTER_STATE* state) {
    if (!state) {
        return E_POINTER;
    }
    *state = m_State;
    return S_OK;
}

HRESULT CBaseFilter::SetSyncSource(IReferenceClock* clock) {
    CAutoLock lock(m_pLock);
    // The new clock is referenced before the old one is released, so setting the same clock again
    // cannot destroy it in between. Null removes the clock, after which StreamTime answers
    // VFW_E_NO_CLOCK.
    if (clock) {
        clock->AddRef();
    }
    if (m_pClock) {
        m_pClock->Release();
    }
    m_pClock = clock;
    return S_OK;
}

// Having no clock is not an error: the caller gets null with S_OK. Otherwise the caller owns a
// reference.
HRESULT CBaseFilter::GetSyncSource(IReferenceClock** clock) {
    if (!clock) {
        return E_POINTER;
    }
    CAutoLock lock(m_pLock);
    *clock = m_pClock;
    if (m_pClock) {
        m_pClock->AddRef();
    }
    return S_OK;
}

HRESULT CBaseFilter::EnumPins(IEnumPins** pins) {
    if (!pins) {
        return E_POINTER;
    }
    *pins = new (std::nothrow) CEnumPins(this, nullptr);
    return *pins ? S_OK : E_OUTOFMEMORY;
}

// The id is matched against the pin's Name(), exactly and with case. The pin found is referenced
// for the caller while the lock is still held.
HRESULT CBaseFilter::FindPin(LPCWSTR id, IPin** pin) {
    if (!id || !pin) {
        return E_POINTER;
    }
    *pin = nullptr;
    CAutoLock lock(m_pLock);
    for (int i = 0, n = GetPinCount(); i < n; ++i) {
        CBasePin* candidate = GetPin(i);
        if (candidate && std::wcscmp(candidate->Name(), id) == 0) {
            *pin = candidate;
            candidate->AddRef();
            return S_OK;
        }
    }
    return VFW_E_NOT_FOUND;
}

HRESULT CBaseFilter::QueryFilterInfo(FILTER_INFO* info) {
    if (!info) {
        return E_POINTER;
    }
    // Leaves room for the terminator, so a longer name is cut to MAX_FILTER_NAME - 1 characters.
    const size_t n = std::min<size_t>(m_pName.size(), MAX_FILTER_NAME - 1);
    std::wmemcpy(info->achName, m_pName.c_str(), n);
    info->achName[n] = L'\0';
    info->pGraph = m_pGraph;
    if (m_pGraph) {
        // The caller must release this reference, though the filter itself holds none.
        m_pGraph->AddRef();
    }
    return S_OK;
}

// A null graph means the filter is leaving. Since neither pointer is counted, that call has to
// come before the graph goes away. A counted pointer would form a cycle with the graph's own hold
// on the filter.
HRESULT CBaseFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
    CAutoLock lock(m_pLock);
    m_pGraph = graph;
    // Cleared first so no sink of an earlier graph survives when the new one has none, or when
    // there is no graph.
    m_pSink = nullptr;
    if (graph) {
        // Held without a reference, as the graph is: the graph owns the filter.
        if (SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&m_pSink)))) {
            m_pSink->Release();
        }
    }
    m_pName = name ? name : L"";
    return S_OK;
}

HRESULT CBaseFilter::QueryVendorInfo(LPWSTR*) {
    return E_NOTIMPL;
}

HRESULT CBaseFilter::StreamTime(REFERENCE_TIME& time) {
    CAutoLock lock(m_pLock);
    if (!m_pClock) {
        return VFW_E_NO_CLOCK;
    }
    if (const HRESULT hr = m_pClock->GetTime(&time); FAILED(hr)) {
        return hr;
    }
    // Time since the start given to Run, in 100 ns units: clock 5,000,000 and start 2,000,000 give
    // 3,000,000, or 0.3 s. It is negative until the start time is reached.
    time -= m_tStart;
    return S_OK;
}

HRESULT CBaseFilter::NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2) {
    IMediaEventSink* sink = m_pSink;
    if (!sink) {
        return E_NOTIMPL;
    }
    // A completion sent without a sender gets this filter filled in. The cast to IBaseFilter comes
    // first because the interface pointer can differ from `this` under multiple inheritance.
    if (code == EC_COMPLETE && param2 == 0) {
        param2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
    }
    return sink->Notify(code, param1, param2);
}

HRESULT CBaseFilter::ReconnectPin(IPin* pin, const AM_MEDIA_TYPE* mt) {
    if (!m_pGraph) {
        return E_NOINTERFACE;
    }
    IFilterGraph2* graph2 = nullptr;
    // ReconnectEx can carry the media type; the plain Reconnect used as fallback cannot, so `mt`
    // is dropped there.
    if (SUCCEEDED(m_pGraph->QueryInterface(IID_IFilterGraph2, reinterpret_cast<void**>(&graph2)))) {
        const HRESULT hr = graph2->ReconnectEx(pin, mt);
        graph2->Release();
        return hr;
    }
    return m_pGraph->Reconnect(pin);
}

// A clone copies the version along with the position, so the clone of an outdated enumerator is
// outdated too. The reference keeps the filter alive as long as the enumerator.
CEnumPins::CEnumPins(CBaseFilter* filter, const CEnumPins* from)
    : CBaseObject(L"Pin enumerator"),
      m_pFilter(filter),
      m_Position(from ? from->m_Position : 0),
      m_Version(from ? from->m_Version : filter->GetPinVersion()) {
    m_pFilter->AddRef();
}

CEnumPins::~CEnumPins() {
    m_pFilter->Release();
}

HRESULT CEnumPins::QueryInterface(REFIID iid, void** object) {
    if (!object) {
        return E_POINTER;
    }
    if (iid == IID_IUnknown || iid == IID_IEnumPins) {
        return GetInterface(static_cast<IEnumPins*>(this), object);
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CEnumPins::Release() {
    // Copied to a local because m_cRef is gone after the delete.
    const LONG left = --m_cRef;
    if (left == 0) {
        delete this;
    }
    return static_cast<ULONG>(left);
}

HRESULT CEnumPins::Next(ULONG count, IPin** pins, ULONG* fetched) {
    // `fetched` may be null only for a count of at most one, where the return code alone tells
    // whether a pin was delivered.
    if (!pins || (count > 1 && !fetched)) {
        return E_POINTER;
    }
    if (fetched) {
        *fetched = 0;
    }
    if (m_Version != m_pFilter->GetPinVersion()) {
        return VFW_E_ENUM_OUT_OF_SYNC;
    }
    // Each pin delivered carries a reference for the caller. Asking for 4 when 3 are left fills
    // three entries, sets `fetched` to 3 and returns S_FALSE.
    ULONG n = 0;
    while (n < count && m_Position < m_pFilter->GetPinCount()) {
        CBasePin* pin = m_pFilter->GetPin(m_Position++);
        if (!pin) {
            break;
        }
        pins[n++] = pin;
        pin->AddRef();
    }
    if (fetched) {
        *fetched = n;
    }
    return n == count ? S_OK : S_FALSE;
}

HRESULT CEnumPins::Skip(ULONG count) {
    if (m_Version != m_pFilter->GetPinVersion()) {
        return VFW_E_ENUM_OUT_OF_SYNC;
    }
    const int left = m_pFilter->GetPinCount() - m_Position;
    // Compared in 64 bits because a large ULONG would turn negative as an int. With 3 pins at
    // position 1, Skip(2) reaches the end with S_OK, while Skip(5) stops there too but returns
    // S_FALSE.
    if (static_cast<LONGLONG>(count) > left) {
        m_Position += left;
        return S_FALSE;
    }
    m_Position += static_cast<int>(count);
    return S_OK;
}

HRESULT CEnumPins::Reset() {
    m_Position = 0;
    // Taking the current version is what lets an enumerator work again after
    // VFW_E_ENUM_OUT_OF_SYNC.
    m_Version = m_pFilter->GetPinVersion();
    return S_OK;
}

HRESULT CEnumPins::Clone(IEnumPins** copy) {
    if (!copy) {
        return E_POINTER;
    }
    *copy = new (std::nothrow) CEnumPins(m_pFilter, this);
    return *copy ? S_OK : E_OUTOFMEMORY;
}
