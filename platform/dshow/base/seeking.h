/*
 * Offers two ready-made seeking helpers, both built on CUnknown so that a filter or pin can
 * aggregate them. The first keeps start, stop, duration and rate itself and leaves it to three
 * hooks to act on a change. The second holds no positions and asks the connected peer each time,
 * unless a derived class supplies the current position through GetMediaTime.
 */
#pragma once
// CSourceSeeking: IMediaSeeking for a source in media time. New positions and rates are stored under the
// lock it is given, then ChangeStop, ChangeStart and ChangeRate run outside it (they may stop and restart
// streaming). CPosPassThru: IMediaSeeking and IMediaPosition of a filter that passes seeking upstream through
// one of its input pins.

#include "platform/dshow/base/base_pin.h"
#include "platform/dshow/control.h"

// A derived class fills in the duration and stop, implements the three hooks and reads the
// positions under the lock. It accepts media time only.
class CSourceSeeking : public IMediaSeeking, public CUnknown {
  public:
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

    HRESULT IsFormatSupported(const GUID* format) override;
    HRESULT QueryPreferredFormat(GUID* format) override;
    HRESULT SetTimeFormat(const GUID* format) override;
    HRESULT IsUsingTimeFormat(const GUID* format) override;
    HRESULT GetTimeFormat(GUID* format) override;
    HRESULT GetDuration(LONGLONG* duration) override;
    HRESULT GetStopPosition(LONGLONG* stop) override;
    HRESULT GetCurrentPosition(LONGLONG* current) override;
    HRESULT GetCapabilities(DWORD* capabilities) override;
    HRESULT CheckCapabilities(DWORD* capabilities) override;
    HRESULT ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                              const GUID* sourceFormat) override;
    HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override;
    HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) override;
    HRESULT GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
    HRESULT SetRate(double rate) override;
    HRESULT GetRate(double* rate) override;
    HRESULT GetPreroll(LONGLONG* preroll) override;

  protected:
    // The lock is required, since the position methods take it without a check. The constructor
    // does not write to phr.
    CSourceSeeking(LPCTSTR name, LPUNKNOWN outer, HRESULT* phr, CCritSec* lock);

    // The hooks are called with the new values already stored and without the lock taken by the
    // caller, so an implementation takes it itself to read them. A result other than success goes
    // back to whoever asked for the seek. ChangeStop runs before ChangeStart when both are due.
    virtual HRESULT ChangeStart() = 0;
    virtual HRESULT ChangeStop() = 0;
    virtual HRESULT ChangeRate() = 0;

    // Also reported by GetAvailable as the latest position. It does not limit SetPositions, which
    // never compares against it.
    REFERENCE_TIME m_rtDuration = 0;
    REFERENCE_TIME m_rtStart = 0;
    // Has to be set before seeking can work: while it is 0, a request for start 10 alone is
    // refused because the stop would lie before the start.
    REFERENCE_TIME m_rtStop = 0;
    // Always above zero when set through SetRate.
    double m_dRateSeeking = 1.0;
    // Set by the constructor; a derived class may change it to offer more or less.
    DWORD m_dwSeekingCaps;
    // Not owned; shared with the class that uses the positions.
    CCritSec* m_pLock;
};

// Meant to be aggregated by its filter. Both interfaces lead to the same IMediaSeeking calls, so
// overriding GetMediaTime changes the current position reported by either.
class CPosPassThru : public IMediaSeeking, public NoDispatch<IMediaPosition>, public CUnknown {
  public:
    CPosPassThru(LPCTSTR name, LPUNKNOWN outer, HRESULT* phr, IPin* pin);

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

    // Nothing is cached, so there is nothing to refresh.
    HRESULT ForceRefresh() { return S_OK; }
    // The current position when the filter knows it better than upstream (a renderer's last sample).
    virtual HRESULT GetMediaTime(LONGLONG*, LONGLONG*) { return E_FAIL; }

    HRESULT GetCapabilities(DWORD* capabilities) override;
    HRESULT CheckCapabilities(DWORD* capabilities) override;
    HRESULT IsFormatSupported(const GUID* format) override;
    HRESULT QueryPreferredFormat(GUID* format) override;
    HRESULT GetTimeFormat(GUID* format) override;
    HRESULT IsUsingTimeFormat(const GUID* format) override;
    HRESULT SetTimeFormat(const GUID* format) override;
    HRESULT GetDuration(LONGLONG* duration) override;
    HRESULT GetStopPosition(LONGLONG* stop) override;
    HRESULT GetCurrentPosition(LONGLONG* current) override;
    HRESULT ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                              const GUID* sourceFormat) override;
    HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override;
    HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) override;
    HRESULT GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
    HRESULT SetRate(double rate) override;
    HRESULT GetRate(double* rate) override;
    HRESULT GetPreroll(LONGLONG* preroll) override;

    HRESULT get_Duration(REFTIME* length) override;
    HRESULT put_CurrentPosition(REFTIME time) override;
    HRESULT get_CurrentPosition(REFTIME* time) override;
    HRESULT get_StopTime(REFTIME* time) override;
    HRESULT put_StopTime(REFTIME time) override;
    HRESULT get_PrerollTime(REFTIME* time) override;
    HRESULT put_PrerollTime(REFTIME time) override;
    HRESULT put_Rate(double rate) override;
    HRESULT get_Rate(double* rate) override;
    HRESULT CanSeekForward(LONG* can) override;
    HRESULT CanSeekBackward(LONG* can) override;

  protected:
    // The upstream peer's IMediaSeeking, with a reference; E_NOTIMPL when it has none.
    HRESULT GetPeerSeeking(IMediaSeeking** seeking);

  private:
    // The filter's own input pin, not the peer. No reference is taken, so the pin must outlive
    // this object.
    IPin* m_pPin;
};
