#pragma once
// CBaseRenderer: a filter with one input pin "In" that renders each sample in DoRenderSample. Clocked, it
// renders a sample when the clock reaches its start time and holds the first sample while paused; immediate
// (unit tests), it renders as samples arrive. A stop or flush lets a waiting Receive go. EC_COMPLETE goes to
// the graph when the end of the stream has been rendered while running. Seeking passes upstream.

#include "platform/dshow/base/seeking.h"

class CBaseRenderer;

namespace dshow {

enum class RenderTiming { kClocked, kImmediate };
// For the renderers of this module.
void SetRenderTiming(RenderTiming timing);
RenderTiming CurrentRenderTiming();

}  // namespace dshow

class CRendererInputPin : public CBaseInputPin {
  public:
    CRendererInputPin(CBaseRenderer* renderer, HRESULT* phr, LPCWSTR name);

    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT SetMediaType(const CMediaType* mt) override;
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT Active() override;
    HRESULT Inactive() override;
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT ReceiveCanBlock() override { return S_OK; }

  protected:
    CBaseRenderer* m_pRenderer;
};

class CBaseRenderer : public CBaseFilter {
  public:
    CBaseRenderer(REFCLSID renderClass, LPCTSTR name, LPUNKNOWN outer, HRESULT* phr);
    ~CBaseRenderer() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;
    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME start) override;
    HRESULT GetState(DWORD milliseconds, FILTER_STATE* state) override;

    virtual HRESULT CheckMediaType(const CMediaType* mt) = 0;
    virtual HRESULT DoRenderSample(IMediaSample* sample) = 0;
    virtual HRESULT SetMediaType(const CMediaType*) { return S_OK; }
    virtual HRESULT BreakConnect() { return S_OK; }
    virtual HRESULT CompleteConnect(IPin*) { return S_OK; }
    virtual HRESULT OnStartStreaming() { return S_OK; }
    virtual HRESULT OnStopStreaming() { return S_OK; }
    virtual void OnReceiveFirstSample(IMediaSample*) {}
    virtual HRESULT Receive(IMediaSample* sample);
    virtual HRESULT EndOfStream();
    virtual HRESULT BeginFlush();
    virtual HRESULT EndFlush();

    CRendererInputPin* InputPin();
    BOOL IsEndOfStream() const { return m_bEOS; }

  protected:
    friend class CRendererInputPin;
    // Waits until the sample is due or the wait is cancelled; false when cancelled.
    bool WaitForRenderTime(IMediaSample* sample);
    // The end of the stream is rendered once running: EC_COMPLETE.
    void SendEndOfStream();
    void CancelWaits();

    CCritSec m_InterfaceLock;
    CCritSec m_RendererLock;
    CRendererInputPin* m_pInputPin = nullptr;  // owned
    CPosPassThru* m_pPosition = nullptr;       // aggregated seeking, made on first request
    CAMEvent m_evComplete{TRUE};               // set while nothing needs to be waited for (state settled)
    CAMEvent m_ThreadSignal{TRUE};             // set to abort a waiting Receive
    CAMEvent m_RenderEvent{FALSE};             // the clock's advise
    BOOL m_bEOS = FALSE;
    BOOL m_bEOSDelivered = FALSE;
    BOOL m_bHaveSample = FALSE;
    BOOL m_bAbort = FALSE;
    REFERENCE_TIME m_tLastRendered = 0;
};
