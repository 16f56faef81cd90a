/*
 * Delivers samples to a downstream input pin in batches, either on the caller's thread or through
 * a list drained by a worker thread. In both modes samples pass through Handle, which gathers them
 * in m_batch until SendBatch delivers them; stream marks take the same path and so keep their
 * place among the samples. The object lock guards the list, the flags and m_hr, while m_csBatch is
 * held during deliveries and is taken before the object lock where both are needed. The queue
 * takes over one reference per sample and releases it after delivery or refusal.
 */
#include "platform/dshow/base/output_queue.h"

// With automatic set, the pin's answer replaces the queue argument. A batchSize of 0 or less
// becomes 1.
COutputQueue::COutputQueue(IPin* inputPin, HRESULT* phr, BOOL automatic, BOOL queue, LONG batchSize,
                           BOOL batchExact, LONG, DWORD, bool)
    : m_pPin(inputPin),
      m_bQueue(queue),
      m_lBatchSize(batchSize > 0 ? batchSize : 1),
      m_bBatchExact(batchExact) {
    HRESULT hr = inputPin ? inputPin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&m_pInputPin))
                          : E_POINTER;
    if (SUCCEEDED(hr) && automatic) {
        // Queue only when the downstream pin may block.
        m_bQueue = m_pInputPin->ReceiveCanBlock() == S_OK;
    }
    m_batch.reserve(static_cast<size_t>(m_lBatchSize));
    if (SUCCEEDED(hr) && m_bQueue) {
        m_hSem = CreateSemaphoreA(nullptr, 0, 0x7FFFFFFF, nullptr);
        // Manual reset: once signalled it stays so until EndFlush resets it.
        m_evFlushComplete = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (!m_hSem || !m_evFlushComplete) {
            hr = E_OUTOFMEMORY;
        } else {
            m_hThread = CreateThread(nullptr, 0, &COutputQueue::InitialThreadProc, this, 0, nullptr);
            if (!m_hThread) {
                hr = HRESULT_FROM_WIN32(GetLastError());
            }
        }
    }
    if (phr && FAILED(hr)) {
        *phr = hr;
    }
}

COutputQueue::~COutputQueue() {
    if (m_hThread) {
        {
            CAutoLock lock(this);
            // The worker looks at this flag only when the list is empty, so entries already queued
            // are handled before it exits. The semaphore release below wakes it if it is waiting.
            m_bTerminate = TRUE;
        }
        ReleaseSemaphore(m_hSem, 1, nullptr);
        WaitForSingleObject(m_hThread, INFINITE);
        CloseHandle(m_hThread);
    }
    for (Entry& entry : m_list) {
        if (entry.sample) {
            entry.sample->Release();
        }
    }
    DropBatch();
    if (m_hSem) {
        CloseHandle(m_hSem);
    }
    if (m_evFlushComplete) {
        CloseHandle(m_evFlushComplete);
    }
    if (m_pInputPin) {
        m_pInputPin->Release();
    }
}

DWORD COutputQueue::InitialThreadProc(LPVOID param) {
    return static_cast<COutputQueue*>(param)->ThreadProc();
}

DWORD COutputQueue::ThreadProc() {
    for (;;) {
        Entry entry{};
        bool waitForWork = false;
        bool sendPart = false;
        {
            CAutoLock lock(this);
            if (m_list.empty()) {
                if (m_bTerminate) {
                    return 0;
                }
                m_bSending = FALSE;
                // A part batch goes out when the list runs dry, unless batches must be exact.
                if (!m_batch.empty() && !m_bBatchExact) {
                    sendPart = true;
                    m_bSending = TRUE;
                } else {
                    waitForWork = true;
                }
            } else {
                entry = m_list.front();
                m_list.pop_front();
                // Set under the lock that removes the entry, so IsIdle cannot report idle between
                // taking an entry and handling it.
                m_bSending = TRUE;
            }
        }
        if (waitForWork) {
            // One release may stand for several entries, and leftover counts may wake the thread
            // with nothing to do; the list is therefore drained without waiting and checked again
            // after each wake-up.
            WaitForSingleObject(m_hSem, INFINITE);
            continue;
        }
        CAutoLock batch(&m_csBatch);
        if (sendPart) {
            SendBatch();
        } else {
            Handle(entry);
        }
    }
}

void COutputQueue::Handle(const Entry& entry) {
    switch (entry.kind) {
        case Kind::Sample: {
            bool drop;
            {
                CAutoLock lock(this);
                // S_FALSE does not count as FAILED, so after it samples can still enter the batch;
                // SendBatch then discards them.
                drop = m_bFlushing || FAILED(m_hr);
            }
            if (drop) {
                entry.sample->Release();
                return;
            }
            m_batch.push_back(entry.sample);
            if (static_cast<LONG>(m_batch.size()) >= m_lBatchSize) {
                SendBatch();
            }
            return;
        }
        case Kind::EndOfStream:
            SendBatch();
            // End of stream is withheld after any result but S_OK, including the S_FALSE set by a
            // flush. A new segment is passed on regardless.
            if (LastResult() == S_OK) {
                m_pPin->EndOfStream();
            }
            return;
        case Kind::NewSegment:
            SendBatch();
            m_pPin->NewSegment(entry.start, entry.stop, entry.rate);
            return;
        case Kind::SendAnyway:
            SendBatch();
            return;
        case Kind::FlushDone:
            DropBatch();
            SetEvent(m_evFlushComplete);
            return;
    }
}

