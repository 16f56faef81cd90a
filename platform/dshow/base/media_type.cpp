/*
 * Manages media types that own their format block and a reference on pUnk, and checks format
 * blocks before they are read as structures. CopyMediaType and FreeMediaType carry the ownership
 * rules; the constructors, Set and the destructor of CMediaType build on them, as do
 * CreateMediaType and DeleteMediaType for structures that are themselves in task memory. The views
 * in dshow point into the type's own block, so they are dead once that block is replaced or freed.
 */
#include "platform/dshow/base/media_type.h"

#include <cstring>

CMediaType::CMediaType() : AM_MEDIA_TYPE{} {
    InitMediaType();
}

CMediaType::CMediaType(const GUID* majorType) : CMediaType() {
    majortype = *majorType;
}

// phr is written only on failure, so the caller presets it to S_OK. After a failed copy the plain
// fields are set but the format block is empty.
CMediaType::CMediaType(const AM_MEDIA_TYPE& type, HRESULT* phr) : CMediaType() {
    const HRESULT hr = CopyMediaType(this, &type);
    if (phr && FAILED(hr)) {
        *phr = hr;
    }
}

CMediaType::CMediaType(const CMediaType& other) : CMediaType(static_cast<const AM_MEDIA_TYPE&>(other)) {}

// The result of Set is dropped here. A failed assignment leaves a type for which IsValid is false;
// call Set directly to get the HRESULT.
CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& type) {
    Set(type);
    return *this;
}

CMediaType& CMediaType::operator=(const CMediaType& other) {
    Set(other);
    return *this;
}

CMediaType::~CMediaType() {
    FreeMediaType(*this);
}

bool CMediaType::operator==(const CMediaType& other) const {
    // Sample size, the two flags and pUnk take no part in equality.
    return majortype == other.majortype && subtype == other.subtype && formattype == other.formattype &&
           cbFormat == other.cbFormat &&
           (cbFormat == 0 || std::memcmp(pbFormat, other.pbFormat, cbFormat) == 0);
}

HRESULT CMediaType::Set(const CMediaType& other) {
    return Set(static_cast<const AM_MEDIA_TYPE&>(other));
}

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& other) {
    // Without this test, freeing the old contents would destroy the source as well.
    if (&other == this) {
        return S_OK;
    }
    FreeMediaType(*this);
    const HRESULT hr = CopyMediaType(this, &other);
    if (FAILED(hr)) {
        InitMediaType();
    }
    return hr;
}

void CMediaType::SetSampleSize(ULONG size) {
    if (size == 0) {
        SetVariableSize();
    } else {
        bFixedSizeSamples = TRUE;
        lSampleSize = size;
    }
}

BOOL CMediaType::SetFormat(const BYTE* format, ULONG length) {
    if (!AllocFormatBuffer(length)) {
        return FALSE;
    }
    if (length) {
        std::memcpy(pbFormat, format, length);
    }
    return TRUE;
}

BYTE* CMediaType::AllocFormatBuffer(ULONG length) {
    if (cbFormat == length && pbFormat) {
        std::memset(pbFormat, 0, length);
        return pbFormat;
    }
    // The old block goes before the new one is allocated, so a failure leaves the type without a
    // format, unlike in ReallocFormatBuffer.
    ResetFormatBuffer();
    if (length == 0) {
        return nullptr;
    }
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (!block) {
        return nullptr;
    }
    std::memset(block, 0, length);
    pbFormat = block;
    cbFormat = length;
    return block;
}

BYTE* CMediaType::ReallocFormatBuffer(ULONG length) {
    // The old block is untouched until the new one exists, so a null result means the type is
    // unchanged. Growing from 40 to 60 bytes keeps the 40 and leaves 20 zeros. Length 0 still
    // allocates one byte, so that null can only mean failure.
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(length ? length : 1));
    if (!block) {
        return nullptr;
    }
    std::memset(block, 0, length);
    if (pbFormat) {
        std::memcpy(block, pbFormat, std::min(length, cbFormat));
        CoTaskMemFree(pbFormat);
    }
    pbFormat = block;
    cbFormat = length;
    return block;
}

void CMediaType::ResetFormatBuffer() {
    if (pbFormat) {
        CoTaskMemFree(pbFormat);
    }
    pbFormat = nullptr;
    cbFormat = 0;
}

