#pragma once
// CPullPin: a thread that reads an IAsyncReader sequentially in aligned samples of the reader's allocator and
// hands each to Receive. Times are byte positions x 10^7; the stop is the reader's length at connection and
// follows the length while it grows, unless a seek set it. Synchronous mode reads each sample on the thread;
// asynchronous mode queues reads for every free buffer and hands them on in order as they complete.

#include "platform/dshow/base/allocator.h"

class CPullPin : public CAMThread {
  public:
    CPullPin();
    ~CPullPin() override;

    // sync: synchronous aligned reads, else queued requests.
    HRESULT Connect(IUnknown* reader, IMemAllocator* preferred, BOOL sync);
    HRESULT Disconnect();
    virtual HRESULT DecideAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props);
    HRESULT Seek(REFERENCE_TIME start, REFERENCE_TIME stop);
    HRESULT Duration(REFERENCE_TIME* duration);
    HRESULT Active();
    HRESULT Inactive();
    IMemAllocator* GetAllocator();
    IAsyncReader* Reader() const { return m_pReader; }
    REFERENCE_TIME StartTime() const { return m_tStart; }
    REFERENCE_TIME StopTime() const { return m_tStop; }

    static LONGLONG AlignDown(LONGLONG value, LONG align) {
        return value & ~static_cast<LONGLONG>(align - 1);
    }
    static LONGLONG AlignUp(LONGLONG value, LONG align) {
        return (value + align - 1) & ~static_cast<LONGLONG>(align - 1);
    }

    virtual HRESULT Receive(IMediaSample* sample) = 0;
    virtual HRESULT EndOfStream() = 0;
    virtual void OnError(HRESULT hr) = 0;
    virtual HRESULT BeginFlush() = 0;
    virtual HRESULT EndFlush() = 0;

  protected:
    DWORD ThreadProc() override;

  private:
    enum ThreadMsg : DWORD { TM_Pause, TM_Start, TM_Exit };
    void Process();
    void ProcessAsync();
    // Queues reads from `current` while buffers are free (waiting for one only when nothing is queued);
    // false after a failure, which it reports.
    bool QueueReads(REFERENCE_TIME& current, int& queued, bool& atEnd);
    // Takes back every queued request, so that no sample stays with the reader.
    void CollectQueued(int& queued);
    // A failure while a stop or seek takes the buffers and reads back is that stop, not an error.
    bool Stopping() { return m_stopping || CheckRequest(nullptr); }
    // Extends the stop with the reader's length while it grows; false when nothing more is there.
    bool FollowGrowth();

    CCritSec m_AccessLock;
    REFERENCE_TIME m_tStart = 0;
    REFERENCE_TIME m_tStop = 0;
    REFERENCE_TIME m_tDuration = 0;
    bool m_stopSetBySeek = false;
    BOOL m_bSync = TRUE;
    bool m_active = false;
    std::atomic<bool> m_stopping{false};
    IAsyncReader* m_pReader = nullptr;
    IMemAllocator* m_pAlloc = nullptr;
    LONG m_align = 1;
};