void COutputQueue::SendBatch() {
    if (m_batch.empty()) {
        return;
    }
    HRESULT hr = LastResult();
    bool flushing;
    {
        CAutoLock lock(this);
        flushing = m_bFlushing;
    }
    if (hr == S_OK && !flushing) {
        LONG processed = 0;
        // Called without the object lock, so that BeginFlush can get in while the pin blocks.
        hr = m_pInputPin->ReceiveMultiple(m_batch.data(), static_cast<LONG>(m_batch.size()), &processed);
        CAutoLock lock(this);
        // The first result other than S_OK is kept; one that arrives during a flush is ignored.
        if (hr != S_OK && m_hr == S_OK && !m_bFlushing) {
            m_hr = hr;
        }
    }
    DropBatch();
}

void COutputQueue::DropBatch() {
    for (IMediaSample* sample : m_batch) {
        sample->Release();
    }
    m_batch.clear();
}

void COutputQueue::Post(Entry entry) {
    {
        CAutoLock lock(this);
        m_list.push_back(entry);
    }
    ReleaseSemaphore(m_hSem, 1, nullptr);
}

HRESULT COutputQueue::LastResult() {
    CAutoLock lock(this);
    return m_hr;
}

HRESULT COutputQueue::Receive(IMediaSample* sample) {
    LONG processed = 0;
    return ReceiveMultiple(&sample, 1, &processed);
}

HRESULT COutputQueue::ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) {
    if (!samples || !processed) {
        return E_POINTER;
    }
    *processed = 0;
    {
        CAutoLock lock(this);
        if (m_hr != S_OK || m_bFlushing) {
            // A Reset during a flush can leave m_hr at S_OK, so S_FALSE is supplied here.
            const HRESULT hr = m_bFlushing && m_hr == S_OK ? S_FALSE : m_hr;
            for (LONG i = 0; i < count; ++i) {
                samples[i]->Release();
            }
            return hr;
        }
    }
    if (m_bQueue) {
        {
            CAutoLock lock(this);
            for (LONG i = 0; i < count; ++i) {
                m_list.push_back(Entry{Kind::Sample, samples[i]});
            }
        }
        // From here the samples count as processed although they are only queued; a delivery
        // failure shows up in the result of a later call.
        ReleaseSemaphore(m_hSem, 1, nullptr);
        *processed = count;
        return S_OK;
    }
    CAutoLock batch(&m_csBatch);
    for (LONG i = 0; i < count; ++i) {
        Handle(Entry{Kind::Sample, samples[i]});
        ++*processed;
    }
    // Starting from an empty batch of size 4, 6 samples make Handle send 4 and this call send the
    // other 2; exact batching holds the 2 back.
    if (!m_bBatchExact) {
        SendBatch();
    }
    return LastResult();
}

void COutputQueue::SendAnyway() {
    if (m_bQueue) {
        Post(Entry{Kind::SendAnyway});
        return;
    }
    CAutoLock batch(&m_csBatch);
    SendBatch();
}

void COutputQueue::EOS() {
    if (m_bQueue) {
        Post(Entry{Kind::EndOfStream});
        return;
    }
    CAutoLock batch(&m_csBatch);
    Handle(Entry{Kind::EndOfStream});
}

void COutputQueue::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    if (m_bQueue) {
        Post(Entry{Kind::NewSegment, nullptr, start, stop, rate});
        return;
    }
    CAutoLock batch(&m_csBatch);
    Handle(Entry{Kind::NewSegment, nullptr, start, stop, rate});
}

// Does not take m_csBatch: a blocked delivery holds it until the downstream pin is told to flush,
// so waiting for it here would deadlock.
void COutputQueue::BeginFlush() {
    std::deque<Entry> dropped;
    {
        CAutoLock lock(this);
        m_bFlushing = TRUE;
        // Swapped out under the lock and released outside it, because the last Release of a sample
        // runs its allocator's code.
        dropped.swap(m_list);
        // A flush clears a kept failure; until it ends, samples are refused with S_FALSE.
        m_hr = S_FALSE;
    }
    for (Entry& entry : dropped) {
        if (entry.sample) {
            entry.sample->Release();
        }
    }
    // Downstream lets go of a blocked delivery.
    m_pPin->BeginFlush();
}

void COutputQueue::EndFlush() {
    if (m_bQueue) {
        // Must come before Post; in the other order it could erase the worker's signal and the
        // wait would not end.
        ResetEvent(m_evFlushComplete);
        Post(Entry{Kind::FlushDone});
        WaitForSingleObject(m_evFlushComplete, INFINITE);
    } else {
        CAutoLock batch(&m_csBatch);
        DropBatch();
    }
    {
        CAutoLock lock(this);
        // Cleared only after the batch has been dropped, so that no sample gathered before the
        // flush is delivered after it.
        m_bFlushing = FALSE;
        m_hr = S_OK;
    }
    m_pPin->EndFlush();
}

void COutputQueue::Reset() {
    CAutoLock lock(this);
    // Lifts a kept result so that samples are accepted again; the list, the batch and a running
    // flush stay as they are.
    m_hr = S_OK;
}

BOOL COutputQueue::IsIdle() {
    CAutoLock lock(this);
    // With exact batches a part batch counts as idle, since it waits for more samples and not for
    // the worker.
    return m_list.empty() && !m_bSending && (m_bBatchExact || m_batch.empty());
}
