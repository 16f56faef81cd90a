/*
 * Implements a sample that is reused: holders fill in data, times and a type, and the last Release
 * resets it and returns it to its allocator. m_dwFlags decides which stored values count, so the
 * getters for times and type test it before they read the fields, and the setters change field and
 * flag together. GetProperties and SetProperties move much of the same state as one block. Only
 * the reference count is atomic; the other fields have no lock.
 */
#include "platform/dshow/base/media_sample.h"

#include <algorithm>
#include <cstring>

#include "platform/dshow/base/allocator.h"

CMediaSample::CMediaSample(LPCTSTR, CBaseAllocator* allocator, HRESULT*, BYTE* buffer, LONG length)
    : m_pBuffer(buffer), m_cbBuffer(length), m_pAllocator(allocator) {}

CMediaSample::~CMediaSample() {
    if (m_pMediaType) {
        DeleteMediaType(m_pMediaType);
    }
}

HRESULT CMediaSample::QueryInterface(REFIID iid, void** object) {
    if (!object) {
        return E_POINTER;
    }
    if (iid == IID_IUnknown || iid == IID_IMediaSample || iid == IID_IMediaSample2) {
        return GetInterface(static_cast<IMediaSample2*>(this), object);
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CMediaSample::AddRef() {
    return static_cast<ULONG>(++m_cRef);
}

ULONG CMediaSample::Release() {
    // The count is kept in a local because the sample belongs to the allocator again after
    // ReleaseBuffer and must not be read here any more.
    const LONG left = --m_cRef;
    if (left == 0) {
        // The attached type is freed so that the next user does not inherit a format change.
        // Clearing the flags also invalidates the times, whose fields keep their old values.
        if (m_dwFlags & Sample_TypeChanged) {
            SetMediaType(nullptr);
        }
        m_dwFlags = 0;
        m_dwTypeSpecificFlags = 0;
        m_dwStreamId = 0;
        m_pAllocator->ReleaseBuffer(this);
    }
    return static_cast<ULONG>(left);
}

HRESULT CMediaSample::SetPointer(BYTE* buffer, LONG length) {
    if (length < 0) {
        return VFW_E_BUFFER_OVERFLOW;
    }
    m_pBuffer = buffer;
    m_cbBuffer = length;
    m_lActual = length;
    return S_OK;
}

HRESULT CMediaSample::GetPointer(BYTE** buffer) {
    if (!buffer) {
        return E_POINTER;
    }
    *buffer = m_pBuffer;
    return S_OK;
}

HRESULT CMediaSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
    if (!(m_dwFlags & Sample_TimeValid)) {
        return VFW_E_SAMPLE_TIME_NOT_SET;
    }
    if (!start || !end) {
        return E_POINTER;
    }
    *start = m_Start;
    // Without a stop time the end is reported as start + 1: a start of 500 gives 500 to 501 and
    // the success code VFW_S_NO_STOP_TIME.
    if (!(m_dwFlags & Sample_StopValid)) {
        *end = m_Start + 1;
        return VFW_S_NO_STOP_TIME;
    }
    *end = m_End;
    return S_OK;
}

HRESULT CMediaSample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
    if (!start) {
        m_dwFlags &= ~(Sample_TimeValid | Sample_StopValid);
        return S_OK;
    }
    m_Start = *start;
    m_dwFlags |= Sample_TimeValid;
    if (end) {
        m_End = *end;
        m_dwFlags |= Sample_StopValid;
    } else {
        m_dwFlags &= ~Sample_StopValid;
    }
    return S_OK;
}

HRESULT CMediaSample::SetActualDataLength(LONG length) {
    if (length < 0 || length > m_cbBuffer) {
        return VFW_E_BUFFER_OVERFLOW;
    }
    m_lActual = length;
    return S_OK;
}

// The caller receives its own copy and frees it with DeleteMediaType. S_FALSE with a null type
// means that no type is attached.
HRESULT CMediaSample::GetMediaType(AM_MEDIA_TYPE** type) {
    if (!type) {
        return E_POINTER;
    }
    *type = nullptr;
    if (!(m_dwFlags & Sample_TypeChanged)) {
        return S_FALSE;
    }
    *type = CreateMediaType(m_pMediaType);
    return *type ? S_OK : E_OUTOFMEMORY;
}

