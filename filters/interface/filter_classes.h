#pragma once
// The system's own DirectShow filters as the adapter library's graphs create and connect them: class ids,
// the names they are added under, their pin names, and the file reader's control interface, whose
// operations callers reach by position. Compiled unchanged by the filters and by the graphs.

#include "platform/dshow/dshow.h"

struct IQnFileWriter;

// ---- The MPEG file reader ----

inline constexpr CLSID CLSID_QnFileReader = com::GuidLiteral("{D6E04AF2-40E1-4C82-93AC-F55C79C64FE6}");
inline constexpr const wchar_t* kQnFileReaderName = L"Quenlor File Reader";
inline constexpr const wchar_t* kQnFileReaderOutput = L"Output";

// The length a reader reports for a ring file that a writer fills: no read reaches it, and it still fits a
// signed 64-bit count of 100 ns units.
inline constexpr LONGLONG QN_UNBOUNDED_LENGTH = 0x000000D680000000;

struct COM_INTERFACE(IQnFileReaderControl, IUnknown, "{F0F8955C-F518-4D8C-AAFA-77F0CF896D81}") {
    // 3: the stream's read position; E_POINTER for a null pointer.
    virtual HRESULT GetPosition(LONGLONG* position) = 0;
    // 4: sets the read position unchecked.
    virtual HRESULT SetPosition(LONGLONG position) = 0;
    // 5: ignored.
    virtual HRESULT Reserved(DWORD value) = 0;
    // 6: the loaded name with its terminator into a buffer the caller makes large enough.
    virtual HRESULT GetFileName(LPWSTR name) = 0;
    // 7: the length fixed by the load; E_POINTER for a null pointer.
    virtual HRESULT GetLength(LONGLONG* length) = 0;
    // 8: the live flag; E_POINTER for a null pointer.
    virtual HRESULT GetLiveFlag(BYTE* live) = 0;
    // 9: the live flag (its low byte): 1 reads the writer's memory ring, 0 the ring file. S_OK.
    virtual HRESULT SetLiveFlag(DWORD live) = 0;
    // 10: the writer the reader follows, held without a reference; a null writer clears only the filter's
    // copy. S_OK.
    virtual HRESULT SetLiveSource(IQnFileWriter* writer) = 0;
    // 11: a stored value nothing reads; E_FAIL for 0.
    virtual HRESULT SetValue64(LONGLONG value) = 0;
    // 12: the writer set by 10, without a reference; E_POINTER (the output untouched) while none is set.
    virtual HRESULT GetLiveSource(IQnFileWriter** writer) = 0;
};

// ---- The MPEG-2 program-stream splitter ----

inline constexpr CLSID CLSID_QnMPEG2Splitter = com::GuidLiteral("{2D28EFFF-3FDA-45A6-876D-1965214886EE}");
inline constexpr const wchar_t* kQnSplitterName = L"Quenlor MPEG2 Splitter";
inline constexpr const wchar_t* kQnSplitterInput = L"Input";
// Offered after connection, each only for a stream found.
inline constexpr const wchar_t* kQnSplitterVideo = L"Video";
inline constexpr const wchar_t* kQnSplitterAudio = L"Audio";
inline constexpr const wchar_t* kQnSplitterLpcm = L"LPCM";
inline constexpr const wchar_t* kQnSplitterAc3 = L"AC3";

// ---- The VBI analyzer ----

inline constexpr CLSID CLSID_QnVBIAnalyzer = com::GuidLiteral("{1FE10F4C-BF9C-4928-93B3-4FB985D8A4B0}");
inline constexpr const wchar_t* kQnVbiAnalyzerInput = L"VBI In";
inline constexpr DWORD kVbiAnalyzerSettingsSize = 48;  // twelve 32-bit values

struct COM_INTERFACE(IVBIAnalyzer, IUnknown, "{1FE10F4C-BF9C-4928-93B3-4FB985D8A4B9}") {
    virtual HRESULT Reserved3() = 0;
    virtual HRESULT Reserved4() = 0;
    // 5: the 48-byte settings block.
    virtual HRESULT SetSettings(const BYTE* block) = 0;
};

// ---- The stream source ----

inline constexpr CLSID CLSID_KelmSource = com::GuidLiteral("{06FDB4B0-47E2-4804-8459-2BA596E7821E}");
inline constexpr const wchar_t* kKelmSourceGraphName = L"Kelm File Reader";
inline constexpr const wchar_t* kKelmSourceOutput = L"Kelm Output";
// The media-seeking position of the source: progress through the file, 10000 = the whole file.
inline constexpr LONGLONG kKelmSourceWholeFile = 10000;
