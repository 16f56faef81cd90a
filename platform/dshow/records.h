/*
 * Defines the plain data that pins, filters, allocators and the mapper pass to one another, with
 * the constants that qualify it. A media type names its format by GUID and points to a format
 * block, one of the fixed layouts near the end, whose length is in cbFormat. The registration
 * records form a tree of pointers from filter to pins to types. The static assertions pin down the
 * 64-bit layouts, so a field that is added, resized or moved stops the build.
 */
#pragma once
// Records of the media graph runtime. In-process records are native; format blocks, which travel in files and
// to the driver, keep their published byte images.

#include <cstddef>

#include "platform/com/interface.h"
#include "platform/com/win32_types.h"
#include "platform/ks/graph_records.h"
#include "platform/win32/bitmap_records.h"

using REFERENCE_TIME = LONGLONG;
using DWORDLONG = ULONGLONG;
using REFTIME = double;
using OAFilterState = LONG;
using OAHWND = LONG_PTR;
using OAEVENT = LONG_PTR;
using HEVENT = DWORD_PTR;
using HSEMAPHORE = DWORD_PTR;

// Times are in 100 ns units: at 25 frames per second one frame lasts 10,000,000 / 25 = 400,000.
inline constexpr REFERENCE_TIME kUnitsPerSecond = 10'000'000;
// The largest signed 64-bit value; adding a positive time to it overflows, so range checks
// subtract from it instead.
inline constexpr LONGLONG MAX_TIME = 0x7FFFFFFFFFFFFFFF;

// The record owns the block at pbFormat and a reference in pUnk, so a plain struct copy shares
// both; a real copy duplicates the block and adds a reference. formattype must be checked, along
// with cbFormat, before pbFormat is cast to a format structure.
struct AM_MEDIA_TYPE {
    GUID majortype;
    GUID subtype;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    ULONG lSampleSize;
    GUID formattype;
    IUnknown* pUnk;
    ULONG cbFormat;
    BYTE* pbFormat;
};
static_assert(sizeof(AM_MEDIA_TYPE) == 88);
// Two GUIDs and three 32-bit fields give 44. pUnk then moves from 60 to 64 for alignment, and four
// padding bytes after cbFormat put pbFormat at 80.
static_assert(offsetof(AM_MEDIA_TYPE, formattype) == 44 && offsetof(AM_MEDIA_TYPE, pbFormat) == 80);

enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };
// A filter passes through paused on its way between stopped and running, and samples already flow
// while paused.
enum FILTER_STATE { State_Stopped = 0, State_Paused = 1, State_Running = 2 };

// Counts the terminator, leaving 127 characters for the name.
inline constexpr int MAX_PIN_NAME = 128;
inline constexpr int MAX_FILTER_NAME = 128;

struct IBaseFilter;
struct IFilterGraph;

struct PIN_INFO {
    // Carries a reference when filled by QueryPinInfo; whoever asked must release it. The same
    // goes for pGraph in FILTER_INFO.
    IBaseFilter* pFilter;
    PIN_DIRECTION dir;
    WCHAR achName[MAX_PIN_NAME];
};

struct FILTER_INFO {
    WCHAR achName[MAX_FILTER_NAME];
    IFilterGraph* pGraph;
};

// The memory for one buffer is cbBuffer plus cbPrefix bytes in front, rounded up to cbAlign.
struct ALLOCATOR_PROPERTIES {
    LONG cBuffers;
    LONG cbBuffer;
    LONG cbAlign;
    LONG cbPrefix;
};
static_assert(sizeof(ALLOCATOR_PROPERTIES) == 16);

struct AM_SAMPLE2_PROPERTIES {
    // Size of the record in bytes, letting IMediaSample2 transfer just the leading part that the
    // caller knows.
    DWORD cbData;
    DWORD dwTypeSpecificFlags;
    DWORD dwSampleFlags;
    LONG lActual;
    REFERENCE_TIME tStart;
    REFERENCE_TIME tStop;
    DWORD dwStreamId;
    AM_MEDIA_TYPE* pMediaType;
    BYTE* pbBuffer;
    LONG cbBuffer;
};

// Sample property flags of AM_SAMPLE2_PROPERTIES.
inline constexpr DWORD AM_SAMPLE_SPLICEPOINT = 0x01;
inline constexpr DWORD AM_SAMPLE_PREROLL = 0x02;
inline constexpr DWORD AM_SAMPLE_DATADISCONTINUITY = 0x04;
inline constexpr DWORD AM_SAMPLE_TYPECHANGED = 0x08;
// tStart holds a time only with this bit, and tStop additionally needs AM_SAMPLE_STOPVALID;
// without them the fields are meaningless.
inline constexpr DWORD AM_SAMPLE_TIMEVALID = 0x10;
inline constexpr DWORD AM_SAMPLE_TIMEDISCONTINUITY = 0x40;
inline constexpr DWORD AM_SAMPLE_FLUSH_ON_PAUSE = 0x80;
inline constexpr DWORD AM_SAMPLE_STOPVALID = 0x100;
inline constexpr DWORD AM_SAMPLE_ENDOFSTREAM = 0x200;

