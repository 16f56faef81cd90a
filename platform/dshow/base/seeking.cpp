/*
 * Answers seeking requests in two ways: a source keeps its own positions, and a filter further
 * down passes the request to the pin it is connected to. CSourceSeeking works out new positions
 * from the caller's flags, checks and stores them under the shared lock, and then calls the
 * derived class's change hooks with the lock released. CPosPassThru fetches the peer's
 * IMediaSeeking for each forwarded call and releases it afterwards. Its IMediaPosition methods
 * convert between seconds and 100-nanosecond units and go through its own IMediaSeeking methods.
 */
#include "platform/dshow/base/seeking.h"

namespace {

// Reading the current position is not among these, in line with GetCurrentPosition, which returns
// E_NOTIMPL.
constexpr DWORD kDefaultSourceCaps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards |
                                     AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanGetStopPos |
                                     AM_SEEKING_CanGetDuration;

// With a current value of 50 and *value of 20, absolute gives 20 and relative gives 70. Without
// positioning bits the value is not read, so it may be null. Incremental positioning also ends in
// the default case, so SetPositions deals with it beforehand.
REFERENCE_TIME Applied(REFERENCE_TIME current, const LONGLONG* value, DWORD flags) {
    switch (flags & AM_SEEKING_PositioningBitsMask) {
        case AM_SEEKING_AbsolutePositioning:
            return *value;
        case AM_SEEKING_RelativePositioning:
            return current + *value;
        default:
            return current;
    }
}

}  // namespace

// The lock is kept as a pointer and not owned, so it must outlive this object.
CSourceSeeking::CSourceSeeking(LPCTSTR name, LPUNKNOWN outer, HRESULT*, CCritSec* lock)
    : CUnknown(name, outer), m_dwSeekingCaps(kDefaultSourceCaps), m_pLock(lock) {}

HRESULT CSourceSeeking::NonDelegatingQueryInterface(REFIID iid, void** object) {
    if (iid == IID_IMediaSeeking) {
        return GetInterface(static_cast<IMediaSeeking*>(this), object);
    }
    return CUnknown::NonDelegatingQueryInterface(iid, object);
}

