/*
 * Describes how a host drives a codec or effect that has no pins or threads of its own. The host
 * sets the types on the streams, feeds data with ProcessInput and collects results with
 * ProcessOutput, with IMediaBuffer carrying the bytes both ways. Type negotiation comes before
 * processing, and the status flags decide whether the host pulls again or feeds more. The
 * registration functions at the end make an object discoverable under a category.
 */
#pragma once
// DirectX Media Objects as the DMO Wrapper filter hosts them: the media object and its buffers.

#include "platform/dshow/graph/runtime.h"
#include "platform/dshow/interfaces.h"

using DMO_MEDIA_TYPE = AM_MEDIA_TYPE;

inline constexpr DWORD DMO_INPUT_DATA_BUFFERF_SYNCPOINT = 0x1;
// Says that the timestamp argument is valid; without it the value is ignored. A key frame with a
// start time but no duration passes 0x1 | 0x2 = 0x3.
inline constexpr DWORD DMO_INPUT_DATA_BUFFERF_TIME = 0x2;
inline constexpr DWORD DMO_INPUT_DATA_BUFFERF_TIMELENGTH = 0x4;
inline constexpr DWORD DMO_OUTPUT_DATA_BUFFERF_SYNCPOINT = 0x1;
inline constexpr DWORD DMO_OUTPUT_DATA_BUFFERF_TIME = 0x2;
inline constexpr DWORD DMO_OUTPUT_DATA_BUFFERF_TIMELENGTH = 0x4;
// More output is waiting for the input already given, so ProcessOutput must be called again before
// new input is fed.
inline constexpr DWORD DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE = 0x1000000;
// Checks whether a type would be accepted without changing the current one.
inline constexpr DWORD DMO_SET_TYPEF_TEST_ONLY = 0x1;
inline constexpr DWORD DMO_SET_TYPEF_CLEAR = 0x2;
inline constexpr DWORD DMO_PROCESS_OUTPUT_DISCARD_WHEN_NO_BUFFER = 0x1;
// Marks the end when GetInputType or GetOutputType is called with rising indexes; it ends the loop
// and is not an error to report.
inline constexpr HRESULT DMO_E_NO_MORE_ITEMS = Hresult(0x80040206);

struct COM_INTERFACE(IMediaBuffer, IUnknown, "{59EFF8B9-938C-4A26-82F2-95CB84CDC837}") {
    // Sets how many bytes are valid, not the capacity, so it can't exceed what GetMaxLength
    // reports. A producer calls it after writing.
    virtual HRESULT SetLength(DWORD length) = 0;
    virtual HRESULT GetMaxLength(DWORD* maxLength) = 0;
    virtual HRESULT GetBufferAndLength(BYTE** buffer, DWORD* length) = 0;
};

// The caller supplies one entry per output stream and fills in pBuffer. The object writes
// dwStatus, and the two times count only if their flags are set there.
struct DMO_OUTPUT_DATA_BUFFER {
    IMediaBuffer* pBuffer;
    DWORD dwStatus;
    REFERENCE_TIME rtTimestamp;
    REFERENCE_TIME rtTimelength;
};

struct COM_INTERFACE(IMediaObject, IUnknown, "{D8AD0F58-5494-4102-97C5-EC798E59BCF4}") {
    virtual HRESULT GetStreamCount(DWORD* inputs, DWORD* outputs) = 0;
    virtual HRESULT GetInputStreamInfo(DWORD stream, DWORD* flags) = 0;
    virtual HRESULT GetOutputStreamInfo(DWORD stream, DWORD* flags) = 0;
    virtual HRESULT GetInputType(DWORD stream, DWORD index, DMO_MEDIA_TYPE* type) = 0;
    virtual HRESULT GetOutputType(DWORD stream, DWORD index, DMO_MEDIA_TYPE* type) = 0;
    virtual HRESULT SetInputType(DWORD stream, const DMO_MEDIA_TYPE* type, DWORD flags) = 0;
    virtual HRESULT SetOutputType(DWORD stream, const DMO_MEDIA_TYPE* type, DWORD flags) = 0;
    virtual HRESULT GetInputCurrentType(DWORD stream, DMO_MEDIA_TYPE* type) = 0;
    virtual HRESULT GetOutputCurrentType(DWORD stream, DMO_MEDIA_TYPE* type) = 0;
    virtual HRESULT GetInputSizeInfo(DWORD stream, DWORD* size, DWORD* lookahead, DWORD* alignment) = 0;
    virtual HRESULT GetOutputSizeInfo(DWORD stream, DWORD* size, DWORD* alignment) = 0;
    virtual HRESULT GetInputMaxLatency(DWORD stream, REFERENCE_TIME* latency) = 0;
    virtual HRESULT SetInputMaxLatency(DWORD stream, REFERENCE_TIME latency) = 0;
    virtual HRESULT Flush() = 0;
    virtual HRESULT Discontinuity(DWORD stream) = 0;
    virtual HRESULT AllocateStreamingResources() = 0;
    virtual HRESULT FreeStreamingResources() = 0;
    virtual HRESULT GetInputStatus(DWORD stream, DWORD* flags) = 0;
    // The object may keep a reference to the buffer until it has consumed the data, so the host
    // must not reuse the memory while others hold the buffer.
    virtual HRESULT ProcessInput(DWORD stream, IMediaBuffer* buffer, DWORD flags, REFERENCE_TIME timestamp,
                                 REFERENCE_TIME timelength) = 0;
    // count must equal the number of output streams. S_FALSE means that no output was produced,
    // which normally calls for more input.
    virtual HRESULT ProcessOutput(DWORD flags, DWORD count, DMO_OUTPUT_DATA_BUFFER* buffers,
                                  DWORD* status) = 0;
    virtual HRESULT Lock(LONG lock) = 0;
};

// Media-object categories.
inline constexpr GUID DMOCATEGORY_AUDIO_EFFECT = com::GuidLiteral("{F3602B3F-0592-48DF-A4CD-674721E7EBEB}");
inline constexpr GUID DMOCATEGORY_AUDIO_DECODER = com::GuidLiteral("{57F2DB8B-E6BB-4513-9D43-DCD2A6593125}");
inline constexpr GUID DMOCATEGORY_VIDEO_DECODER = com::GuidLiteral("{4A69B442-28BE-4991-969C-B500ADF5D8A8}");

// A major type and subtype without a format block, enough for matching during a search. In
// DMORegister the counts are numbers of these pairs, not of single GUIDs.
struct DMO_PARTIAL_MEDIATYPE {
    GUID type;
    GUID subtype;
};

// Registers a media object under HKCR\DirectShow\MediaObjects (its name and the types it takes and gives)
// and in its category; the filter mapper offers the decoders among them, hosted by the DMO wrapper.
DSHOW_RUNTIME_EXPORT HRESULT DMORegister(LPCWSTR name, REFCLSID clsid, REFGUID category, DWORD flags,
                                         DWORD inputTypeCount, const DMO_PARTIAL_MEDIATYPE* inputTypes,
                                         DWORD outputTypeCount, const DMO_PARTIAL_MEDIATYPE* outputTypes);
// Removes the object from its category, and its entry once it is in no category; S_OK when absent.
DSHOW_RUNTIME_EXPORT HRESULT DMOUnregister(REFCLSID clsid, REFGUID category);