// GetBuffer flags.
inline constexpr DWORD AM_GBF_PREVFRAMESKIPPED = 1;
inline constexpr DWORD AM_GBF_NOTASYNCPOINT = 2;
// Makes GetBuffer fail at once instead of waiting for a free buffer.
inline constexpr DWORD AM_GBF_NOWAIT = 4;
inline constexpr DWORD AM_GBF_NODDSURFACELOCK = 8;

// IMediaSeeking positioning flags and capabilities.
inline constexpr DWORD AM_SEEKING_NoPositioning = 0x0;
// The low two bits form a number, not separate flags: incremental is 3, which contains both 1 and
// 2. Mask with AM_SEEKING_PositioningBitsMask and compare for equality.
inline constexpr DWORD AM_SEEKING_AbsolutePositioning = 0x1;
inline constexpr DWORD AM_SEEKING_RelativePositioning = 0x2;
inline constexpr DWORD AM_SEEKING_IncrementalPositioning = 0x3;
inline constexpr DWORD AM_SEEKING_PositioningBitsMask = 0x3;
inline constexpr DWORD AM_SEEKING_SeekToKeyFrame = 0x4;
inline constexpr DWORD AM_SEEKING_ReturnTime = 0x8;
inline constexpr DWORD AM_SEEKING_Segment = 0x10;
inline constexpr DWORD AM_SEEKING_NoFlush = 0x20;
// Capability bits are a separate set that reuses the values above; 0x4 means backwards seeking
// here but a key frame request in SetPositions.
inline constexpr DWORD AM_SEEKING_CanSeekAbsolute = 0x1;
inline constexpr DWORD AM_SEEKING_CanSeekForwards = 0x2;
inline constexpr DWORD AM_SEEKING_CanSeekBackwards = 0x4;
inline constexpr DWORD AM_SEEKING_CanGetCurrentPos = 0x8;
inline constexpr DWORD AM_SEEKING_CanGetStopPos = 0x10;
inline constexpr DWORD AM_SEEKING_CanGetDuration = 0x20;
inline constexpr DWORD AM_SEEKING_CanPlayBackwards = 0x40;
inline constexpr DWORD AM_SEEKING_CanDoSegments = 0x80;
inline constexpr DWORD AM_SEEKING_Source = 0x100;

enum QualityMessageType { Famine = 0, Flood = 1 };
struct Quality {
    QualityMessageType Type;
    // In thousandths of the current rate: 1000 asks for no change, 500 for half as much data.
    LONG Proportion;
    // Positive when the sample came too late, in 100 ns units.
    REFERENCE_TIME Late;
    REFERENCE_TIME TimeStamp;
};

// Registration records of filters (setup data of the class templates and the mapper).
struct REGPINTYPES {
    // Pointers to GUIDs, not copies, so the GUIDs must outlive the record; GUID_NULL leaves that
    // half open.
    const CLSID* clsMajorType;
    const CLSID* clsMinorType;
};
struct REGPINMEDIUM {
    CLSID clsMedium;
    DWORD dw1;
    DWORD dw2;
};
// Filled by position in the class templates, so the field order matters: bRendered comes before
// bOutput, and swapping them would turn outputs into renderers without a compile error.
struct REGFILTERPINS {
    LPWSTR strName;
    BOOL bRendered;
    BOOL bOutput;
    BOOL bZero;
    BOOL bMany;
    const CLSID* clsConnectsToFilter;
    const WCHAR* strConnectsToPin;
    UINT nMediaTypes;
    const REGPINTYPES* lpMediaType;
};
struct REGFILTERPINS2 {
    DWORD dwFlags;
    UINT cInstances;
    UINT nMediaTypes;
    const REGPINTYPES* lpMediaType;
    UINT nMediums;
    const REGPINMEDIUM* lpMedium;
    const CLSID* clsPinCategory;
};
// dwVersion 1 uses cPins and rgPins, version 2 cPins2 and rgPins2 (in process, so both are kept apart).
struct REGFILTER2 {
    // Selects which of the two pin lists is valid; code must test it before reading either.
    DWORD dwVersion;
    DWORD dwMerit;
    ULONG cPins;
    const REGFILTERPINS* rgPins;
    ULONG cPins2;
    const REGFILTERPINS2* rgPins2;
};
using AMOVIESETUP_MEDIATYPE = REGPINTYPES;
using AMOVIESETUP_PIN = REGFILTERPINS;
struct AMOVIESETUP_FILTER {
    const CLSID* clsID;
    const WCHAR* strName;
    DWORD dwMerit;
    UINT nPins;
    const AMOVIESETUP_PIN* lpPin;
};