HRESULT CSourceSeeking::IsFormatSupported(const GUID* format) {
    if (!format) {
        return E_POINTER;
    }
    // An unsupported format is a valid question with the answer no, hence S_FALSE; SetTimeFormat
    // treats the same format as a bad argument.
    return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

HRESULT CSourceSeeking::QueryPreferredFormat(GUID* format) {
    return GetTimeFormat(format);
}

HRESULT CSourceSeeking::SetTimeFormat(const GUID* format) {
    if (!format) {
        return E_POINTER;
    }
    // Nothing is stored, since media time is the one format in use.
    return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
}

HRESULT CSourceSeeking::IsUsingTimeFormat(const GUID* format) {
    if (!format) {
        return E_POINTER;
    }
    return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

HRESULT CSourceSeeking::GetTimeFormat(GUID* format) {
    if (!format) {
        return E_POINTER;
    }
    *format = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}

HRESULT CSourceSeeking::GetDuration(LONGLONG* duration) {
    if (!duration) {
        return E_POINTER;
    }
    CAutoLock lock(m_pLock);
    *duration = m_rtDuration;
    return S_OK;
}

HRESULT CSourceSeeking::GetStopPosition(LONGLONG* stop) {
    if (!stop) {
        return E_POINTER;
    }
    CAutoLock lock(m_pLock);
    *stop = m_rtStop;
    return S_OK;
}

HRESULT CSourceSeeking::GetCurrentPosition(LONGLONG*) {
    // A source does not know where playback is; the renderer and the graph do.
    return E_NOTIMPL;
}

HRESULT CSourceSeeking::GetCapabilities(DWORD* capabilities) {
    if (!capabilities) {
        return E_POINTER;
    }
    *capabilities = m_dwSeekingCaps;
    return S_OK;
}

HRESULT CSourceSeeking::CheckCapabilities(DWORD* capabilities) {
    if (!capabilities) {
        return E_POINTER;
    }
    const DWORD asked = *capabilities;
    *capabilities &= m_dwSeekingCaps;
    // Three answers: S_OK when all the asked bits are there, S_FALSE when some are, E_FAIL when
    // none is. Asking for absolute seeking plus the current position leaves the absolute bit with
    // the default capabilities and returns S_FALSE. Asking for nothing returns S_OK.
    if (*capabilities == asked) {
        return S_OK;
    }
    return *capabilities ? S_FALSE : E_FAIL;
}

HRESULT CSourceSeeking::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                          const GUID* sourceFormat) {
    if (!target) {
        return E_POINTER;
    }
    // A null format means the current one, which is media time, so the conversion is a plain copy.
    const bool targetOk = !targetFormat || *targetFormat == TIME_FORMAT_MEDIA_TIME;
    const bool sourceOk = !sourceFormat || *sourceFormat == TIME_FORMAT_MEDIA_TIME;
    if (!targetOk || !sourceOk) {
        return E_INVALIDARG;
    }
    *target = source;
    return S_OK;
}

// Computes both positions first and stores them only if the pair is valid, so a rejected call
// changes nothing. A pointer may be null when its flags ask for no positioning.
HRESULT CSourceSeeking::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) {
    const DWORD currentBits = currentFlags & AM_SEEKING_PositioningBitsMask;
    const DWORD stopBits = stopFlags & AM_SEEKING_PositioningBitsMask;
    if ((currentBits && !current) || (stopBits && !stop)) {
        return E_POINTER;
    }
    // Incremental means an offset from the start position, so it makes sense for the stop only.
    if (currentBits == AM_SEEKING_IncrementalPositioning) {
        return E_INVALIDARG;
    }
    bool startChanged = false;
    bool stopChanged = false;
    {
        CAutoLock lock(m_pLock);
        // A relative start counts from the last stored start, not from where playback has got to.
        const REFERENCE_TIME newStart = currentBits ? Applied(m_rtStart, current, currentFlags) : m_rtStart;
        REFERENCE_TIME newStop = m_rtStop;
        if (stopBits == AM_SEEKING_IncrementalPositioning) {
            // Measured from the new start: with the start at 10, a relative move of 20 and an
            // incremental stop of 50 give start 30 and stop 80.
            newStop = newStart + *stop;
        } else if (stopBits) {
            newStop = Applied(m_rtStop, stop, stopFlags);
        }
        // Checked even when only one of the two was given: with the stop at 100, moving just the
        // start to 120 is refused.
        if (newStart < 0 || newStop < newStart) {
            return E_INVALIDARG;
        }
        // A request for the start counts as a change even at the same position, so seeking to the
        // same place again still calls ChangeStart. The stop counts only when its value differs.
        startChanged = currentBits != 0;
        stopChanged = stopBits != 0 && newStop != m_rtStop;
        m_rtStart = newStart;
        m_rtStop = newStop;
        // With this flag the caller gets the resulting absolute position back in place of the
        // offset passed in.
        if (current && (currentFlags & AM_SEEKING_ReturnTime)) {
            *current = m_rtStart;
        }
        if (stop && (stopFlags & AM_SEEKING_ReturnTime)) {
            *stop = m_rtStop;
        }
    }
    // Outside the lock: the changes may stop and restart the streaming thread, which takes it.
    HRESULT hr = S_OK;
    // The stop goes first, and if it fails ChangeStart is not called. Both new positions are
    // already stored by then, so each hook can read the complete pair.
    if (stopChanged) {
        hr = ChangeStop();
    }
    if (startChanged && SUCCEEDED(hr)) {
        hr = ChangeStart();
    }
    return hr;
}

HRESULT CSourceSeeking::GetPositions(LONGLONG* current, LONGLONG* stop) {
    CAutoLock lock(m_pLock);
    // This is the start last set by a seek, not the playback position. Either pointer may be null.
    if (current) {
        *current = m_rtStart;
    }
    if (stop) {
        *stop = m_rtStop;
    }
    return S_OK;
}

HRESULT CSourceSeeking::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
    CAutoLock lock(m_pLock);
    if (earliest) {
        *earliest = 0;
    }
    if (latest) {
        *latest = m_rtDuration;
    }
    return S_OK;
}

HRESULT CSourceSeeking::SetRate(double rate) {
    // Zero and reverse rates are refused before anything is stored.
    if (rate <= 0.0) {
        return E_INVALIDARG;
    }
    {
        CAutoLock lock(m_pLock);
        m_dRateSeeking = rate;
    }
    // Called after the lock is released, as in SetPositions, since the hook may have to wait for a
    // thread that needs it.
    return ChangeRate();
}

HRESULT CSourceSeeking::GetRate(double* rate) {
    if (!rate) {
        return E_POINTER;
    }
    CAutoLock lock(m_pLock);
    *rate = m_dRateSeeking;
    return S_OK;
}

HRESULT CSourceSeeking::GetPreroll(LONGLONG* preroll) {
    if (!preroll) {
        return E_POINTER;
    }
    *preroll = 0;
    return S_OK;
}

