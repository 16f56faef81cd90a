/*
 * Pulls data from an IAsyncReader on a worker thread and hands each filled sample to Receive.
 * Connect obtains the reader and allocator, Active commits the allocator and starts the worker,
 * and Seek and Inactive interrupt it by decommitting and, in asynchronous mode, flushing the
 * reader. The worker runs one of two loops: Process reads a sample at a time, while ProcessAsync
 * keeps several requests queued. Positions are byte offsets multiplied by kUnitsPerSecond. The
 * control methods hold m_AccessLock while waiting for the worker's reply, so code run on the
 * worker, such as Receive, must not wait for that lock.
 */
#include "platform/dshow/base/pull_pin.h"

CPullPin::CPullPin() = default;

CPullPin::~CPullPin() {
    Disconnect();
}

HRESULT CPullPin::Connect(IUnknown* reader, IMemAllocator* preferred, BOOL sync) {
    CAutoLock lock(&m_AccessLock);
    if (m_pReader) {
        return VFW_E_ALREADY_CONNECTED;
    }
    if (!reader) {
        return E_POINTER;
    }
    // The reference gained here is held until Disconnect. Later failures call Disconnect with
    // m_AccessLock already held, so the lock must allow the same thread to enter twice.
    HRESULT hr = reader->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&m_pReader));
    if (FAILED(hr)) {
        m_pReader = nullptr;
        return hr;
    }
    ALLOCATOR_PROPERTIES props{};
    hr = DecideAllocator(preferred, &props);
    if (FAILED(hr)) {
        Disconnect();
        return hr;
    }
    LONGLONG total = 0;
    LONGLONG available = 0;
    hr = m_pReader->Length(&total, &available);
    if (FAILED(hr)) {
        Disconnect();
        return hr;
    }
    m_align = props.cbAlign > 0 ? props.cbAlign : 1;
    // The duration is a length in bytes, not a playing time: a source of 1000 bytes gives 1000 *
    // kUnitsPerSecond.
    m_tDuration = total * kUnitsPerSecond;
    m_tStart = 0;
    m_tStop = m_tDuration;
    m_stopSetBySeek = false;
    m_bSync = sync;
    return S_OK;
}

HRESULT CPullPin::Disconnect() {
    CAutoLock lock(&m_AccessLock);
    if (m_active) {
        Inactive();
    }
    if (m_pReader) {
        m_pReader->Release();
        m_pReader = nullptr;
    }
    if (m_pAlloc) {
        m_pAlloc->Release();
        m_pAlloc = nullptr;
    }
    return S_OK;
}

// The preferred allocator's properties are only a starting point. Missing values become 4 buffers
// of 65536 bytes with alignment 1; the reader then picks the allocator, and props receives what
// that one really uses.
HRESULT CPullPin::DecideAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props) {
    ALLOCATOR_PROPERTIES request{};
    if (preferred) {
        preferred->GetProperties(&request);
    }
    if (request.cBuffers <= 0) {
        request.cBuffers = 4;
    }
    if (request.cbBuffer <= 0) {
        request.cbBuffer = 64 * 1024;
    }
    if (request.cbAlign <= 0) {
        request.cbAlign = 1;
    }
    IMemAllocator* actual = nullptr;
    const HRESULT hr = m_pReader->RequestAllocator(preferred, &request, &actual);
    if (FAILED(hr)) {
        return hr;
    }
    m_pAlloc = actual;
    return m_pAlloc->GetProperties(props);
}

IMemAllocator* CPullPin::GetAllocator() {
    CAutoLock lock(&m_AccessLock);
    if (m_pAlloc) {
        // The caller gets a reference of its own to release, or null when there is no allocator.
        m_pAlloc->AddRef();
    }
    return m_pAlloc;
}

HRESULT CPullPin::Duration(REFERENCE_TIME* duration) {
    if (!duration) {
        return E_POINTER;
    }
    CAutoLock lock(&m_AccessLock);
    *duration = m_tDuration;
    return S_OK;
}

HRESULT CPullPin::Active() {
    CAutoLock lock(&m_AccessLock);
    if (!m_pReader || !m_pAlloc) {
        return VFW_E_NOT_CONNECTED;
    }
    if (m_active) {
        return S_OK;
    }
    // Must come before the worker starts, because its first GetBuffer would fail on an uncommitted
    // allocator.
    if (const HRESULT hr = m_pAlloc->Commit(); FAILED(hr)) {
        return hr;
    }
    if (!ThreadExists() && !Create()) {
        m_pAlloc->Decommit();
        return E_FAIL;
    }
    m_active = true;
    // The worker replies before it begins reading, so this returns without waiting for the stream.
    return static_cast<HRESULT>(CallWorker(TM_Start));
}

