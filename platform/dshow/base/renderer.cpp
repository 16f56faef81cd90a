/*
 * Drives a renderer's single input pin through its states and decides when each sample is drawn.
 * The upstream thread enters through the pin, which forwards to the renderer; Receive checks the
 * sample, settles a pending pause, waits in WaitForRenderTime and then calls DoRenderSample. State
 * changes are made under m_InterfaceLock, while the abort, first-sample and end-of-stream flags
 * change under m_RendererLock. A waiting Receive is woken through m_ThreadSignal and finds out why
 * by looking at the state and the abort flag again.
 */
#include "platform/dshow/base/renderer.h"

#include <new>

namespace dshow {
namespace {
// One setting for all renderers of the module, atomic because streaming threads read it without a
// lock.
std::atomic<RenderTiming> g_timing{RenderTiming::kClocked};
}

void SetRenderTiming(RenderTiming timing) {
    g_timing = timing;
}

RenderTiming CurrentRenderTiming() {
    return g_timing.load();
}

}  // namespace dshow

// ----- CRendererInputPin -----

CRendererInputPin::CRendererInputPin(CBaseRenderer* renderer, HRESULT* phr, LPCWSTR name)
    : CBaseInputPin(L"Renderer pin", renderer, &renderer->m_InterfaceLock, phr, name),
      m_pRenderer(renderer) {}

// The renderer hears of the break first, before the base class undoes the connection.
HRESULT CRendererInputPin::BreakConnect() {
    m_pRenderer->BreakConnect();
    return CBaseInputPin::BreakConnect();
}

// The renderer can refuse the connection: its failure is returned before the base class completes
// anything.
HRESULT CRendererInputPin::CompleteConnect(IPin* receivePin) {
    if (const HRESULT hr = m_pRenderer->CompleteConnect(receivePin); FAILED(hr)) {
        return hr;
    }
    return CBaseInputPin::CompleteConnect(receivePin);
}

HRESULT CRendererInputPin::SetMediaType(const CMediaType* mt) {
    if (const HRESULT hr = CBasePin::SetMediaType(mt); FAILED(hr)) {
        return hr;
    }
    return m_pRenderer->SetMediaType(mt);
}

HRESULT CRendererInputPin::CheckMediaType(const CMediaType* mt) {
    return m_pRenderer->CheckMediaType(mt);
}

HRESULT CRendererInputPin::Active() {
    // Without an allocator there is nothing to commit, and that counts as success.
    return m_pAllocator ? m_pAllocator->Commit() : S_OK;
}

HRESULT CRendererInputPin::Inactive() {
    // An error noted in one run must not make the pin refuse samples in the next.
    m_bRunTimeError = FALSE;
    return m_pAllocator ? m_pAllocator->Decommit() : S_OK;
}

HRESULT CRendererInputPin::Receive(IMediaSample* sample) {
    return m_pRenderer->Receive(sample);
}

HRESULT CRendererInputPin::EndOfStream() {
    return m_pRenderer->EndOfStream();
}

HRESULT CRendererInputPin::BeginFlush() {
    CAutoLock lock(&m_pRenderer->m_InterfaceLock);
    // The pin is marked as flushing before the renderer cancels the wait, so that a Receive let go
    // by it finds IsFlushing true and returns S_FALSE.
    CBaseInputPin::BeginFlush();
    return m_pRenderer->BeginFlush();
}

HRESULT CRendererInputPin::EndFlush() {
    CAutoLock lock(&m_pRenderer->m_InterfaceLock);
    // The reverse of BeginFlush: the renderer's flags are cleared before the pin takes samples
    // again. If the renderer fails, the base class does not end the flush.
    if (const HRESULT hr = m_pRenderer->EndFlush(); FAILED(hr)) {
        return hr;
    }
    return CBaseInputPin::EndFlush();
}

// ----- CBaseRenderer -----

CBaseRenderer::CBaseRenderer(REFCLSID renderClass, LPCTSTR name, LPUNKNOWN outer, HRESULT* phr)
    : CBaseFilter(name, outer, &m_InterfaceLock, renderClass, phr) {
    // A new filter is stopped, so GetState has nothing to wait for.
    m_evComplete.Set();
}

CBaseRenderer::~CBaseRenderer() {
    // The position object keeps a plain pointer to the pin, so it is released before the pin is
    // deleted.
    if (m_pPosition) {
        m_pPosition->NonDelegatingRelease();
    }
    delete m_pInputPin;
}

