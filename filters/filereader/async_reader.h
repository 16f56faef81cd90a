#pragma once
// A pull-model source filter: one output pin "Output" with IAsyncReader over the reader engine, and the
// media type a load chose. A derived filter supplies the stream and loads it.

#include <memory>

#include "filters/filereader/async_io.h"
#include "platform/dshow/base/base_filter.h"
#include "platform/dshow/base/base_pin.h"

namespace qnfilereader {

class CQnAsyncReader;

class CQnAsyncOutputPin final : public CBasePin, public IAsyncReader {
  public:
    CQnAsyncOutputPin(CQnAsyncReader* reader, CCritSec* lock);

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;
    HRESULT CheckConnect(IPin* pin) override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT BreakConnect() override;
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    HRESULT CheckMediaType(const CMediaType* mt) override;

    // IAsyncReader
    HRESULT RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props,
                             IMemAllocator** actual) override;
    HRESULT Request(IMediaSample* sample, DWORD_PTR user) override;
    HRESULT WaitForNext(DWORD timeout, IMediaSample** sample, DWORD_PTR* user) override;
    HRESULT SyncReadAligned(IMediaSample* sample) override;
    HRESULT SyncRead(LONGLONG position, LONG length, BYTE* buffer) override;
    HRESULT Length(LONGLONG* total, LONGLONG* available) override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;

  private:
    // The sample's byte range, cut at the end of the stream (its stop time rewritten then).
    HRESULT SampleRange(IMediaSample* sample, LONGLONG* position, LONG* length, BYTE** buffer);
    HRESULT TryAllocator(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props, IMemAllocator** actual);

    CQnAsyncReader* reader_;
    bool askedForReader_ = false;  // the peer asked for IAsyncReader
};

class CQnAsyncReader : public CBaseFilter {
  public:
    CQnAsyncReader(LPCTSTR name, LPUNKNOWN outer, REFCLSID clsid, CQnAsyncStream* stream, HRESULT* phr);
    ~CQnAsyncReader() override;

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &pin_ : nullptr; }

    CQnAsyncIo& Io() { return *io_; }
    CCritSec* FilterLock() { return &lock_; }
    const CMediaType& LoadType() const { return loadType_; }

  protected:
    // Ends the engine's worker before the stream it reads goes.
    void StopIo() { io_.reset(); }

    CCritSec lock_;
    CMediaType loadType_;

  private:
    CQnAsyncOutputPin pin_;
    std::unique_ptr<CQnAsyncIo> io_;
};

}  // namespace qnfilereader