HRESULT CPullPin::Inactive() {
    CAutoLock lock(&m_AccessLock);
    if (!m_active) {
        return S_OK;
    }
    m_active = false;
    // Raised before Decommit and BeginFlush make the worker's calls fail; the worker asks
    // Stopping() before it reports such a failure through OnError.
    m_stopping = true;
    // Decommit first: a read waiting for a buffer that downstream holds wakes instead of hanging the stop.
    m_pAlloc->Decommit();
    if (!m_bSync) {
        m_pReader->BeginFlush();
    }
    CallWorker(TM_Exit);
    Close();
    // The flush stays open until the worker has answered, so a wait on queued reads cannot hold up
    // the exit.
    if (!m_bSync) {
        m_pReader->EndFlush();
    }
    m_stopping = false;
    return S_OK;
}

HRESULT CPullPin::Seek(REFERENCE_TIME start, REFERENCE_TIME stop) {
    CAutoLock lock(&m_AccessLock);
    const bool wasActive = m_active;
    if (wasActive) {
        m_stopping = true;
        m_pAlloc->Decommit();
        if (!m_bSync) {
            m_pReader->BeginFlush();  // queued reads come back at once
        }
        // The reply shows that the worker has left its read loop and is back in ThreadProc, so the
        // positions below can change without a race. The thread itself stays alive for the
        // restart.
        CallWorker(TM_Pause);
        if (!m_bSync) {
            m_pReader->EndFlush();
        }
        m_stopping = false;
    }
    m_tStart = start;
    m_tStop = stop;
    // A stop equal to the known duration still counts as the end of the data. With 1000 bytes
    // known, a stop at byte 1000 follows later growth, while a stop at byte 600 stays fixed.
    m_stopSetBySeek = stop != m_tDuration;
    if (wasActive) {
        if (const HRESULT hr = m_pAlloc->Commit(); FAILED(hr)) {
            return hr;
        }
        CallWorker(TM_Start);
    }
    return S_OK;
}

DWORD CPullPin::ThreadProc() {
    for (;;) {
        const DWORD request = GetRequest();
        switch (request) {
            case TM_Start:
                // Replying first frees the caller; after the read loop it would be held for the
                // whole stream.
                Reply(S_OK);
                if (m_bSync) {
                    Process();
                } else {
                    ProcessAsync();
                }
                break;
            // Nothing needs doing: reaching this request means the read loop has already ended.
            case TM_Pause:
                Reply(S_OK);
                break;
            case TM_Exit:
                Reply(S_OK);
                return 0;
            default:
                Reply(static_cast<DWORD>(E_NOTIMPL));
                break;
        }
    }
}

// Asks the reader for its length again once the stop is reached. If a source known as 1000 bytes
// now has 1500, duration and stop both move to 1500 and reading goes on; a failed query or an
// unchanged length ends the stream.
bool CPullPin::FollowGrowth() {
    if (m_stopSetBySeek) {
        return false;
    }
    LONGLONG total = 0;
    LONGLONG available = 0;
    if (FAILED(m_pReader->Length(&total, &available)) || total * kUnitsPerSecond <= m_tStop) {
        return false;
    }
    m_tDuration = total * kUnitsPerSecond;
    m_tStop = m_tDuration;
    return true;
}

void CPullPin::Process() {
    // Reads must start on an aligned byte, so a start at byte 1000 with alignment 512 begins at
    // 512 and delivers some data from before the requested start.
    REFERENCE_TIME current = AlignDown(m_tStart / kUnitsPerSecond, m_align) * kUnitsPerSecond;
    for (;;) {
        if (current >= m_tStop && !FollowGrowth()) {
            EndOfStream();
            return;
        }
        // Only looks for a request; ThreadProc picks it up and answers it after the return.
        if (CheckRequest(nullptr)) {
            return;
        }
        IMediaSample* sample = nullptr;
        HRESULT hr = m_pAlloc->GetBuffer(&sample, nullptr, nullptr, 0);
        if (FAILED(hr)) {
            if (!Stopping()) {
                OnError(hr);
            }
            return;
        }
        // The end is rounded up to keep the last read aligned: a stop at byte 1000 with alignment
        // 512 lets the read run to 1024.
        const LONGLONG stopByte = AlignUp(m_tStop / kUnitsPerSecond, m_align);
        const LONGLONG startByte = current / kUnitsPerSecond;
        const LONGLONG endByte = std::min<LONGLONG>(startByte + sample->GetSize(), stopByte);
        REFERENCE_TIME start = startByte * kUnitsPerSecond;
        REFERENCE_TIME end = endByte * kUnitsPerSecond;
        sample->SetTime(&start, &end);
        hr = m_pReader->SyncReadAligned(sample);
        if (FAILED(hr)) {
            sample->Release();
            if (!Stopping()) {
                OnError(hr);
            }
            return;
        }
        // The reader may have shortened the sample at the end of the data.
        REFERENCE_TIME readStart = start;
        REFERENCE_TIME readEnd = end;
        sample->GetTime(&readStart, &readEnd);
        // If the sample's times show no progress, the requested end is used, so the loop still
        // moves forward.
        current = readEnd > start ? readEnd : end;
        hr = Receive(sample);
        sample->Release();
        // A success code other than S_OK, such as S_FALSE, ends the loop quietly; only failures go
        // to OnError, and neither case sends EndOfStream.
        if (hr != S_OK) {
            if (FAILED(hr)) {
                OnError(hr);
            }
            return;
        }
    }
}