HRESULT CBaseRenderer::NonDelegatingQueryInterface(REFIID iid, void** object) {
    if (iid == IID_IMediaSeeking || iid == IID_IMediaPosition) {
        CAutoLock lock(&m_InterfaceLock);
        if (!m_pPosition) {
            HRESULT hr = S_OK;
            // With the filter's owner as outer unknown, the object shares the filter's identity
            // and lifetime as seen by clients.
            m_pPosition = new (std::nothrow) CPosPassThru(L"Renderer position", GetOwner(), &hr, InputPin());
            if (!m_pPosition) {
                return E_OUTOFMEMORY;
            }
            // This is the filter's own reference, which the destructor gives back; the
            // non-delegating call counts on the object itself and not on the filter, which would
            // otherwise keep itself alive.
            m_pPosition->NonDelegatingAddRef();
        }
        return m_pPosition->NonDelegatingQueryInterface(iid, object);
    }
    return CBaseFilter::NonDelegatingQueryInterface(iid, object);
}

CRendererInputPin* CBaseRenderer::InputPin() {
    // Made on first use, and null if memory runs out; a later call then tries again.
    if (!m_pInputPin) {
        HRESULT hr = S_OK;
        m_pInputPin = new (std::nothrow) CRendererInputPin(this, &hr, L"In");
    }
    return m_pInputPin;
}

CBasePin* CBaseRenderer::GetPin(int n) {
    return n == 0 ? InputPin() : nullptr;
}

void CBaseRenderer::CancelWaits() {
    {
        CAutoLock lock(&m_RendererLock);
        m_bAbort = TRUE;
    }
    m_ThreadSignal.Set();
}

HRESULT CBaseRenderer::Stop() {
    // A Receive waiting for its time or for Run lets go before the pin is made inactive.
    CancelWaits();
    CAutoLock lock(&m_InterfaceLock);
    if (m_State == State_Stopped) {
        return S_OK;
    }
    const HRESULT hr = CBaseFilter::Stop();
    OnStopStreaming();
    CAutoLock state(&m_RendererLock);
    m_bEOS = FALSE;
    m_bEOSDelivered = FALSE;
    m_bHaveSample = FALSE;
    // A GetState still waiting for a pause to settle is let go by the stop.
    m_evComplete.Set();
    return hr;
}

HRESULT CBaseRenderer::Pause() {
    CAutoLock lock(&m_InterfaceLock);
    const FILTER_STATE before = m_State;
    if (before == State_Stopped) {
        {
            CAutoLock state(&m_RendererLock);
            m_bAbort = FALSE;
            m_bEOS = FALSE;
            m_bEOSDelivered = FALSE;
            m_bHaveSample = FALSE;
            m_ThreadSignal.Reset();
        }
        // Clocked and connected: the pause settles when the first sample (or the end) arrives.
        if (dshow::CurrentRenderTiming() == dshow::RenderTiming::kClocked && InputPin()->IsConnected()) {
            m_evComplete.Reset();
        }
        if (const HRESULT hr = OnStartStreaming(); FAILED(hr)) {
            return hr;
        }
    }
    const HRESULT hr = CBaseFilter::Pause();
    m_ThreadSignal.Set();
    return hr;
}

HRESULT CBaseRenderer::Run(REFERENCE_TIME start) {
    CAutoLock lock(&m_InterfaceLock);
    const HRESULT hr = CBaseFilter::Run(start);
    if (FAILED(hr)) {
        return hr;
    }
    // Wakes a Receive that holds its sample for the cue, which then goes on to wait for the clock.
    m_ThreadSignal.Set();
    bool complete = false;
    {
        CAutoLock state(&m_RendererLock);
        // EndOfStream sets its flag and reads the state under this same lock, so whether the end
        // arrives before or after Run, one of the two sends EC_COMPLETE.
        complete = m_bEOS && !m_bEOSDelivered;
    }
    if (complete) {
        SendEndOfStream();
    }
    return hr;
}

HRESULT CBaseRenderer::GetState(DWORD milliseconds, FILTER_STATE* state) {
    if (!state) {
        return E_POINTER;
    }
    // Only a pause can be unsettled. On a timeout the caller gets the state with a success code
    // that says it is still in transition.
    if (m_State == State_Paused && !m_evComplete.Wait(milliseconds)) {
        *state = m_State;
        return VFW_S_STATE_INTERMEDIATE;
    }
    *state = m_State;
    return S_OK;
}

