/*
 * Hands out a fixed set of reusable media samples and takes them back. The expected order is
 * SetProperties, Commit, any number of GetBuffer and ReleaseBuffer calls, then Decommit. The base
 * class keeps the free list, the commit flags and the waiter count under one lock, while
 * CMemAllocator builds the samples over a single aligned block. A decommit with samples still out
 * is finished by the ReleaseBuffer that brings the last one back.
 */
#include "platform/dshow/base/allocator.h"

#include <new>

// Walks the links rather than the samples, so removing the head needs no case of its own. A sample
// that is not in the list leaves it unchanged.
void CSampleList::Remove(CMediaSample* sample) {
    for (CMediaSample** link = &m_head; *link; link = &(*link)->m_pNext) {
        if (*link == sample) {
            *link = sample->m_pNext;
            sample->m_pNext = nullptr;
            --m_count;
            return;
        }
    }
}

CBaseAllocator::CBaseAllocator(LPCTSTR name, LPUNKNOWN outer, HRESULT* phr, BOOL useEvent)
    : CUnknown(name, outer) {
    if (useEvent) {
        // Starts at zero, so the first wait blocks until a sample returns or a decommit releases
        // it. Without the semaphore GetBuffer never waits and answers VFW_E_TIMEOUT when the list
        // is empty.
        m_hSem = CreateSemaphoreA(nullptr, 0, 0x7FFFFFFF, nullptr);
        if (!m_hSem && phr) {
            *phr = E_OUTOFMEMORY;
        }
    }
}

CBaseAllocator::~CBaseAllocator() {
    if (m_hSem) {
        CloseHandle(m_hSem);
    }
}

HRESULT CBaseAllocator::NonDelegatingQueryInterface(REFIID iid, void** object) {
    if (iid == IID_IMemAllocator) {
        return GetInterface(static_cast<IMemAllocator*>(this), object);
    }
    return CUnknown::NonDelegatingQueryInterface(iid, object);
}

HRESULT CBaseAllocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
    if (!request || !actual) {
        return E_POINTER;
    }
    CAutoLock lock(this);
    if (m_bCommitted) {
        return VFW_E_ALREADY_COMMITTED;
    }
    // Being decommitted is not enough: samples may still be out after Decommit. With 4 allocated
    // and 3 free the change is refused, as the fourth still uses the old block.
    if (m_lAllocated != m_lFree.GetCount()) {
        return VFW_E_BUFFERS_OUTSTANDING;
    }
    if (request->cBuffers < 0 || request->cbBuffer < 0 || request->cbPrefix < 0) {
        return E_INVALIDARG;
    }
    *actual = *request;
    m_lSize = request->cbBuffer;
    m_lCount = request->cBuffers;
    m_lAlignment = request->cbAlign;
    m_lPrefix = request->cbPrefix;
    // Tells CMemAllocator::Alloc that its kept block no longer matches and must be rebuilt.
    m_bChanged = TRUE;
    return S_OK;
}

HRESULT CBaseAllocator::GetProperties(ALLOCATOR_PROPERTIES* props) {
    if (!props) {
        return E_POINTER;
    }
    CAutoLock lock(this);
    props->cbBuffer = m_lSize;
    props->cBuffers = m_lCount;
    props->cbAlign = m_lAlignment;
    props->cbPrefix = m_lPrefix;
    return S_OK;
}

HRESULT CBaseAllocator::Commit() {
    {
        CAutoLock lock(this);
        if (m_bCommitted) {
            return S_OK;
        }
        // A decommit still waiting for samples is cancelled: the memory is in use again.
        if (m_bDecommitInProgress) {
            // Alloc is skipped here because samples are still out and rebuilding would pull the
            // memory from under them.
            m_bDecommitInProgress = FALSE;
        } else if (const HRESULT hr = Alloc(); FAILED(hr)) {
            return hr;
        }
        m_bCommitted = TRUE;
    }
    // A committed allocator keeps itself alive until it is decommitted.
    AddRef();
    return S_OK;
}