// Fills the reader's queue until buffers run out, the stop is reached or a request arrives; all
// three return true. False means a step failed, and any error to report has already been reported.
// Reads queued earlier stay outstanding either way, so the caller must deliver or collect them.
bool CPullPin::QueueReads(REFERENCE_TIME& current, int& queued, bool& atEnd) {
    atEnd = false;
    while (!CheckRequest(nullptr)) {
        if (current >= m_tStop && !FollowGrowth()) {
            atEnd = true;
            return true;
        }
        IMediaSample* sample = nullptr;
        // With reads queued, a missing buffer means delivering first: their buffers come back that way.
        HRESULT hr = m_pAlloc->GetBuffer(&sample, nullptr, nullptr, queued > 0 ? AM_GBF_NOWAIT : 0);
        if (hr == VFW_E_TIMEOUT && queued > 0) {
            return true;
        }
        if (FAILED(hr)) {
            if (!Stopping()) {
                OnError(hr);
            }
            return false;
        }
        const LONGLONG stopByte = AlignUp(m_tStop / kUnitsPerSecond, m_align);
        const LONGLONG startByte = current / kUnitsPerSecond;
        const LONGLONG endByte = std::min<LONGLONG>(startByte + sample->GetSize(), stopByte);
        REFERENCE_TIME start = startByte * kUnitsPerSecond;
        REFERENCE_TIME end = endByte * kUnitsPerSecond;
        sample->SetTime(&start, &end);
        hr = m_pReader->Request(sample, 0);
        if (FAILED(hr)) {
            sample->Release();
            if (!Stopping()) {
                OnError(hr);
            }
            return false;
        }
        ++queued;
        // Assumes the read will be filled completely; ProcessAsync corrects the position if the
        // last one comes back short.
        current = end;
    }
    return true;
}

// Takes back outstanding samples without delivering them, so their buffers return to the
// allocator. The wait's result is ignored because a failed read can still hand back its sample.
void CPullPin::CollectQueued(int& queued) {
    while (queued > 0) {
        IMediaSample* sample = nullptr;
        DWORD_PTR user = 0;
        m_pReader->WaitForNext(INFINITE, &sample, &user);
        if (!sample) {
            break;  // the reader holds nothing more
        }
        sample->Release();
        --queued;
    }
}

void CPullPin::ProcessAsync() {
    REFERENCE_TIME current = AlignDown(m_tStart / kUnitsPerSecond, m_align) * kUnitsPerSecond;
    int queued = 0;
    for (;;) {
        bool atEnd = false;
        if (!QueueReads(current, queued, atEnd) || CheckRequest(nullptr)) {
            CollectQueued(queued);
            return;
        }
        // The end of the stream is announced only when no read is outstanding, so it cannot
        // overtake data still queued.
        if (queued == 0) {
            if (atEnd) {
                EndOfStream();
            }
            return;
        }
        IMediaSample* sample = nullptr;
        DWORD_PTR user = 0;
        HRESULT hr = m_pReader->WaitForNext(INFINITE, &sample, &user);
        // Counted before the result is checked, since a failed read may also return its sample,
        // and CollectQueued must not wait for it again.
        if (sample) {
            --queued;
        }
        if (FAILED(hr) || !sample) {
            if (sample) {
                sample->Release();
            }
            CollectQueued(queued);
            if (!Stopping()) {
                OnError(FAILED(hr) ? hr : E_UNEXPECTED);
            }
            return;
        }
        if (queued == 0) {
            // The last read may have been cut at the end of the data: go on from where it ended.
            REFERENCE_TIME readStart = 0;
            REFERENCE_TIME readEnd = 0;
            // If the last request ran to byte 1024 but the data ended at 1000, the position drops
            // back to 1000. This is done only with the queue empty, as later reads would already
            // lie beyond it.
            if (SUCCEEDED(sample->GetTime(&readStart, &readEnd)) && readEnd < current) {
                current = readEnd;
            }
        }
        hr = Receive(sample);
        sample->Release();
        if (hr != S_OK) {
            // Whatever ended delivery, the remaining reads are collected before the loop is left,
            // so none is still queued when the worker takes its next request.
            CollectQueued(queued);
            if (FAILED(hr)) {
                OnError(hr);
            }
            return;
        }
    }
}
