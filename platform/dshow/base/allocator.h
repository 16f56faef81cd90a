#pragma once
// Allocators. CBaseAllocator keeps the free list, the commit state and the semaphore GetBuffer waits on; a
// derived class supplies Alloc and Free. Every sample handed out holds a reference on its allocator, so an
// allocator lives until its last sample is back. Decommit wakes every waiting GetBuffer, which then answers
// VFW_E_NOT_COMMITTED.

#include "platform/dshow/base/media_sample.h"
#include "platform/dshow/base/sync.h"

// The free samples, linked through the samples themselves.
class CSampleList {
  public:
    CMediaSample* Head() const { return m_head; }
    static CMediaSample* Next(CMediaSample* sample) { return sample->m_pNext; }
    int GetCount() const { return m_count; }
    void Add(CMediaSample* sample) {
        sample->m_pNext = m_head;
        m_head = sample;
        ++m_count;
    }
    CMediaSample* RemoveHead() {
        CMediaSample* sample = m_head;
        if (sample) {
            m_head = sample->m_pNext;
            sample->m_pNext = nullptr;
            --m_count;
        }
        return sample;
    }
    void Remove(CMediaSample* sample);

  private:
    CMediaSample* m_head = nullptr;
    int m_count = 0;
};

class CBaseAllocator : public CUnknown, public IMemAllocator, public CCritSec {
  public:
    CBaseAllocator(LPCTSTR name, LPUNKNOWN outer, HRESULT* phr, BOOL useEvent = TRUE);
    ~CBaseAllocator() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

    HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
    HRESULT GetProperties(ALLOCATOR_PROPERTIES* props) override;
    HRESULT Commit() override;
    HRESULT Decommit() override;
    HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end,
                      DWORD flags) override;
    HRESULT ReleaseBuffer(IMediaSample* sample) override;

    BOOL IsCommitted() const { return m_bCommitted; }
    // Samples handed out and not yet back.
    LONG OutstandingSamples();

  protected:
    virtual HRESULT Alloc();
    virtual void Free() = 0;
    // Wakes the waiters when a sample came back.
    void NotifySample();

    CSampleList m_lFree;
    HANDLE m_hSem = nullptr;
    LONG m_lWaiting = 0;
    LONG m_lCount = 0;
    LONG m_lAllocated = 0;
    LONG m_lSize = 0;
    LONG m_lAlignment = 0;
    LONG m_lPrefix = 0;
    BOOL m_bChanged = FALSE;
    BOOL m_bCommitted = FALSE;
    BOOL m_bDecommitInProgress = FALSE;
};

// Samples carved from one block of memory that is kept until the properties change or the allocator goes.
class CMemAllocator : public CBaseAllocator {
  public:
    CMemAllocator(LPCTSTR name, LPUNKNOWN outer, HRESULT* phr);
    ~CMemAllocator() override;

    static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);

    HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;

  protected:
    HRESULT Alloc() override;
    void Free() override;
    void ReallyFree();

    BYTE* m_pBuffer = nullptr;
    size_t m_bufferAlignment = 1;
};
