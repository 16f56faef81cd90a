/*
 * Declares a reference-counted sample that keeps its state in plain fields governed by one flag
 * word. The one-line accessors test or change a single bit of m_dwFlags, while times and types go
 * through methods that keep bit and field in step. Three friend classes can reach the fields
 * directly and so bypass those methods.
 */
#pragma once
// CMediaSample: one buffer of an allocator with its times, flags and an optional media type. The buffer may
// be foreign memory (SetPointer); Release hands the sample back to its allocator and may be overridden.

#include "platform/dshow/base/media_type.h"

class CBaseAllocator;

class CMediaSample : public IMediaSample2 {
  public:
    CMediaSample(LPCTSTR name, CBaseAllocator* allocator, HRESULT* phr, BYTE* buffer = nullptr,
                 LONG length = 0);
    virtual ~CMediaSample();
    CMediaSample(const CMediaSample&) = delete;
    CMediaSample& operator=(const CMediaSample&) = delete;

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT SetPointer(BYTE* buffer, LONG length);

    HRESULT GetPointer(BYTE** buffer) override;
    LONG GetSize() override { return m_cbBuffer; }
    HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
    HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
    HRESULT IsSyncPoint() override { return (m_dwFlags & Sample_SyncPoint) ? S_OK : S_FALSE; }
    HRESULT SetSyncPoint(BOOL sync) override { return SetFlag(Sample_SyncPoint, sync); }
    HRESULT IsPreroll() override { return (m_dwFlags & Sample_Preroll) ? S_OK : S_FALSE; }
    HRESULT SetPreroll(BOOL preroll) override { return SetFlag(Sample_Preroll, preroll); }
    LONG GetActualDataLength() override { return m_lActual; }
    HRESULT SetActualDataLength(LONG length) override;
    HRESULT GetMediaType(AM_MEDIA_TYPE** type) override;
    HRESULT SetMediaType(AM_MEDIA_TYPE* type) override;
    HRESULT IsDiscontinuity() override { return (m_dwFlags & Sample_Discontinuity) ? S_OK : S_FALSE; }
    HRESULT SetDiscontinuity(BOOL discontinuity) override {
        return SetFlag(Sample_Discontinuity, discontinuity);
    }
    HRESULT GetMediaTime(LONGLONG* start, LONGLONG* end) override;
    HRESULT SetMediaTime(LONGLONG* start, LONGLONG* end) override;
    HRESULT GetProperties(DWORD size, BYTE* properties) override;
    HRESULT SetProperties(DWORD size, const BYTE* properties) override;

    // Flags private to the sample; the type-specific flags are carried unchanged.
    enum : DWORD {
        Sample_SyncPoint = 0x01,
        Sample_Preroll = 0x02,
        Sample_Discontinuity = 0x04,
        Sample_TypeChanged = 0x08,
        Sample_TimeValid = 0x10,
        // Set by SetMediaTime; GetProperties hides it and SetProperties leaves it as it was.
        Sample_MediaTimeValid = 0x20,
        Sample_TimeDiscontinuity = 0x40,
        // Separate from Sample_TimeValid because a start time may be set without a stop time.
        Sample_StopValid = 0x100,
        Sample_ValidFlags = 0x1FF
    };

  protected:
    friend class CBaseAllocator;
    friend class CMemAllocator;
    friend class CSampleList;

    // Any nonzero BOOL sets the bit, not just TRUE.
    HRESULT SetFlag(DWORD flag, BOOL on) {
        on ? m_dwFlags |= flag : m_dwFlags &= ~flag;
        return S_OK;
    }

    DWORD m_dwFlags = 0;
    DWORD m_dwTypeSpecificFlags = 0;
    // Not freed by the destructor; the memory stays with whoever supplied it.
    BYTE* m_pBuffer;
    // Bytes of valid data; the setters keep it between 0 and m_cbBuffer.
    LONG m_lActual = 0;
    LONG m_cbBuffer;
    CBaseAllocator* m_pAllocator;
    CMediaSample* m_pNext = nullptr;
    REFERENCE_TIME m_Start = 0;
    REFERENCE_TIME m_End = 0;
    LONGLONG m_MediaStart = 0;
    // Length of the media time span, not its end; it is added to m_MediaStart on reading.
    LONG m_MediaEnd = 0;
    // Owned copy in task memory, replaced by SetMediaType and freed at the latest by the
    // destructor.
    AM_MEDIA_TYPE* m_pMediaType = nullptr;
    DWORD m_dwStreamId = 0;
    // Starts at 0 because nobody holds a new sample yet. Falling back to 0 returns the sample to
    // its allocator instead of deleting it.
    std::atomic<LONG> m_cRef{0};
};