HRESULT CBaseAllocator::Decommit() {
    {
        CAutoLock lock(this);
        if (!m_bCommitted) {
            return S_OK;
        }
        m_bCommitted = FALSE;
        if (m_lFree.GetCount() < m_lAllocated) {
            m_bDecommitInProgress = TRUE;  // the last sample to come back frees
        } else {
            Free();
        }
        // Waiting GetBuffer calls wake and find the allocator decommitted.
        if (m_lWaiting && m_hSem) {
            ReleaseSemaphore(m_hSem, m_lWaiting, nullptr);
            m_lWaiting = 0;
        }
    }
    // Outside the locked block because this may drop the last reference, and the lock is part of
    // the object that would be destroyed.
    Release();
    return S_OK;
}

// Only checks that usable properties were set; a derived Alloc calls this first and then creates
// the samples.
HRESULT CBaseAllocator::Alloc() {
    if (m_lCount <= 0 || m_lSize <= 0 || m_lAlignment <= 0) {
        return VFW_E_SIZENOTSET;
    }
    return S_OK;
}

HRESULT CBaseAllocator::GetBuffer(IMediaSample** out, REFERENCE_TIME* start, REFERENCE_TIME* end,
                                  DWORD flags) {
    if (!out) {
        return E_POINTER;
    }
    *out = nullptr;
    CMediaSample* sample = nullptr;
    // Waking does not promise a sample, so the list and the commit state are checked again each
    // time round. With three waiters and one returned sample, all three wake, one takes it and the
    // other two count themselves again.
    for (;;) {
        {
            CAutoLock lock(this);
            if (!m_bCommitted) {
                return VFW_E_NOT_COMMITTED;
            }
            sample = m_lFree.RemoveHead();
            if (sample) {
                break;
            }
            if ((flags & AM_GBF_NOWAIT) || !m_hSem) {
                return VFW_E_TIMEOUT;
            }
            // Counted under the lock, before waiting. If a sample comes back between the unlock
            // and the wait, the semaphore already holds the release and the wait returns at once.
            ++m_lWaiting;
        }
        WaitForSingleObject(m_hSem, INFINITE);
    }
    // The sample keeps the allocator alive until it comes back.
    AddRef();
    // The sample comes off the free list with no users, so the count is set rather than raised.
    // The length goes back to full capacity, as the last user may have shortened it.
    sample->m_cRef = 1;
    sample->SetTime(start, end);
    sample->m_lActual = sample->m_cbBuffer;
    *out = sample;
    return S_OK;
}

// The sample must be a CMediaSample of this allocator; the cast does not check. It goes to the
// head of the list, so the latest one back is the next handed out.
HRESULT CBaseAllocator::ReleaseBuffer(IMediaSample* returned) {
    if (!returned) {
        return E_POINTER;
    }
    {
        CAutoLock lock(this);
        m_lFree.Add(static_cast<CMediaSample*>(returned));
        // After the Add, so that a woken caller can find the sample.
        NotifySample();
        if (m_bDecommitInProgress && m_lFree.GetCount() == m_lAllocated) {
            Free();
            m_bDecommitInProgress = FALSE;
        }
    }
    // Gives back the reference GetBuffer took, after the lock is let go because it may destroy the
    // allocator.
    Release();
    return S_OK;
}

void CBaseAllocator::NotifySample() {
    if (m_lWaiting && m_hSem) {
        ReleaseSemaphore(m_hSem, m_lWaiting, nullptr);
        m_lWaiting = 0;
    }
}

LONG CBaseAllocator::OutstandingSamples() {
    CAutoLock lock(this);
    return m_lAllocated - m_lFree.GetCount();
}

CMemAllocator::CMemAllocator(LPCTSTR name, LPUNKNOWN outer, HRESULT* phr)
    : CBaseAllocator(name, outer, phr, TRUE) {}