// ----- CPosPassThru -----

CPosPassThru::CPosPassThru(LPCTSTR name, LPUNKNOWN outer, HRESULT* phr, IPin* pin)
    : CUnknown(name, outer), m_pPin(pin) {
    // The object still exists after this, so the caller has to look at *phr; the forwarding
    // methods need a pin.
    if (!pin && phr) {
        *phr = E_POINTER;
    }
}

HRESULT CPosPassThru::NonDelegatingQueryInterface(REFIID iid, void** object) {
    if (iid == IID_IMediaSeeking) {
        return GetInterface(static_cast<IMediaSeeking*>(this), object);
    }
    // IMediaPosition derives from IDispatch, so one pointer serves both requests.
    if (iid == IID_IMediaPosition || iid == IID_IDispatch) {
        return GetInterface(static_cast<IMediaPosition*>(this), object);
    }
    return CUnknown::NonDelegatingQueryInterface(iid, object);
}

// Looks the peer up on each call, so a reconnected pin is followed without any refresh. No
// connection and no seeking support both come back as E_NOTIMPL.
HRESULT CPosPassThru::GetPeerSeeking(IMediaSeeking** seeking) {
    *seeking = nullptr;
    IPin* peer = nullptr;
    if (FAILED(m_pPin->ConnectedTo(&peer)) || !peer) {
        return E_NOTIMPL;
    }
    const HRESULT hr = peer->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(seeking));
    // The seeking interface holds its own reference, so the pin's can go now.
    peer->Release();
    return FAILED(hr) ? E_NOTIMPL : S_OK;
}

// Makes up the rest of a method body: it declares locals and returns, so nothing may follow it and
// it can stand only once in a scope. The peer's reference is released before the result is
// returned.
#define DSHOW_FORWARD_SEEKING(call)                                \
    IMediaSeeking* seeking = nullptr;                              \
    if (const HRESULT hr = GetPeerSeeking(&seeking); FAILED(hr)) { \
        return hr;                                                 \
    }                                                              \
    const HRESULT result = seeking->call;                          \
    seeking->Release();                                            \
    return result;

// These methods add nothing of their own: arguments and results pass unchanged, and without a
// seeking peer each returns E_NOTIMPL.
HRESULT CPosPassThru::GetCapabilities(DWORD* capabilities){DSHOW_FORWARD_SEEKING(
    GetCapabilities(capabilities))} HRESULT CPosPassThru::CheckCapabilities(DWORD* capabilities){
    DSHOW_FORWARD_SEEKING(
        CheckCapabilities(capabilities))} HRESULT CPosPassThru::IsFormatSupported(const GUID* format){
    DSHOW_FORWARD_SEEKING(
        IsFormatSupported(format))} HRESULT CPosPassThru::QueryPreferredFormat(GUID* format){
    DSHOW_FORWARD_SEEKING(QueryPreferredFormat(format))} HRESULT CPosPassThru::GetTimeFormat(GUID* format){
    DSHOW_FORWARD_SEEKING(GetTimeFormat(format))} HRESULT CPosPassThru::IsUsingTimeFormat(const GUID* format){
    DSHOW_FORWARD_SEEKING(IsUsingTimeFormat(format))} HRESULT CPosPassThru::SetTimeFormat(const GUID* format){
    DSHOW_FORWARD_SEEKING(SetTimeFormat(format))} HRESULT CPosPassThru::GetDuration(LONGLONG* duration){
    DSHOW_FORWARD_SEEKING(GetDuration(duration))} HRESULT CPosPassThru::GetStopPosition(LONGLONG* stop){
    DSHOW_FORWARD_SEEKING(GetStopPosition(stop))} HRESULT
    CPosPassThru::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                    const GUID* sourceFormat){
        DSHOW_FORWARD_SEEKING(ConvertTimeFormat(target, targetFormat, source, sourceFormat))} HRESULT
    CPosPassThru::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags){
        DSHOW_FORWARD_SEEKING(SetPositions(current, currentFlags, stop, stopFlags))} HRESULT
    CPosPassThru::GetAvailable(LONGLONG* earliest, LONGLONG* latest){
        DSHOW_FORWARD_SEEKING(GetAvailable(earliest, latest))} HRESULT CPosPassThru::SetRate(double rate){
        DSHOW_FORWARD_SEEKING(SetRate(rate))} HRESULT CPosPassThru::GetRate(double* rate){
        DSHOW_FORWARD_SEEKING(GetRate(rate))} HRESULT CPosPassThru::GetPreroll(LONGLONG* preroll){
        DSHOW_FORWARD_SEEKING(GetPreroll(preroll))}