bool CBaseRenderer::WaitForRenderTime(IMediaSample* sample) {
    // Held while paused (the cue) until Run, a stop or a flush.
    for (;;) {
        {
            CAutoLock state(&m_RendererLock);
            if (m_bAbort) {
                return false;
            }
            if (m_State == State_Running || dshow::CurrentRenderTiming() == dshow::RenderTiming::kImmediate) {
                break;
            }
            // Reset under the lock that guards the abort flag: a cancel that comes later sets the
            // signal after this reset, so its wake-up is not lost.
            m_ThreadSignal.Reset();
        }
        m_ThreadSignal.Wait();
    }
    if (dshow::CurrentRenderTiming() == dshow::RenderTiming::kImmediate || !m_pClock) {
        return true;
    }
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    // A sample without a time stamp is due at once.
    if (sample->GetTime(&start, &stop) == VFW_E_SAMPLE_TIME_NOT_SET) {
        return true;
    }
    DWORD_PTR cookie = 0;
    // Clears a signal that may be left from an earlier advise whose wait was aborted.
    m_RenderEvent.Reset();
    // The due time is the start of the run plus the sample's start: a run begun at 50,000,000 and
    // a sample at 10,000,000 fire when the clock reads 60,000,000.
    if (FAILED(m_pClock->AdviseTime(m_tStart, start,
                                    reinterpret_cast<HEVENT>(static_cast<HANDLE>(m_RenderEvent)), &cookie))) {
        return true;  // too late to wait for: render now
    }
    const HANDLE events[2] = {m_RenderEvent, m_ThreadSignal};
    for (;;) {
        {
            CAutoLock state(&m_RendererLock);
            if (m_bAbort) {
                m_pClock->Unadvise(cookie);
                return false;
            }
            // Only an abort may end this wait early; the abort flag is set before the signal.
            m_ThreadSignal.Reset();
        }
        const DWORD which = WaitForMultipleObjects(2, events, FALSE, INFINITE);
        if (which == WAIT_OBJECT_0) {
            return true;
        }
    }
}

HRESULT CBaseRenderer::Receive(IMediaSample* sample) {
    // The qualified call runs the base checks; a virtual call would reach the pin's override and
    // come straight back here.
    HRESULT hr = InputPin()->CBaseInputPin::Receive(sample);
    if (hr != S_OK) {
        return hr;
    }
    {
        CAutoLock state(&m_RendererLock);
        if (m_bEOS) {
            return VFW_E_SAMPLE_REJECTED_EOS;
        }
        if (!m_bHaveSample) {
            // Once per start or flush. The hook runs with m_RendererLock held.
            m_bHaveSample = TRUE;
            OnReceiveFirstSample(sample);
        }
    }
    // This must come before the wait: a paused renderer holds the sample until Run, and GetState
    // would otherwise not see the pause settle.
    m_evComplete.Set();
    if (!WaitForRenderTime(sample)) {
        // A flush is no error for the upstream filter, but a stop is reported as the wrong state.
        return m_pInputPin->IsFlushing() ? S_FALSE : VFW_E_WRONG_STATE;
    }
    hr = DoRenderSample(sample);
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    if (sample->GetTime(&start, &stop) != VFW_E_SAMPLE_TIME_NOT_SET) {
        CAutoLock state(&m_RendererLock);
        m_tLastRendered = start;
    }
    return hr;
}

HRESULT CBaseRenderer::EndOfStream() {
    if (const HRESULT hr = InputPin()->CheckStreaming(); hr != S_OK) {
        return hr;
    }
    bool send = false;
    {
        CAutoLock state(&m_RendererLock);
        m_bEOS = TRUE;
        // While paused the end is only remembered, and Run sends the notice.
        send = m_State == State_Running && !m_bEOSDelivered;
    }
    m_evComplete.Set();
    if (send) {
        SendEndOfStream();
    }
    return S_OK;
}

void CBaseRenderer::SendEndOfStream() {
    {
        CAutoLock state(&m_RendererLock);
        // Run and EndOfStream can both get here; testing and setting the flag under the lock lets
        // just one of them notify, and the event is sent after the lock is released.
        if (m_bEOSDelivered) {
            return;
        }
        m_bEOSDelivered = TRUE;
    }
    NotifyEvent(EC_COMPLETE, S_OK, 0);
}

HRESULT CBaseRenderer::BeginFlush() {
    CancelWaits();
    return S_OK;
}

HRESULT CBaseRenderer::EndFlush() {
    CAutoLock state(&m_RendererLock);
    m_bAbort = FALSE;
    m_bEOS = FALSE;
    m_bEOSDelivered = FALSE;
    m_bHaveSample = FALSE;
    m_ThreadSignal.Reset();
    // The flush dropped the cued sample, so a paused renderer is unsettled again until new data or
    // the end arrives.
    if (m_State == State_Paused && dshow::CurrentRenderTiming() == dshow::RenderTiming::kClocked) {
        m_evComplete.Reset();
    }
    return S_OK;
}
