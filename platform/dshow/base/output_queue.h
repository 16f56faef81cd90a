#pragma once
// COutputQueue: delivers samples to a downstream input pin in batches through ReceiveMultiple, on a thread of
// its own or on the caller's. With exact batching a part batch waits for SendAnyway (or an end of stream or a
// new segment). The first failed delivery is kept and answered to every later Receive until a flush.

#include <deque>
#include <vector>

#include "platform/dshow/base/sync.h"

inline constexpr LONG DEFAULTCACHE = 10;
inline constexpr DWORD THREAD_PRIORITY_NORMAL = 0;

class COutputQueue : public CCritSec {
  public:
    COutputQueue(IPin* inputPin, HRESULT* phr, BOOL automatic = TRUE, BOOL queue = TRUE, LONG batchSize = 1,
                 BOOL batchExact = FALSE, LONG listSize = DEFAULTCACHE,
                 DWORD priority = THREAD_PRIORITY_NORMAL, bool flushingOpt = false);
    ~COutputQueue();
    COutputQueue(const COutputQueue&) = delete;
    COutputQueue& operator=(const COutputQueue&) = delete;

    void BeginFlush();
    void EndFlush();
    void EOS();
    void SendAnyway();
    void NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
    // Takes over the caller's reference on each sample.
    HRESULT Receive(IMediaSample* sample);
    HRESULT ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed);
    // Clears a kept failure without a flush.
    void Reset();
    // Nothing queued and nothing being delivered.
    BOOL IsIdle();
    BOOL IsQueued() const { return m_bQueue; }
    HRESULT LastResult();

  private:
    enum class Kind { Sample, EndOfStream, NewSegment, SendAnyway, FlushDone };
    struct Entry {
        Kind kind;
        IMediaSample* sample = nullptr;
        REFERENCE_TIME start = 0;
        REFERENCE_TIME stop = 0;
        double rate = 1.0;
    };

    static DWORD InitialThreadProc(LPVOID param);
    DWORD ThreadProc();
    void Post(Entry entry);
    // Hands the batch downstream and releases its samples; keeps the first failure.
    void SendBatch();
    void DropBatch();
    void Handle(const Entry& entry);

    IPin* m_pPin;
    IMemInputPin* m_pInputPin = nullptr;
    BOOL m_bQueue;
    LONG m_lBatchSize;
    BOOL m_bBatchExact;
    std::deque<Entry> m_list;
    std::vector<IMediaSample*> m_batch;  // touched by the delivering side only
    HRESULT m_hr = S_OK;
    BOOL m_bFlushing = FALSE;
    BOOL m_bTerminate = FALSE;
    BOOL m_bSending = FALSE;
    HANDLE m_hSem = nullptr;
    HANDLE m_evFlushComplete = nullptr;
    HANDLE m_hThread = nullptr;
    CCritSec m_csBatch;  // the delivering side: the thread, or callers in direct mode
};