// A higher merit is tried first. The compressor values lie below MERIT_DO_NOT_USE, so compressors
// stay out of automatic graph building, and hardware ranks 0x50 above software.
inline constexpr DWORD MERIT_PREFERRED = 0x800000;
inline constexpr DWORD MERIT_NORMAL = 0x600000;
inline constexpr DWORD MERIT_UNLIKELY = 0x400000;
inline constexpr DWORD MERIT_DO_NOT_USE = 0x200000;
inline constexpr DWORD MERIT_SW_COMPRESSOR = 0x100000;
inline constexpr DWORD MERIT_HW_COMPRESSOR = 0x100050;

// ----- Format blocks: fixed images. -----
#pragma pack(push, 1)
struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    // Bytes that follow these 18: MPEG1WAVEFORMAT adds 22 to reach 40, and DOLBYAC3WAVEFORMAT adds
    // 5 to reach 23. Without the packing, the compiler would round the structure up to 20 and
    // shift each extension.
    WORD cbSize;
};
struct MPEG1WAVEFORMAT {
    WAVEFORMATEX wfx;
    WORD fwHeadLayer;
    DWORD dwHeadBitrate;
    WORD fwHeadMode;
    WORD fwHeadModeExt;
    WORD wHeadEmphasis;
    WORD fwHeadFlags;
    DWORD dwPTSLow;
    DWORD dwPTSHigh;
};
struct DOLBYAC3WAVEFORMAT {
    WAVEFORMATEX wfx;
    BYTE bBigEndian;
    BYTE bsid;
    BYTE lfeon;
    BYTE copyrightbit;
    BYTE nAuxBitsCode;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18 && offsetof(WAVEFORMATEX, cbSize) == 16);
static_assert(sizeof(MPEG1WAVEFORMAT) == 40 && offsetof(MPEG1WAVEFORMAT, dwHeadBitrate) == 20);
static_assert(offsetof(MPEG1WAVEFORMAT, dwPTSLow) == 32);
static_assert(sizeof(DOLBYAC3WAVEFORMAT) == 23);

inline constexpr WORD WAVE_FORMAT_PCM = 1;
inline constexpr WORD WAVE_FORMAT_MPEG = 0x50;
inline constexpr WORD WAVE_FORMAT_DOLBY_AC3 = 0x2000;
// Layers are bits, so layer 3 is 4 and not 3. The mode constants below reuse the values for
// fwHeadMode, and the last two belong to fwHeadFlags; 8 is thus single channel in one field and
// the protection bit in the other.
inline constexpr WORD ACM_MPEG_LAYER1 = 1;
inline constexpr WORD ACM_MPEG_LAYER2 = 2;
inline constexpr WORD ACM_MPEG_LAYER3 = 4;
inline constexpr WORD ACM_MPEG_STEREO = 1;
inline constexpr WORD ACM_MPEG_JOINTSTEREO = 2;
inline constexpr WORD ACM_MPEG_DUALCHANNEL = 4;
inline constexpr WORD ACM_MPEG_SINGLECHANNEL = 8;
inline constexpr WORD ACM_MPEG_ID_MPEG1 = 0x10;
inline constexpr WORD ACM_MPEG_PROTECTIONBIT = 8;

// The first character lands in the lowest byte, so 'Y','U','Y','2' gives 0x32595559 and reads in
// order in little-endian memory. The BYTE casts stop a negative char from sign-extending into the
// other bytes.
constexpr DWORD MAKEFOURCC(char a, char b, char c, char d) {
    return static_cast<DWORD>(static_cast<BYTE>(a)) | (static_cast<DWORD>(static_cast<BYTE>(b)) << 8) |
           (static_cast<DWORD>(static_cast<BYTE>(c)) << 16) |
           (static_cast<DWORD>(static_cast<BYTE>(d)) << 24);
}

// RECT is four 32-bit values, so these keep their images on a 64-bit build without packing.
struct VIDEOINFOHEADER {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    REFERENCE_TIME AvgTimePerFrame;
    BITMAPINFOHEADER bmiHeader;
};
// Two 16-byte rectangles and two DWORDs end at 40, where the 64-bit frame time is naturally
// aligned; the bitmap header follows at 48.
static_assert(sizeof(VIDEOINFOHEADER) == 88 && offsetof(VIDEOINFOHEADER, bmiHeader) == 48);

