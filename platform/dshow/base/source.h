#pragma once
// CSource and CSourceStream: a push source whose output pins each own a streaming thread (registered with the
// clock through the Win32 layer) that fills buffers in FillBuffer and delivers them. The thread never takes
// the filter lock; stopping decommits the allocator first, so a thread waiting for a buffer that downstream
// holds wakes and the stop ends.

#include <vector>

#include "platform/dshow/base/base_pin.h"

class CSourceStream;

class CSource : public CBaseFilter {
  public:
    CSource(LPCTSTR name, LPUNKNOWN outer, CLSID clsid, HRESULT* phr = nullptr);
    ~CSource() override;

    int GetPinCount() override;
    CBasePin* GetPin(int n) override;
    CCritSec* pStateLock() { return &m_cStateLock; }
    HRESULT AddPin(CSourceStream* pin);
    HRESULT RemovePin(CSourceStream* pin);
    HRESULT FindPin(LPCWSTR id, IPin** pin) override;

  protected:
    std::vector<CSourceStream*> m_paStreams;  // owned
    CCritSec m_cStateLock;
};

class CSourceStream : public CAMThread, public CBaseOutputPin {
  public:
    CSourceStream(LPCTSTR objectName, HRESULT* phr, CSource* filter, LPCWSTR pinName);
    ~CSourceStream() override;

    HRESULT Active() override;
    HRESULT Inactive() override;
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    // One preferred type; a pin with several overrides the positional form.
    virtual HRESULT GetMediaType(CMediaType*) { return E_UNEXPECTED; }
    HRESULT QueryId(LPWSTR* id) override;

    enum Command : DWORD { CMD_INIT, CMD_PAUSE, CMD_RUN, CMD_STOP, CMD_EXIT };
    HRESULT Init() { return static_cast<HRESULT>(CallWorker(CMD_INIT)); }
    HRESULT Exit() { return static_cast<HRESULT>(CallWorker(CMD_EXIT)); }
    HRESULT Run() { return static_cast<HRESULT>(CallWorker(CMD_RUN)); }
    HRESULT Pause() { return static_cast<HRESULT>(CallWorker(CMD_PAUSE)); }
    HRESULT Stop() { return static_cast<HRESULT>(CallWorker(CMD_STOP)); }

  protected:
    // S_OK: deliver the sample; S_FALSE: end of stream; a failure aborts the stream with EC_ERRORABORT.
    virtual HRESULT FillBuffer(IMediaSample* sample) = 0;
    virtual HRESULT OnThreadCreate() { return S_OK; }
    virtual HRESULT OnThreadDestroy() { return S_OK; }
    virtual HRESULT OnThreadStartPlay() { return S_OK; }
    virtual HRESULT DoBufferProcessingLoop();
    DWORD ThreadProc() override;
    BOOL CheckRequest(Command* command);

    CSource* m_pFilter;
};
