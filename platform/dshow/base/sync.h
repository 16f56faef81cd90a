#pragma once
// Locks, events and the worker thread of the filter base classes, on the Win32 layer (so every wait goes
// through the clock).

#include "platform/dshow/base/unknown.h"

class CCritSec {
  public:
    CCritSec() { InitializeCriticalSection(&m_section); }
    ~CCritSec() { DeleteCriticalSection(&m_section); }
    CCritSec(const CCritSec&) = delete;
    CCritSec& operator=(const CCritSec&) = delete;

    void Lock() { EnterCriticalSection(&m_section); }
    void Unlock() { LeaveCriticalSection(&m_section); }
    BOOL TryLock() { return TryEnterCriticalSection(&m_section); }

  private:
    CRITICAL_SECTION m_section;
};

class CAutoLock {
  public:
    explicit CAutoLock(CCritSec* lock) : m_pLock(lock) { m_pLock->Lock(); }
    ~CAutoLock() { m_pLock->Unlock(); }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

  private:
    CCritSec* m_pLock;
};

// Leaves a held lock for a scope and takes it again at the end.
class CAutoUnlock {
  public:
    explicit CAutoUnlock(CCritSec* lock) : m_pLock(lock) { m_pLock->Unlock(); }
    ~CAutoUnlock() { m_pLock->Lock(); }
    CAutoUnlock(const CAutoUnlock&) = delete;
    CAutoUnlock& operator=(const CAutoUnlock&) = delete;

  private:
    CCritSec* m_pLock;
};

class CAMEvent {
  public:
    explicit CAMEvent(BOOL manualReset = FALSE, HRESULT* phr = nullptr);
    ~CAMEvent();
    CAMEvent(const CAMEvent&) = delete;
    CAMEvent& operator=(const CAMEvent&) = delete;

    operator HANDLE() const { return m_hEvent; }
    void Set() { SetEvent(m_hEvent); }
    void Reset() { ResetEvent(m_hEvent); }
    BOOL Wait(DWORD timeout = INFINITE) { return WaitForSingleObject(m_hEvent, timeout) == WAIT_OBJECT_0; }
    BOOL Check() { return Wait(0); }

  private:
    HANDLE m_hEvent;
};

// A worker thread that takes requests one at a time: CallWorker sends one and waits for its Reply.
class CAMThread {
  public:
    explicit CAMThread(HRESULT* phr = nullptr);
    virtual ~CAMThread();
    CAMThread(const CAMThread&) = delete;
    CAMThread& operator=(const CAMThread&) = delete;

    BOOL Create();
    // Sends a request and waits for the worker's reply.
    DWORD CallWorker(DWORD param);
    // Waits for the thread to end.
    void Close();
    BOOL ThreadExists() const { return m_hThread != nullptr; }

    // On the worker: wait for a request, peek at one, answer it.
    DWORD GetRequest();
    BOOL CheckRequest(DWORD* param);
    void Reply(DWORD value);
    HANDLE GetRequestHandle() const { return m_EventSend; }
    DWORD GetRequestParam() const { return m_dwParam; }

    CCritSec m_AccessLock;  // serialises CallWorker
    CCritSec m_WorkerLock;  // held by the worker while it works

  protected:
    virtual DWORD ThreadProc() = 0;

  private:
    static DWORD InitialThreadProc(LPVOID param);

    CAMEvent m_EventSend;
    CAMEvent m_EventComplete;
    DWORD m_dwParam = 0;
    DWORD m_dwReturnVal = 0;
    HANDLE m_hThread = nullptr;
};