HRESULT CPosPassThru::GetCurrentPosition(LONGLONG* current) {
    if (!current) {
        return E_POINTER;
    }
    LONGLONG start = 0;
    LONGLONG stop = 0;
    // A derived class that overrides GetMediaTime answers here; the default fails, so the question
    // goes upstream.
    if (SUCCEEDED(GetMediaTime(&start, &stop))) {
        *current = start;
        return S_OK;
    }
    DSHOW_FORWARD_SEEKING(GetCurrentPosition(current))
}

HRESULT CPosPassThru::GetPositions(LONGLONG* current, LONGLONG* stop) {
    LONGLONG start = 0;
    LONGLONG end = 0;
    // The current position can come from this filter while the stop comes from upstream. If only
    // the stop is wanted, the whole call is forwarded.
    if (current && SUCCEEDED(GetMediaTime(&start, &end))) {
        *current = start;
        return stop ? GetStopPosition(stop) : S_OK;
    }
    DSHOW_FORWARD_SEEKING(GetPositions(current, stop))
}

#undef DSHOW_FORWARD_SEEKING

namespace {
// Media time counts units of 100 nanoseconds, ten million to the second.
constexpr double kSecond = 10'000'000.0;
}

HRESULT CPosPassThru::get_Duration(REFTIME* length) {
    LONGLONG d = 0;
    const HRESULT hr = GetDuration(&d);
    // A null pointer is tolerated here and only the result code is returned.
    if (SUCCEEDED(hr) && length) {
        *length = static_cast<double>(d) / kSecond;
    }
    return hr;
}
HRESULT CPosPassThru::put_CurrentPosition(REFTIME time) {
    // 2.5 seconds become 25,000,000 units; the cast drops fractions of a unit.
    LONGLONG t = static_cast<LONGLONG>(time * kSecond);
    // The null stop is allowed because its flags ask for no positioning, so the stop stays as it
    // is.
    return SetPositions(&t, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
}
HRESULT CPosPassThru::get_CurrentPosition(REFTIME* time) {
    LONGLONG t = 0;
    const HRESULT hr = GetCurrentPosition(&t);
    if (SUCCEEDED(hr) && time) {
        *time = static_cast<double>(t) / kSecond;
    }
    return hr;
}
HRESULT CPosPassThru::get_StopTime(REFTIME* time) {
    LONGLONG t = 0;
    const HRESULT hr = GetStopPosition(&t);
    if (SUCCEEDED(hr) && time) {
        *time = static_cast<double>(t) / kSecond;
    }
    return hr;
}
HRESULT CPosPassThru::put_StopTime(REFTIME time) {
    LONGLONG t = static_cast<LONGLONG>(time * kSecond);
    // The mirror of put_CurrentPosition: only the stop is set, and the start is left alone.
    return SetPositions(nullptr, AM_SEEKING_NoPositioning, &t, AM_SEEKING_AbsolutePositioning);
}
HRESULT CPosPassThru::get_PrerollTime(REFTIME* time) {
    LONGLONG t = 0;
    const HRESULT hr = GetPreroll(&t);
    if (SUCCEEDED(hr) && time) {
        *time = static_cast<double>(t) / kSecond;
    }
    return hr;
}
HRESULT CPosPassThru::put_PrerollTime(REFTIME) {
    return E_NOTIMPL;
}
HRESULT CPosPassThru::put_Rate(double rate) {
    return SetRate(rate);
}
HRESULT CPosPassThru::get_Rate(double* rate) {
    return GetRate(rate);
}
HRESULT CPosPassThru::CanSeekForward(LONG* can) {
    DWORD caps = AM_SEEKING_CanSeekForwards;
    // Only one bit is asked for, so the answer is S_OK or a failure to support it; a partial match
    // cannot occur.
    const HRESULT hr = CheckCapabilities(&caps);
    // The answer is an automation boolean, with -1 for true. A missing peer counts as "cannot
    // seek", so the method itself still returns S_OK.
    if (can) {
        *can = hr == S_OK ? -1 : 0;
    }
    return S_OK;
}
HRESULT CPosPassThru::CanSeekBackward(LONG* can) {
    DWORD caps = AM_SEEKING_CanSeekBackwards;
    const HRESULT hr = CheckCapabilities(&caps);
    if (can) {
        *can = hr == S_OK ? -1 : 0;
    }
    return S_OK;
}
