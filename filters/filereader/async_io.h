#pragma once
// The reader engine: requests by byte position queued to one worker thread (started by the first queued
// request) or completed at once on the caller's thread, a done list the downstream pull pin waits on, and a
// flush that hands every pending request back unprocessed.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "filters/filereader/async_stream.h"
#include "platform/base/clock_threads.h"

namespace qnfilereader {

class CQnAsyncIo {
  public:
    explicit CQnAsyncIo(CQnAsyncStream* stream) : stream_(stream) {}
    // Flushes, stops the worker and drops what is left.
    ~CQnAsyncIo();
    CQnAsyncIo(const CQnAsyncIo&) = delete;
    CQnAsyncIo& operator=(const CQnAsyncIo&) = delete;

    // Queues a read into `buffer`; `context` (the media sample, or none) comes back with it.
    HRESULT Request(LONGLONG position, LONG length, BOOL aligned, BYTE* buffer, IMediaSample* context,
                    DWORD_PTR user);
    // The next completed request: its result, count read, context and user value. VFW_E_TIMEOUT when none
    // came within `timeout` ms (INFINITE waits for ever); VFW_E_WRONG_STATE while flushing with nothing
    // left.
    HRESULT WaitForNext(DWORD timeout, LONG* actual, IMediaSample** context, DWORD_PTR* user);
    // Reads at once on the caller's thread.
    HRESULT SyncReadAligned(LONGLONG position, LONG length, BYTE* buffer, LONG* actual,
                            IMediaSample* context);
    HRESULT SyncRead(LONGLONG position, LONG length, BYTE* buffer);
    HRESULT Length(LONGLONG* total, LONGLONG* available);
    HRESULT BeginFlush();
    HRESULT EndFlush();
    DWORD Alignment() const { return stream_->Alignment(); }
    bool IsAligned(LONGLONG value) const { return (value & (Alignment() - 1)) == 0; }

  private:
    struct IoRequest {
        LONGLONG position;
        LONG length;
        BOOL aligned;
        BYTE* buffer;
        IMediaSample* context;
        DWORD_PTR user;
        HRESULT result = VFW_E_TIMEOUT;  // what a request flushed unprocessed answers
    };
    HRESULT Complete(IoRequest& request);
    void Work();
    void StopWorker();

    CQnAsyncStream* stream_;
    std::mutex lock_;  // everything below; never held while a request completes
    bool flushing_ = false;
    bool stopping_ = false;
    std::deque<std::unique_ptr<IoRequest>> work_;
    std::deque<std::unique_ptr<IoRequest>> done_;
    int busy_ = 0;
    std::unique_ptr<base::ClockThread> worker_;
};

}  // namespace qnfilereader