// Its first 48 bytes equal VIDEOINFOHEADER, but six DWORDs then push bmiHeader to 72, so code must
// pick the structure by formattype before reading the bitmap header.
struct VIDEOINFOHEADER2 {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    REFERENCE_TIME AvgTimePerFrame;
    DWORD dwInterlaceFlags;
    DWORD dwCopyProtectFlags;
    DWORD dwPictAspectRatioX;
    DWORD dwPictAspectRatioY;
    DWORD dwControlFlags;
    DWORD dwReserved2;
    BITMAPINFOHEADER bmiHeader;
};
static_assert(sizeof(VIDEOINFOHEADER2) == 112 && offsetof(VIDEOINFOHEADER2, bmiHeader) == 72);

struct MPEG1VIDEOINFO {
    VIDEOINFOHEADER hdr;
    DWORD dwStartTimeCode;
    DWORD cbSequenceHeader;
    // Start of a variable-length array: the block needs 96 + cbSequenceHeader bytes. sizeof
    // includes tail padding, so use the offset to compute the length.
    BYTE bSequenceHeader[1];
};
static_assert(offsetof(MPEG1VIDEOINFO, bSequenceHeader) == 96);

struct MPEG2VIDEOINFO {
    VIDEOINFOHEADER2 hdr;
    DWORD dwStartTimeCode;
    DWORD cbSequenceHeader;
    DWORD dwProfile;
    DWORD dwLevel;
    DWORD dwFlags;
    // Also variable in length, starting at 132. cbSequenceHeader counts bytes although the
    // elements are DWORDs.
    DWORD dwSequenceHeader[1];
};
static_assert(sizeof(MPEG2VIDEOINFO) == 136 && offsetof(MPEG2VIDEOINFO, dwSequenceHeader) == 132);

inline constexpr DWORD KSPROPERTY_SUPPORT_GET = 1;
inline constexpr DWORD KSPROPERTY_SUPPORT_SET = 2;

// Capabilities of IAMStreamConfig::GetStreamCaps; in process.
struct VIDEO_STREAM_CONFIG_CAPS {
    GUID guid;
    ULONG VideoStandard;
    SIZE InputSize;
    SIZE MinCroppingSize;
    SIZE MaxCroppingSize;
    int CropGranularityX;
    int CropGranularityY;
    int CropAlignX;
    int CropAlignY;
    SIZE MinOutputSize;
    SIZE MaxOutputSize;
    int OutputGranularityX;
    int OutputGranularityY;
    int StretchTapsX;
    int StretchTapsY;
    int ShrinkTapsX;
    int ShrinkTapsY;
    LONGLONG MinFrameInterval;
    LONGLONG MaxFrameInterval;
    LONG MinBitsPerSecond;
    LONG MaxBitsPerSecond;
};
// The fields up to ShrinkTapsY end at 100, and four padding bytes align the frame intervals at
// 104.
static_assert(sizeof(VIDEO_STREAM_CONFIG_CAPS) == 128);

struct AUDIO_STREAM_CONFIG_CAPS {
    GUID guid;
    ULONG MinimumChannels;
    ULONG MaximumChannels;
    ULONG ChannelsGranularity;
    ULONG MinimumBitsPerSample;
    ULONG MaximumBitsPerSample;
    ULONG BitsPerSampleGranularity;
    ULONG MinimumSampleFrequency;
    ULONG MaximumSampleFrequency;
    ULONG SampleFrequencyGranularity;
};
static_assert(sizeof(AUDIO_STREAM_CONFIG_CAPS) == 52);

// Analogue video standards (AnalogVideoStandard).
inline constexpr LONG AnalogVideo_None = 0;
inline constexpr LONG AnalogVideo_NTSC_M = 0x1;
inline constexpr LONG AnalogVideo_NTSC_M_J = 0x2;
inline constexpr LONG AnalogVideo_NTSC_433 = 0x4;
inline constexpr LONG AnalogVideo_PAL_B = 0x10;
inline constexpr LONG AnalogVideo_PAL_D = 0x20;
inline constexpr LONG AnalogVideo_PAL_G = 0x40;
inline constexpr LONG AnalogVideo_PAL_H = 0x80;
inline constexpr LONG AnalogVideo_PAL_I = 0x100;
inline constexpr LONG AnalogVideo_PAL_M = 0x200;
inline constexpr LONG AnalogVideo_PAL_N = 0x400;
inline constexpr LONG AnalogVideo_PAL_60 = 0x800;
inline constexpr LONG AnalogVideo_SECAM_B = 0x1000;
inline constexpr LONG AnalogVideo_SECAM_D = 0x2000;
inline constexpr LONG AnalogVideo_SECAM_G = 0x4000;
inline constexpr LONG AnalogVideo_SECAM_H = 0x8000;
inline constexpr LONG AnalogVideo_SECAM_K = 0x10000;
inline constexpr LONG AnalogVideo_SECAM_K1 = 0x20000;
inline constexpr LONG AnalogVideo_SECAM_L = 0x40000;
inline constexpr LONG AnalogVideo_SECAM_L1 = 0x80000;
inline constexpr LONG AnalogVideo_PAL_N_COMBO = 0x100000;
