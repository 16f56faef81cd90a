/*
 * Implements a push source: the filter keeps a list of stream pins, and each connected pin runs a
 * worker thread driven by commands. Active creates the thread, then sends CMD_INIT and CMD_PAUSE,
 * the latter setting it to work; Inactive sends CMD_STOP and CMD_EXIT and joins it. ThreadProc
 * takes the commands, and DoBufferProcessingLoop gets a buffer, has it filled and delivers it
 * until a command, the end of the stream or an error ends the loop. The pin list is shared under
 * the filter's state lock.
 */
#include "platform/dshow/base/source.h"

#include <algorithm>
#include <cwchar>

CSource::CSource(LPCTSTR name, LPUNKNOWN outer, CLSID clsid, HRESULT* phr)
    : CBaseFilter(name, outer, &m_cStateLock, clsid, phr) {}

CSource::~CSource() {
    // Pins remove themselves from the list as they go.
    while (!m_paStreams.empty()) {
        delete m_paStreams.back();
    }
}

int CSource::GetPinCount() {
    CAutoLock lock(&m_cStateLock);
    return static_cast<int>(m_paStreams.size());
}

CBasePin* CSource::GetPin(int n) {
    CAutoLock lock(&m_cStateLock);
    return n >= 0 && n < static_cast<int>(m_paStreams.size()) ? m_paStreams[static_cast<size_t>(n)] : nullptr;
}

HRESULT CSource::AddPin(CSourceStream* pin) {
    CAutoLock lock(&m_cStateLock);
    m_paStreams.push_back(pin);
    // A new version tells pin enumerators already handed out that their list is stale.
    IncrementPinVersion();
    return S_OK;
}

HRESULT CSource::RemovePin(CSourceStream* pin) {
    CAutoLock lock(&m_cStateLock);
    auto it = std::find(m_paStreams.begin(), m_paStreams.end(), pin);
    if (it == m_paStreams.end()) {
        return S_FALSE;
    }
    m_paStreams.erase(it);
    IncrementPinVersion();
    return S_OK;
}

HRESULT CSource::FindPin(LPCWSTR id, IPin** pin) {
    if (!id || !pin) {
        return E_POINTER;
    }
    // Source pins are also found by their position, as their identifier once was.
    wchar_t* end = nullptr;
    const long index = std::wcstol(id, &end, 10);
    // The whole string has to be a number: "2" gives GetPin(1), the second pin, while "2a" and "0"
    // go on to the base class.
    if (end && *end == L'\0' && end != id && index >= 1 && index <= GetPinCount()) {
        *pin = GetPin(static_cast<int>(index - 1));
        (*pin)->AddRef();
        return S_OK;
    }
    return CBaseFilter::FindPin(id, pin);
}

CSourceStream::CSourceStream(LPCTSTR objectName, HRESULT* phr, CSource* filter, LPCWSTR pinName)
    : CAMThread(phr),
      CBaseOutputPin(objectName, filter, filter->pStateLock(), phr, pinName),
      m_pFilter(filter) {
    // From here on the filter owns the pin and deletes it in its destructor, so the pin must come
    // from new.
    filter->AddPin(this);
}

CSourceStream::~CSourceStream() {
    m_pFilter->RemovePin(this);
}

HRESULT CSourceStream::QueryId(LPWSTR* id) {
    return CBasePin::QueryId(id);
}

HRESULT CSourceStream::CheckMediaType(const CMediaType* mt) {
    // Compares against the one-argument GetMediaType alone, so a pin that offers several types
    // must override this too or its other types are refused.
    CAutoLock lock(m_pFilter->pStateLock());
    CMediaType mine;
    if (FAILED(GetMediaType(&mine))) {
        return E_FAIL;
    }
    return mine == *mt ? S_OK : E_FAIL;
}

HRESULT CSourceStream::GetMediaType(int position, CMediaType* mt) {
    if (position < 0) {
        return E_INVALIDARG;
    }
    if (position > 0) {
        return VFW_S_NO_MORE_ITEMS;
    }
    return GetMediaType(mt);
}