HRESULT CMediaSample::SetMediaType(AM_MEDIA_TYPE* type) {
    if (m_pMediaType) {
        DeleteMediaType(m_pMediaType);
        m_pMediaType = nullptr;
    }
    if (!type) {
        m_dwFlags &= ~Sample_TypeChanged;
        return S_OK;
    }
    m_pMediaType = CreateMediaType(type);
    if (!m_pMediaType) {
        // The old type is already gone at this point, so the flag must go too, or GetMediaType
        // would try to copy a null type.
        m_dwFlags &= ~Sample_TypeChanged;
        return E_OUTOFMEMORY;
    }
    m_dwFlags |= Sample_TypeChanged;
    return S_OK;
}

HRESULT CMediaSample::GetMediaTime(LONGLONG* start, LONGLONG* end) {
    if (!(m_dwFlags & Sample_MediaTimeValid)) {
        return VFW_E_MEDIA_TIME_NOT_SET;
    }
    *start = m_MediaStart;
    *end = m_MediaStart + m_MediaEnd;
    return S_OK;
}

HRESULT CMediaSample::SetMediaTime(LONGLONG* start, LONGLONG* end) {
    if (!start) {
        m_dwFlags &= ~Sample_MediaTimeValid;
        return S_OK;
    }
    if (!end) {
        return E_POINTER;
    }
    m_MediaStart = *start;
    // The end is kept as a 32-bit distance from the start: 1000 to 1500 stores 500, and
    // GetMediaTime adds it back.
    m_MediaEnd = static_cast<LONG>(*end - *start);
    m_dwFlags |= Sample_MediaTimeValid;
    return S_OK;
}

HRESULT CMediaSample::GetProperties(DWORD size, BYTE* properties) {
    if (!properties) {
        return E_POINTER;
    }
    AM_SAMPLE2_PROPERTIES p{};
    p.cbData = std::min<DWORD>(size, sizeof(p));
    p.dwTypeSpecificFlags = m_dwTypeSpecificFlags;
    // The structure has no fields for the media time, so its flag is withheld here, and
    // SetProperties keeps the sample's own bit.
    p.dwSampleFlags = m_dwFlags & ~Sample_MediaTimeValid;
    p.lActual = m_lActual;
    p.tStart = m_Start;
    p.tStop = m_End;
    p.dwStreamId = m_dwStreamId;
    // This is the sample's own pointer, not a copy, so it is good only while the sample keeps that
    // type.
    p.pMediaType = (m_dwFlags & Sample_TypeChanged) ? m_pMediaType : nullptr;
    p.pbBuffer = m_pBuffer;
    p.cbBuffer = m_cbBuffer;
    std::memcpy(properties, &p, p.cbData);
    return S_OK;
}

HRESULT CMediaSample::SetProperties(DWORD size, const BYTE* properties) {
    if (!properties) {
        return E_POINTER;
    }
    if (size < offsetof(AM_SAMPLE2_PROPERTIES, tStart)) {
        return E_INVALIDARG;
    }
    AM_SAMPLE2_PROPERTIES p{};
    std::memcpy(&p, properties, std::min<size_t>(size, sizeof(p)));
    if (p.lActual < 0 || p.lActual > m_cbBuffer) {
        return VFW_E_BUFFER_OVERFLOW;
    }
    // A field after lActual is taken only if both size and cbData reach its end, tested as the
    // offset of the field that follows it.
    const size_t known = std::min<size_t>({size, sizeof(p), p.cbData});
    m_dwTypeSpecificFlags = p.dwTypeSpecificFlags;
    m_lActual = p.lActual;
    if (known >= offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId)) {
        m_dwFlags = (m_dwFlags & Sample_MediaTimeValid) | (p.dwSampleFlags & ~Sample_MediaTimeValid);
        m_Start = p.tStart;
        m_End = p.tStop;
    }
    if (known >= offsetof(AM_SAMPLE2_PROPERTIES, pMediaType)) {
        m_dwStreamId = p.dwStreamId;
    }
    if (known >= offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer) && (p.dwSampleFlags & AM_SAMPLE_TYPECHANGED)) {
        // SetMediaType sets the flag again once its copy has succeeded.
        m_dwFlags &= ~Sample_TypeChanged;
        return SetMediaType(p.pMediaType);
    }
    return S_OK;
}
