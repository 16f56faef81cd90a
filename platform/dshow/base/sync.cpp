/*
 * Implements the event wrapper and the request handshake of the worker thread. CallWorker stores a
 * parameter and sets the send event; the worker reads it with GetRequest or CheckRequest and
 * answers with Reply, which wakes the caller. Create has to come before any request, and
 * ThreadProc has to return before Close can finish.
 */
#include "platform/dshow/base/sync.h"

CAMEvent::CAMEvent(BOOL manualReset, HRESULT* phr)
    : m_hEvent(CreateEventA(nullptr, manualReset, FALSE, nullptr)) {
    if (!m_hEvent && phr && SUCCEEDED(*phr)) {
        *phr = E_OUTOFMEMORY;
    }
}

CAMEvent::~CAMEvent() {
    if (m_hEvent) {
        CloseHandle(m_hEvent);
    }
}

// The send event is manual-reset, so a request stays visible until Reply clears it; the completion
// event resets itself after waking one caller.
CAMThread::CAMThread(HRESULT* phr) : m_EventSend(TRUE, phr), m_EventComplete(FALSE, phr) {}

CAMThread::~CAMThread() {
    Close();
}

DWORD CAMThread::InitialThreadProc(LPVOID param) {
    auto* self = static_cast<CAMThread*>(param);
    return self->ThreadProc();
}

BOOL CAMThread::Create() {
    CAutoLock lock(&m_AccessLock);
    if (ThreadExists()) {
        return FALSE;
    }
    m_hThread = CreateThread(nullptr, 0, &CAMThread::InitialThreadProc, this, 0, nullptr);
    return m_hThread != nullptr;
}

DWORD CAMThread::CallWorker(DWORD param) {
    CAutoLock lock(&m_AccessLock);
    if (!ThreadExists()) {
        return static_cast<DWORD>(E_FAIL);
    }
    m_dwParam = param;
    m_EventSend.Set();
    m_EventComplete.Wait();
    return m_dwReturnVal;
}

void CAMThread::Close() {
    HANDLE thread = nullptr;
    {
        CAutoLock lock(&m_AccessLock);
        thread = m_hThread;
        m_hThread = nullptr;
    }
    // Waiting outside the lock lets a late CallWorker fail at once with E_FAIL instead of
    // blocking.
    if (thread) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
}

DWORD CAMThread::GetRequest() {
    m_EventSend.Wait();
    return m_dwParam;
}

BOOL CAMThread::CheckRequest(DWORD* param) {
    if (!m_EventSend.Check()) {
        return FALSE;
    }
    if (param) {
        *param = m_dwParam;
    }
    return TRUE;
}

void CAMThread::Reply(DWORD value) {
    m_dwReturnVal = value;
    // The request is answered: reset before waking the caller so that it cannot see it twice.
    m_EventSend.Reset();
    m_EventComplete.Set();
}
