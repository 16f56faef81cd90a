/*
 * Wraps Win32 mutexes, events and critical sections behind one Lock/Unlock pair, so that
 * CSingleLock can hold whichever it is given for the length of a scope. Mutex and event keep a
 * kernel handle in m_hObject and share the base's wait and CloseHandle; the critical section
 * leaves that handle null and overrides both calls. The object must outlive a CSingleLock that
 * points to it.
 */
#pragma once
// Synchronisation objects of the application framework over the Win32 core's.

#include "platform/ui/afxwin.h"

class CSyncObject : public CObject {
  public:
    ~CSyncObject() override {
        if (m_hObject) {
            CloseHandle(m_hObject);
        }
    }
    // A copy would close the same handle a second time.
    CSyncObject(const CSyncObject&) = delete;
    CSyncObject& operator=(const CSyncObject&) = delete;
    virtual BOOL Lock(DWORD timeout = INFINITE) {
        return WaitForSingleObject(m_hObject, timeout) == WAIT_OBJECT_0;
    }
    virtual BOOL Unlock() = 0;
    HANDLE m_hObject = nullptr;

  protected:
    CSyncObject() = default;
};

class CMutex : public CSyncObject {
  public:
    explicit CMutex(BOOL initiallyOwn = FALSE, const char* name = nullptr) {
        m_hObject = CreateMutexA(nullptr, initiallyOwn, name);
    }
    BOOL Unlock() override { return ReleaseMutex(m_hObject); }
};

class CEvent : public CSyncObject {
  public:
    explicit CEvent(BOOL initiallyOwn = FALSE, BOOL manualReset = FALSE, const char* name = nullptr) {
        // CreateEventA takes manual reset before the initial state, the reverse of this
        // constructor's order.
        m_hObject = CreateEventA(nullptr, manualReset, initiallyOwn, name);
    }
    BOOL SetEvent() { return ::SetEvent(m_hObject); }
    BOOL ResetEvent() { return ::ResetEvent(m_hObject); }
    // An event has no owner to give it back, and a successful wait has already reset an auto-reset
    // one.
    BOOL Unlock() override { return TRUE; }
};

class CCriticalSection : public CSyncObject {
  public:
    CCriticalSection() { InitializeCriticalSection(&section_); }
    ~CCriticalSection() override { DeleteCriticalSection(&section_); }
    // The timeout is ignored: the call blocks until the section is free.
    BOOL Lock(DWORD = INFINITE) override {
        EnterCriticalSection(&section_);
        return TRUE;
    }
    BOOL Unlock() override {
        LeaveCriticalSection(&section_);
        return TRUE;
    }

  private:
    CRITICAL_SECTION section_{};
};

// Holds an object while it lives (when locked), as the framework's scoped lock does.
class CSingleLock {
  public:
    explicit CSingleLock(CSyncObject* object, BOOL initialLock = FALSE) : object_(object) {
        if (initialLock) {
            Lock();
        }
    }
    ~CSingleLock() { Unlock(); }
    CSingleLock(const CSingleLock&) = delete;
    CSingleLock& operator=(const CSingleLock&) = delete;
    BOOL Lock(DWORD timeout = INFINITE) {
        // A lock already held is not taken again, so one Unlock balances repeated Lock calls.
        if (!locked_ && object_) {
            locked_ = object_->Lock(timeout);
        }
        return locked_;
    }
    BOOL Unlock() {
        if (locked_) {
            // Stays marked as held when the object refuses to unlock.
            locked_ = !object_->Unlock();
        }
        return !locked_;
    }
    BOOL IsLocked() const { return locked_; }

  private:
    CSyncObject* object_;
    BOOL locked_ = FALSE;
};