CMemAllocator::~CMemAllocator() {
    // ReallyFree must follow because Free keeps the block. It is done here since the base
    // destructor can no longer reach this class's members.
    Decommit();
    ReallyFree();
}

CUnknown* CMemAllocator::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    return new (std::nothrow) CMemAllocator(L"CMemAllocator", outer, phr);
}

HRESULT CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
    if (!request || !actual) {
        return E_POINTER;
    }
    // The alignment is a power of two; the size with its prefix is rounded up to it.
    const LONG align = request->cbAlign;
    // A power of two shares no bit with the number below it: 16 & 15 is 0, while 24 & 23 is 16 and
    // is refused.
    if (align <= 0 || (align & (align - 1)) != 0) {
        return VFW_E_BADALIGN;
    }
    // Summed in 64 bits so the test itself cannot overflow; the LONG arithmetic below relies on
    // it.
    if (request->cbBuffer < 0 || request->cbPrefix < 0 || request->cBuffers < 0 ||
        LONGLONG{request->cbBuffer} + request->cbPrefix + align > 0x7FFFFFFF) {
        return E_INVALIDARG;
    }
    ALLOCATOR_PROPERTIES adjusted = *request;
    const LONG whole = request->cbBuffer + request->cbPrefix;
    if (const LONG rest = whole % align) {
        // Padding goes to the buffer, not the prefix. Buffer 1000, prefix 10, align 16: 1010
        // leaves 2, so the buffer grows by 14 to 1014 and the stride is 1024. The caller sees 1014
        // in `actual`.
        adjusted.cbBuffer += align - rest;
    }
    return CBaseAllocator::SetProperties(&adjusted, actual);
}

HRESULT CMemAllocator::Alloc() {
    // Commit already holds this lock, so it has to be re-entrant.
    CAutoLock lock(this);
    if (const HRESULT hr = CBaseAllocator::Alloc(); FAILED(hr)) {
        return hr;
    }
    if (m_pBuffer && !m_bChanged) {
        return S_OK;  // the kept block still fits
    }
    ReallyFree();
    const size_t stride = static_cast<size_t>(m_lSize) + static_cast<size_t>(m_lPrefix);
    if (stride * static_cast<size_t>(m_lCount) > 0x7FFFFFFF) {
        return E_OUTOFMEMORY;
    }
    // Kept apart from m_lAlignment, which SetProperties may change while the old block lives; the
    // delete must be given the alignment the block was allocated with.
    m_bufferAlignment = static_cast<size_t>(m_lAlignment);
    m_pBuffer = static_cast<BYTE*>(::operator new (stride* static_cast<size_t>(m_lCount),
                                                   std::align_val_t{m_bufferAlignment}, std::nothrow));
    if (!m_pBuffer) {
        return E_OUTOFMEMORY;
    }
    for (LONG i = 0; i < m_lCount; ++i) {
        // The pointer skips the prefix, which lies just before the data. With stride 1024 and
        // prefix 10, sample 2 has its data at 2058.
        BYTE* data = m_pBuffer + static_cast<size_t>(i) * stride + static_cast<size_t>(m_lPrefix);
        auto* sample =
            new (std::nothrow) CMediaSample(L"Default memory media sample", this, nullptr, data, m_lSize);
        if (!sample) {
            // Deletes the samples made so far along with the block, so a later commit starts
            // afresh.
            ReallyFree();
            return E_OUTOFMEMORY;
        }
        m_lFree.Add(sample);
        ++m_lAllocated;
    }
    m_bChanged = FALSE;
    return S_OK;
}

void CMemAllocator::Free() {
    // The block is kept for the next commit.
}

// Deletes just the samples in the free list, so it must run when none are out. The samples go
// before the block they point into.
void CMemAllocator::ReallyFree() {
    while (CMediaSample* sample = m_lFree.RemoveHead()) {
        delete sample;
    }
    m_lAllocated = 0;
    if (m_pBuffer) {
        ::operator delete (m_pBuffer, std::align_val_t{m_bufferAlignment});
        m_pBuffer = nullptr;
    }
}