// Overwrites the pointers without freeing them, so the type must own nothing when this is called,
// as in the constructor and after the failed copy in Set.
void CMediaType::InitMediaType() {
    majortype = subtype = formattype = GUID_NULL;
    bFixedSizeSamples = TRUE;
    bTemporalCompression = FALSE;
    lSampleSize = 1;
    pUnk = nullptr;
    pbFormat = nullptr;
    cbFormat = 0;
}

BOOL CMediaType::MatchesPartial(const CMediaType* partial) const {
    if (partial->majortype != GUID_NULL && majortype != partial->majortype) {
        return FALSE;
    }
    if (partial->subtype != GUID_NULL && subtype != partial->subtype) {
        return FALSE;
    }
    // GUID_NULL here skips the comparison of the blocks too; a given format type demands a block
    // that is equal byte for byte.
    if (partial->formattype != GUID_NULL) {
        if (formattype != partial->formattype || cbFormat != partial->cbFormat) {
            return FALSE;
        }
        if (cbFormat && std::memcmp(pbFormat, partial->pbFormat, cbFormat) != 0) {
            return FALSE;
        }
    }
    return TRUE;
}

BOOL CMediaType::IsPartiallySpecified() const {
    return majortype == GUID_NULL || formattype == GUID_NULL;
}

void FreeMediaType(AM_MEDIA_TYPE& type) {
    if (type.pbFormat) {
        CoTaskMemFree(type.pbFormat);
        type.pbFormat = nullptr;
    }
    type.cbFormat = 0;
    if (type.pUnk) {
        type.pUnk->Release();
        type.pUnk = nullptr;
    }
}

// The structure itself is returned to task memory, so a CMediaType or a structure on the stack
// must not be passed.
void DeleteMediaType(AM_MEDIA_TYPE* type) {
    if (type) {
        FreeMediaType(*type);
        CoTaskMemFree(type);
    }
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source) {
    auto* type = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!type) {
        return nullptr;
    }
    if (FAILED(CopyMediaType(type, source))) {
        // A failed CopyMediaType leaves neither a block nor a reference behind, so only the
        // structure is freed.
        CoTaskMemFree(type);
        return nullptr;
    }
    return type;
}

// target is overwritten without being freed; whatever it owns has to be released first.
HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source) {
    *target = *source;
    if (source->cbFormat && source->pbFormat) {
        target->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(source->cbFormat));
        if (!target->pbFormat) {
            target->cbFormat = 0;
            // No reference has been taken yet, so the copied pointer is cleared; otherwise a later
            // FreeMediaType would release one that belongs to the source.
            target->pUnk = nullptr;
            return E_OUTOFMEMORY;
        }
        std::memcpy(target->pbFormat, source->pbFormat, source->cbFormat);
    } else {
        target->pbFormat = nullptr;
        target->cbFormat = 0;
    }
    if (target->pUnk) {
        target->pUnk->AddRef();
    }
    return S_OK;
}

