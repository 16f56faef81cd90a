#pragma once
// CMediaType: an AM_MEDIA_TYPE that owns its format block, and the helpers for media types in task memory.
// Format blocks are read only through the checked views at the end: a block shorter than its structure and
// the trailing bytes the structure announces is refused.

#include "platform/dshow/base/unknown.h"

class CMediaType : public AM_MEDIA_TYPE {
  public:
    CMediaType();
    explicit CMediaType(const GUID* majorType);
    CMediaType(const AM_MEDIA_TYPE& type, HRESULT* phr = nullptr);
    CMediaType(const CMediaType& other);
    CMediaType& operator=(const AM_MEDIA_TYPE& type);
    CMediaType& operator=(const CMediaType& other);
    ~CMediaType();

    bool operator==(const CMediaType& other) const;
    bool operator!=(const CMediaType& other) const { return !(*this == other); }

    HRESULT Set(const CMediaType& other);
    HRESULT Set(const AM_MEDIA_TYPE& other);
    BOOL IsValid() const { return majortype != GUID_NULL; }

    const GUID* Type() const { return &majortype; }
    void SetType(const GUID* type) { majortype = *type; }
    const GUID* Subtype() const { return &subtype; }
    void SetSubtype(const GUID* type) { subtype = *type; }
    const GUID* FormatType() const { return &formattype; }
    void SetFormatType(const GUID* type) { formattype = *type; }
    BOOL IsFixedSize() const { return bFixedSizeSamples; }
    BOOL IsTemporalCompressed() const { return bTemporalCompression; }
    ULONG GetSampleSize() const { return bFixedSizeSamples ? lSampleSize : 0; }
    void SetSampleSize(ULONG size);
    void SetVariableSize() { bFixedSizeSamples = FALSE; }
    void SetTemporalCompression(BOOL compressed) { bTemporalCompression = compressed; }

    BYTE* Format() const { return pbFormat; }
    ULONG FormatLength() const { return cbFormat; }
    // Copies the block; FALSE when out of memory.
    BOOL SetFormat(const BYTE* format, ULONG length);
    // Replaces the block with one of `length` bytes (zeroed), or null when out of memory.
    BYTE* AllocFormatBuffer(ULONG length);
    BYTE* ReallocFormatBuffer(ULONG length);
    void ResetFormatBuffer();

    void InitMediaType();
    // GUID_NULL in this type's major type, subtype or format type matches anything.
    BOOL MatchesPartial(const CMediaType* partial) const;
    BOOL IsPartiallySpecified() const;
};

// Task-memory media types, as enumerators hand them out.
void FreeMediaType(AM_MEDIA_TYPE& type);
void DeleteMediaType(AM_MEDIA_TYPE* type);
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source);
HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source);

namespace dshow {

// Checked views of a type's format block: null unless the format type matches and cbFormat covers the
// structure and every trailing byte it announces.
const WAVEFORMATEX* WaveFormat(const AM_MEDIA_TYPE& type);
const MPEG1WAVEFORMAT* Mpeg1WaveFormat(const AM_MEDIA_TYPE& type);
const DOLBYAC3WAVEFORMAT* DolbyAc3WaveFormat(const AM_MEDIA_TYPE& type);
const VIDEOINFOHEADER* VideoInfo(const AM_MEDIA_TYPE& type);
const VIDEOINFOHEADER2* VideoInfo2(const AM_MEDIA_TYPE& type);
const MPEG1VIDEOINFO* Mpeg1VideoInfo(const AM_MEDIA_TYPE& type);
const MPEG2VIDEOINFO* Mpeg2VideoInfo(const AM_MEDIA_TYPE& type);
const KS_VBIINFOHEADER* VbiInfo(const AM_MEDIA_TYPE& type);
// The bitmap header of any video format block, checked the same way.
const BITMAPINFOHEADER* BitmapHeader(const AM_MEDIA_TYPE& type);

}  // namespace dshow