HRESULT CSourceStream::Active() {
    CAutoLock lock(m_pFilter->pStateLock());
    if (m_pFilter->IsActive()) {
        return S_FALSE;
    }
    if (!IsConnected()) {
        return S_OK;
    }
    // The allocator must be committed before the worker exists, as the worker asks for buffers as
    // soon as it gets CMD_PAUSE.
    if (const HRESULT hr = CBaseOutputPin::Active(); FAILED(hr)) {
        return hr;
    }
    if (!Create()) {
        return E_FAIL;
    }
    if (const HRESULT hr = Init(); FAILED(hr)) {
        return hr;
    }
    return Pause();
}

HRESULT CSourceStream::Inactive() {
    if (!IsConnected()) {
        return S_OK;
    }
    // Decommit first: a thread waiting in GetDeliveryBuffer wakes with VFW_E_NOT_COMMITTED.
    const HRESULT hr = CBaseOutputPin::Inactive();
    if (ThreadExists()) {
        // Stop brings the worker back to ThreadProc's command loop and Exit makes it return;
        // without Exit, the wait in Close would not end.
        Stop();
        Exit();
        Close();
    }
    return hr;
}

BOOL CSourceStream::CheckRequest(Command* command) {
    DWORD value = 0;
    if (!CAMThread::CheckRequest(&value)) {
        return FALSE;
    }
    if (command) {
        *command = static_cast<Command>(value);
    }
    return TRUE;
}

DWORD CSourceStream::ThreadProc() {
    for (;;) {
        const DWORD command = GetRequest();
        if (command == CMD_EXIT) {
            Reply(S_OK);
            return 1;
        }
        if (command != CMD_INIT) {
            Reply(static_cast<DWORD>(E_UNEXPECTED));
            continue;
        }
        const HRESULT created = OnThreadCreate();
        Reply(static_cast<DWORD>(created));
        if (FAILED(created)) {
            OnThreadDestroy();
            return 1;
        }
        break;
    }
    for (;;) {
        // A stop or exit that ended DoBufferProcessingLoop was not answered there. Its event is
        // still set, so GetRequest returns the same command again and it gets its one reply here.
        const DWORD command = GetRequest();
        switch (command) {
            case CMD_EXIT:
                Reply(S_OK);
                OnThreadDestroy();
                return 0;
            case CMD_RUN:
            case CMD_PAUSE:
                Reply(S_OK);
                DoBufferProcessingLoop();
                break;
            case CMD_STOP:
                Reply(S_OK);
                break;
            default:
                Reply(static_cast<DWORD>(E_NOTIMPL));
                break;
        }
    }
}

HRESULT CSourceStream::DoBufferProcessingLoop() {
    OnThreadStartPlay();
    Command command = CMD_STOP;
    do {
        while (!CheckRequest(&command)) {
            IMediaSample* sample = nullptr;
            HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
            // The wait below leaves the request event set, so the CheckRequest of the next pass
            // still finds the command.
            if (FAILED(hr)) {
                // Decommitted for a stop: wait for the command instead of spinning.
                WaitForSingleObject(GetRequestHandle(), INFINITE);
                continue;
            }
            hr = FillBuffer(sample);
            if (hr == S_OK) {
                hr = Deliver(sample);
                sample->Release();
                if (hr != S_OK) {
                    return S_OK;  // downstream refused: wait for a command
                }
            } else if (hr == S_FALSE) {
                sample->Release();
                DeliverEndOfStream();
                return S_OK;
            } else {
                sample->Release();
                DeliverEndOfStream();
                m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
                return hr;
            }
        }
        // These commands leave the loop running, so they are answered here; otherwise the caller
        // would stay blocked in CallWorker.
        if (command == CMD_RUN || command == CMD_PAUSE) {
            Reply(S_OK);
        } else if (command != CMD_STOP && command != CMD_EXIT) {
            Reply(static_cast<DWORD>(E_UNEXPECTED));
        }
    } while (command != CMD_STOP && command != CMD_EXIT);
    return S_FALSE;
}