namespace dshow {
namespace {

// A smaller minimum is passed for structures that end in a variable array, because their sizeof
// also counts the placeholder element.
template <typename T>
const T* Block(const AM_MEDIA_TYPE& type, const GUID& format, ULONG minimum = sizeof(T)) {
    if (type.formattype != format || !type.pbFormat || type.cbFormat < minimum) {
        return nullptr;
    }
    return reinterpret_cast<const T*>(type.pbFormat);
}

// The bitmap header sits at `offset` and announces its own size (a palette or masks may follow it).
bool CoversBitmap(const AM_MEDIA_TYPE& type, size_t offset) {
    // Block must have succeeded first, so that the header itself can be read. With offset 48 and
    // biSize 40 the block needs 88 bytes. The sum is 64 bits wide because biSize 0xFFFFFFF0 plus
    // 48 would wrap to 32 in 32 bits and pass the test.
    const auto* header = reinterpret_cast<const BITMAPINFOHEADER*>(type.pbFormat + offset);
    return header->biSize >= sizeof(BITMAPINFOHEADER) && type.cbFormat >= offset + ULONGLONG{header->biSize};
}

}  // namespace

const WAVEFORMATEX* WaveFormat(const AM_MEDIA_TYPE& type) {
    const auto* wave = Block<WAVEFORMATEX>(type, FORMAT_WaveFormatEx);
    // WAVEFORMATEX takes 18 bytes, so a cbSize of 22 demands a block of at least 40.
    if (!wave || type.cbFormat < sizeof(WAVEFORMATEX) + ULONG{wave->cbSize}) {
        return nullptr;
    }
    return wave;
}

const MPEG1WAVEFORMAT* Mpeg1WaveFormat(const AM_MEDIA_TYPE& type) {
    const WAVEFORMATEX* wave = WaveFormat(type);
    if (!wave || wave->wFormatTag != WAVE_FORMAT_MPEG ||
        sizeof(WAVEFORMATEX) + ULONG{wave->cbSize} < sizeof(MPEG1WAVEFORMAT)) {
        return nullptr;
    }
    return reinterpret_cast<const MPEG1WAVEFORMAT*>(wave);
}

const DOLBYAC3WAVEFORMAT* DolbyAc3WaveFormat(const AM_MEDIA_TYPE& type) {
    const WAVEFORMATEX* wave = WaveFormat(type);
    // The format tag is not tested, so the caller has to know from elsewhere that the audio is
    // AC-3.
    if (!wave || sizeof(WAVEFORMATEX) + ULONG{wave->cbSize} < sizeof(DOLBYAC3WAVEFORMAT)) {
        return nullptr;
    }
    return reinterpret_cast<const DOLBYAC3WAVEFORMAT*>(wave);
}

const VIDEOINFOHEADER* VideoInfo(const AM_MEDIA_TYPE& type) {
    const auto* info = Block<VIDEOINFOHEADER>(type, FORMAT_VideoInfo);
    return info && CoversBitmap(type, offsetof(VIDEOINFOHEADER, bmiHeader)) ? info : nullptr;
}

const VIDEOINFOHEADER2* VideoInfo2(const AM_MEDIA_TYPE& type) {
    const auto* info = Block<VIDEOINFOHEADER2>(type, FORMAT_VideoInfo2);
    return info && CoversBitmap(type, offsetof(VIDEOINFOHEADER2, bmiHeader)) ? info : nullptr;
}

const MPEG1VIDEOINFO* Mpeg1VideoInfo(const AM_MEDIA_TYPE& type) {
    // The structure begins with a VIDEOINFOHEADER, so the bitmap offset is the same as there. The
    // sequence header starts at byte 96; one of 12 bytes needs a block of 108.
    const auto* info =
        Block<MPEG1VIDEOINFO>(type, FORMAT_MPEGVideo, offsetof(MPEG1VIDEOINFO, bSequenceHeader));
    if (!info || !CoversBitmap(type, offsetof(VIDEOINFOHEADER, bmiHeader)) ||
        type.cbFormat < offsetof(MPEG1VIDEOINFO, bSequenceHeader) + ULONGLONG{info->cbSequenceHeader}) {
        return nullptr;
    }
    return info;
}

const MPEG2VIDEOINFO* Mpeg2VideoInfo(const AM_MEDIA_TYPE& type) {
    // Here the sequence header starts at byte 132, so one of 150 bytes needs 282.
    const auto* info =
        Block<MPEG2VIDEOINFO>(type, FORMAT_MPEG2Video, offsetof(MPEG2VIDEOINFO, dwSequenceHeader));
    if (!info || !CoversBitmap(type, offsetof(VIDEOINFOHEADER2, bmiHeader)) ||
        type.cbFormat < offsetof(MPEG2VIDEOINFO, dwSequenceHeader) + ULONGLONG{info->cbSequenceHeader}) {
        return nullptr;
    }
    return info;
}

const KS_VBIINFOHEADER* VbiInfo(const AM_MEDIA_TYPE& type) {
    return Block<KS_VBIINFOHEADER>(type, KSDATAFORMAT_SPECIFIER_VBI);
}

const BITMAPINFOHEADER* BitmapHeader(const AM_MEDIA_TYPE& type) {
    // Each view insists on its own format type, so at most one can match and the order of the
    // tests does not matter.
    if (const auto* info = VideoInfo(type)) {
        return &info->bmiHeader;
    }
    if (const auto* info = VideoInfo2(type)) {
        return &info->bmiHeader;
    }
    if (const auto* info = Mpeg1VideoInfo(type)) {
        return &info->hdr.bmiHeader;
    }
    if (const auto* info = Mpeg2VideoInfo(type)) {
        return &info->hdr.bmiHeader;
    }
    return nullptr;
}

}  // namespace dshow
