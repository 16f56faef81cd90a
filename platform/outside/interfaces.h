#pragma once
// The outside media components as their clients see them: class ids, interface ids and the order of each
// interface's operations, which callers rely on by position. Compiled unchanged by the components and by
// the programs that create them.

#include "platform/com/bstr.h"
#include "platform/dshow/dshow.h"
#include "platform/outside/wm_format.h"  // the Windows Media runtime and the ASF writer

// ---- Classes ----

inline constexpr CLSID CLSID_QnFileWriter = com::GuidLiteral("{8E08FDE4-3BB0-4A35-B8A5-ED1F909C3234}");
inline constexpr CLSID CLSID_QnVideoDataTransformer =
    com::GuidLiteral("{CE3B5983-DDED-4AA9-B1BD-A89422FF58C0}");
inline constexpr CLSID CLSID_McMpegSplitter = com::GuidLiteral("{2BE4D120-6F2E-4B3A-B0BD-E880917238DC}");
inline constexpr CLSID CLSID_McMpegAudioDecoder = com::GuidLiteral("{2BE4D130-6F2E-4B3A-B0BD-E880917238DC}");
inline constexpr CLSID CLSID_McMpegVideoDecoder = com::GuidLiteral("{2BE4D140-6F2E-4B3A-B0BD-E880917238DC}");
inline constexpr CLSID CLSID_FfdshowAudioDecoder = com::GuidLiteral("{0F40E1E5-4F79-4988-B1A9-CC98794E6B55}");
inline constexpr CLSID CLSID_QnSoftwareMpegEncoder =
    com::GuidLiteral("{2CA08691-54CF-4E1E-9CE5-1E5E7A0D6580}");
inline constexpr CLSID CLSID_QnStreamingFilter = com::GuidLiteral("{50B5272B-F755-42F8-A3EB-A495511EC3A0}");
inline constexpr CLSID CLSID_QnAudioProcessorDmo = com::GuidLiteral("{189115AF-92C7-4E2A-8CB3-B7574A21208A}");
inline constexpr CLSID CLSID_UleadMpegMuxer = com::GuidLiteral("{CF957F80-77FE-4192-A59F-95CA43BD04BA}");
// The stream-information object has no published id; this platform gives it one.
inline constexpr CLSID CLSID_KelmStreamInfo = com::GuidLiteral("{7C3E5A10-9B2D-4F61-8E47-2A6D0C1B5F21}");

// The Windows Media decoder objects the ASF playback branch wraps.
inline constexpr CLSID CLSID_WMVideoDecoderDmo = com::GuidLiteral("{82D353DF-90BD-4382-8BC2-3F6192B76E34}");
inline constexpr CLSID CLSID_WMVideoAdvancedDecoderDmo =
    com::GuidLiteral("{03BE3AC4-84B7-4E0E-A78D-D3524E60395A}");
inline constexpr CLSID CLSID_WMVScreenDecoderDmo = com::GuidLiteral("{7BAFB3B1-D8F4-4279-9253-27DA423108DE}");
inline constexpr CLSID CLSID_WMAudioDecoderDmo = com::GuidLiteral("{2EEB4ADF-4578-4D10-BCA7-BB955F56320A}");
inline constexpr CLSID CLSID_WMSpeechDecoderDmo = com::GuidLiteral("{874131CB-4ECC-443B-8948-746B89595D20}");

// ---- The file writer ----

// PeekBuffer's guard is the distance a reader keeps from the write offset.
struct COM_INTERFACE(IQnFileWriter, IUnknown, "{027AAC61-D62A-4799-B3C3-3E7A37073466}") {
    virtual HRESULT GetWrittenLength(LONGLONG* bytes) = 0;                    // 1: bytes written to the file
    virtual HRESULT GetRecordedAmount(LONGLONG* milliseconds) = 0;            // 2: bytes x 8000 / rate
    virtual HRESULT SetFileName(LPCWSTR path) = 0;                            // 3: "" closes
    virtual HRESULT GetWriteOffset(LONGLONG* offset) = 0;                     // 4: wraps at the ring size
    virtual HRESULT SetLimit(DWORD low, LONG high) = 0;                       // 5: bytes
    virtual HRESULT GetCurrentLength(LONGLONG* bytes) = 0;                    // 6: bytes in the recording
    virtual HRESULT GetLiveFlag(DWORD* live) = 0;                             // 7: 1 with a memory ring
    virtual HRESULT SetTimeShiftOff(int off) = 0;                             // 8: 1 plain file, 0 ring file
    virtual HRESULT Close() = 0;                                              // 9
    virtual HRESULT Enable(int enable) = 0;                                   // 10: 0 drops samples
    virtual HRESULT GetBitRate(LONGLONG* bitsPerSecond) = 0;                  // 11
    virtual HRESULT PeekBuffer(BYTE** base, DWORD* size, DWORD* writeOffset,  // 12: the memory ring
                               DWORD* guard) = 0;
    virtual HRESULT Reserved13() = 0;                       // E_NOTIMPL
    virtual HRESULT Reserved14() = 0;                       // E_NOTIMPL
    virtual HRESULT Reserved15() = 0;                       // E_NOTIMPL
    virtual HRESULT SetMode(int mode) = 0;                  // 16: 2 a growing file
    virtual HRESULT Reserved17() = 0;                       // E_NOTIMPL
    virtual HRESULT SetParameter(int key, int* value) = 0;  // 18: see the keys below
};

inline constexpr int kQnWriterParamBitRate = 0;     // bit/s
inline constexpr int kQnWriterParamMemoryRing = 1;  // bytes of the memory ring
inline constexpr int kQnWriterModeGrowing = 2;

// ---- The video data transformer ----

// What the transformer calls back with a value for its owner (one operation, no reference counting).
class IQnValueSource {
  public:
    virtual HRESULT RaiseValue(LONG value) = 0;

  protected:
    ~IQnValueSource() = default;
};

struct QnFrameFormat {
    DWORD bitCount;
    DWORD bytesPerPixel;
    DWORD width;
    DWORD height;
};
static_assert(sizeof(QnFrameFormat) == 16);

inline constexpr DWORD kQnProcessingAreaSize = 64;
inline constexpr DWORD kQnProcessingRecordHalf = 72;  // the settings record's second half starts here

struct COM_INTERFACE(IQnVideoDataTransformer, IUnknown, "{3B5AEE7C-AB21-4329-91F0-D5B44EAB1FC3}") {
    virtual HRESULT GetStatus(DWORD* state) = 0;                                   // 1
    virtual HRESULT Reserved2() = 0;                                               // 2: E_NOTIMPL
    virtual HRESULT GetFrameFormat(QnFrameFormat* format) = 0;                     // 3
    virtual HRESULT SetProcessing(LONG mode, const BYTE* area, DWORD size) = 0;    // 4
    virtual HRESULT ArmGrab(LONG arm, BYTE* buffer) = 0;                           // 5: next frame copied
    virtual HRESULT IsGrabDone(LONG* done) = 0;                                    // 6
    virtual HRESULT SetSettingsRecord(const BYTE* first, const BYTE* second) = 0;  // 7
    virtual HRESULT SetMode(LONG mode) = 0;                                        // 8
    virtual HRESULT GetMode(LONG* mode) = 0;                                       // 9
    virtual HRESULT RegisterValueCallback(IQnValueSource* source) = 0;             // 10
};

// ---- The MPEG video decoder ----

// The settings block of slots 6 and 7.
struct McVideoDecoderSettings {
    DWORD size;          // sizeof the block
    DWORD outputFormat;  // 0 any, 1 YUY2, 2 UYVY, 3 RGB32
    DWORD deinterlace;   // byte offset 8: 0 off
    DWORD skipBFrames;   // stored only
    DWORD reserved[4];
};
static_assert(sizeof(McVideoDecoderSettings) == 32 && offsetof(McVideoDecoderSettings, deinterlace) == 8);

struct COM_INTERFACE(IMcVideoDecoderSettings, IUnknown, "{2BE4D141-6F2E-4B3A-B0BD-E880917238DC}") {
    virtual HRESULT Reserved1() = 0;  // E_NOTIMPL
    virtual HRESULT Reserved2() = 0;  // E_NOTIMPL
    // The video format block of the stream to come (an MPEG-2 video info block or a video info header).
    virtual HRESULT SetInputFormat(const BYTE* format, DWORD size) = 0;       // 3
    virtual HRESULT SetOutputFormat(const BYTE* format, DWORD size) = 0;      // 4
    virtual HRESULT Reserved5() = 0;                                          // E_NOTIMPL
    virtual HRESULT GetSettings(McVideoDecoderSettings* settings) = 0;        // 6
    virtual HRESULT SetSettings(const McVideoDecoderSettings* settings) = 0;  // 7
};

// ---- What the decoders count (this platform's) ----

// Packets a decoder could not decode: each is dropped and counted, and the stream goes on.
struct COM_INTERFACE(IQnDecoderStatistics, IUnknown, "{7C3E5A42-9B2D-4F61-8E47-2A6D0C1B5F21}") {
    virtual HRESULT GetBadPackets(LONG* packets) = 0;
};

// ---- The software MPEG encoder ----

inline constexpr DWORD kQnEncoderSettingsSize = 1040;
inline constexpr DWORD kQnEncoderStreamBlockSize = 32;

struct COM_INTERFACE(IQnSoftwareEncoderSettings, IUnknown, "{2CA08691-54CF-4E1E-9CE5-1E5E7A0D6589}") {
    virtual HRESULT Reserved1() = 0;                                                           // E_NOTIMPL
    virtual HRESULT Reserved2() = 0;                                                           // E_NOTIMPL
    virtual HRESULT Reserved3() = 0;                                                           // E_NOTIMPL
    virtual HRESULT Initialize(LONG presetKind, LONG pal, LONG firstFamily, LONG preset) = 0;  // 4
    virtual HRESULT Reserved5() = 0;                                                           // E_NOTIMPL
    // The encoder's own 1,040-byte block, edited in place by the caller.
    virtual HRESULT GetSettings(BYTE** block) = 0;                     // 6
    virtual HRESULT ApplySettings(BYTE* block) = 0;                    // 7
    virtual HRESULT ValidateSettings(BYTE* block, LONG* problem) = 0;  // 8
    virtual HRESULT Reserved9() = 0;                                   // E_NOTIMPL
    virtual HRESULT Reserved10() = 0;                                  // E_NOTIMPL
    virtual HRESULT GetStreamBlock(BYTE** block) = 0;                  // 11: 32 bytes
    virtual HRESULT ApplyStreamBlock(BYTE* block) = 0;                 // 12
};

// ---- The A/V-to-ASF streaming filter ----

struct COM_INTERFACE(IQnStreamerSettings, IUnknown, "{50B5272B-F755-42F8-A3EB-A495511EC3A9}") {
    virtual HRESULT GetStatus(LONG* samples) = 0;                   // 1
    virtual HRESULT Reserved2() = 0;                                // E_NOTIMPL
    virtual HRESULT SetBlockA(const LONG* values, LONG count) = 0;  // 3: 2 values
    virtual HRESULT SetBlockB(const LONG* values, LONG count) = 0;  // 4: 4 values
    virtual HRESULT SetBlockC(const LONG* values, LONG count) = 0;  // 5: 5 values
    virtual HRESULT SetBlockD(const LONG* values, LONG count) = 0;  // 6: 15 values
};

// What tests read back of the two settings interfaces above (this platform's).
struct COM_INTERFACE(IQnSoftwareEncoderScript, IUnknown, "{7C3E5A32-9B2D-4F61-8E47-2A6D0C1B5F21}") {
    // The four values of the last Initialize: preset kind, pal, first family, preset.
    virtual HRESULT GetInitialize(LONG* values) = 0;
};
struct COM_INTERFACE(IQnStreamerScript, IUnknown, "{7C3E5A33-9B2D-4F61-8E47-2A6D0C1B5F21}") {
    // Block 0 (A) to 3 (D) as last set: `count` holds the room and gets the number of values stored.
    virtual HRESULT GetBlock(LONG block, LONG* values, LONG* count) = 0;
};

// ---- The audio-effect object ----

// The 20-byte option block: its size, then the option (0 left, 1 right, 2 both) and three zero words.
struct QnAudioOption {
    DWORD size;
    LONG option;
    DWORD reserved[3];
};
static_assert(sizeof(QnAudioOption) == 20);

struct COM_INTERFACE(IQnAudioProcessorOption, IUnknown, "{9AE9B11C-4EF8-42BC-9484-65EA0008964F}") {
    virtual HRESULT SetOption(const BYTE* block) = 0;  // 1
};

// ---- The stream-information object ----

struct COM_INTERFACE(IKelmStreamInfo, IUnknown, "{7C3E5A11-9B2D-4F61-8E47-2A6D0C1B5F21}") {
    virtual HRESULT Reserved1() = 0;  // E_NOTIMPL
    virtual HRESULT Reserved2() = 0;
    virtual HRESULT Reserved3() = 0;
    virtual HRESULT Reserved4() = 0;
    virtual HRESULT Reserved5() = 0;
    virtual HRESULT Reserved6() = 0;
    virtual HRESULT Reserved7() = 0;
    virtual HRESULT Reserved8() = 0;
    virtual HRESULT GetStreamCount(LONG* count) = 0;      // 9
    virtual HRESULT GetDuration(LONGLONG* duration) = 0;  // 10: 100 ns units
    virtual HRESULT Reserved11() = 0;
    // S_OK when the file opens as an MPEG stream, else VFW_E_UNKNOWN_FILE_TYPE.
    virtual HRESULT Open(LPCWSTR path) = 0;  // 12
};

// ---- The media detector (the editing services' published class and interface) ----

inline constexpr CLSID CLSID_MediaDet = com::GuidLiteral("{65BD0711-24D2-4FF7-9324-ED2E5D3ABAFA}");

struct COM_INTERFACE(IMediaDet, IUnknown, "{65BD0710-24D2-4FF7-9324-ED2E5D3ABAFA}") {
    virtual HRESULT get_Filter(IUnknown** filter) = 0;
    virtual HRESULT put_Filter(IUnknown* filter) = 0;
    virtual HRESULT get_OutputStreams(LONG* streams) = 0;
    virtual HRESULT get_CurrentStream(LONG* stream) = 0;
    virtual HRESULT put_CurrentStream(LONG stream) = 0;
    virtual HRESULT get_StreamType(GUID* type) = 0;
    virtual HRESULT get_StreamTypeB(BSTR* type) = 0;
    virtual HRESULT get_StreamLength(double* seconds) = 0;
    virtual HRESULT get_Filename(BSTR* name) = 0;
    virtual HRESULT put_Filename(BSTR name) = 0;
    // With no buffer, the size a call with one needs: a bitmap header and 24-bit bottom-up rows.
    virtual HRESULT GetBitmapBits(double streamTime, LONG* bufferSize, char* buffer, LONG width,
                                  LONG height) = 0;
    virtual HRESULT WriteBitmapBits(double streamTime, LONG width, LONG height, BSTR fileName) = 0;
    virtual HRESULT get_StreamMediaType(AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT GetSampleGrabber(IUnknown** grabber) = 0;
    virtual HRESULT get_FrameRate(double* rate) = 0;
    virtual HRESULT EnterBitmapGrabMode(double seekTime) = 0;
};

// ---- The Kelm Demultiplexer and the video decoder the stream source filter reaches ----

// The outside filters have no published ids; this platform gives them ones. The graph finds them by the
// friendly names "Kelm Demultiplexer" and "NVidia Video Decoder".
inline constexpr CLSID CLSID_KelmDemultiplexer = com::GuidLiteral("{7C3E5A20-9B2D-4F61-8E47-2A6D0C1B5F21}");
inline constexpr CLSID CLSID_NvidiaVideoDecoder = com::GuidLiteral("{7C3E5A21-9B2D-4F61-8E47-2A6D0C1B5F21}");

// A stream description as the decoder source's installer gives it (20 bytes).
struct KelmStreamDesc {
    DWORD reserved0;
    DWORD kind;  // 0x10000000 program stream; 0x10000001, 0x10000002 elementary stream
    DWORD video;
    DWORD audio;
    DWORD reserved16;
};
static_assert(sizeof(KelmStreamDesc) == 20 && offsetof(KelmStreamDesc, audio) == 12);

// Video (A) and audio (B) statistics, in the shape of the source filter's own.
struct COM_INTERFACE(IKelmDemuxStatusA, IUnknown, "{3A5B14A1-E485-4061-BC19-0A8103AADE5B}") {
    virtual HRESULT GetRate(float* megabitsPerSecond) = 0;
    virtual HRESULT GetQueueStatus(DWORD* capacity, DWORD* fillLevel, DWORD* count, LONGLONG* bytes) = 0;
};
struct COM_INTERFACE(IKelmDemuxStatusB, IUnknown, "{FEFF0FC5-13B9-4C4F-88B4-9A83EF2CA2FE}") {
    virtual HRESULT GetRate(float* kilobitsPerSecond) = 0;
    virtual HRESULT GetQueueStatus(DWORD* capacity, DWORD* fillLevel, DWORD* count, LONGLONG* bytes) = 0;
};
struct COM_INTERFACE(IKelmDemuxPosition, IUnknown, "{57C42328-E2F4-401B-864C-2A19AED9B0E4}") {
    virtual HRESULT GetPlayPosition(LONGLONG* position) = 0;   // normal play
    virtual HRESULT GetTrickPosition(LONGLONG* position) = 0;  // trick play
};
struct COM_INTERFACE(IKelmDemuxDecoderSetup, IUnknown, "{EA3229A6-4359-4C3D-A37B-1272B7DF5334}") {
    // 0 when the demultiplexer accepts the decoder source's streams.
    virtual HRESULT SetupDecoder(DWORD context, const KelmStreamDesc* video, const KelmStreamDesc* audio) = 0;
};
struct COM_INTERFACE(IKelmDemuxVideoLimits, IUnknown, "{8FD7768A-7C49-413A-A121-E5A444086712}") {
    // The video and audio subtypes as four 32-bit words each, the channel count and the sample rate.
    virtual HRESULT SetStreamLimits(DWORD video0, DWORD video1, DWORD video2, DWORD video3, DWORD audio0,
                                    DWORD audio1, DWORD audio2, DWORD audio3, DWORD channels, DWORD rate) = 0;
};
struct COM_INTERFACE(IKelmDecoderProperties, IUnknown, "{C0DFF467-D499-4986-972B-E1D9090FA941}") {
    virtual HRESULT GetProperty(DWORD number, DWORD* value) = 0;
};

// Tests script the two stand-ins' answers and read back the calls they received.
struct KelmDemuxStatus {
    float rate;
    DWORD capacity;
    DWORD fillLevel;
    DWORD count;
    LONGLONG bytes;
};
struct COM_INTERFACE(IKelmDemuxScript, IUnknown, "{7C3E5A30-9B2D-4F61-8E47-2A6D0C1B5F21}") {
    virtual HRESULT SetStatus(LONG audio, const KelmDemuxStatus* status) = 0;
    virtual HRESULT SetPositions(LONGLONG play, LONGLONG trick) = 0;
    virtual HRESULT SetSetupResult(HRESULT result) = 0;
    // The last decoder setup and how many there were.
    virtual HRESULT GetLastSetup(DWORD* context, KelmStreamDesc* video, KelmStreamDesc* audio,
                                 LONG* audioGiven, LONG* calls) = 0;
    // The last ten limit values and how many calls there were.
    virtual HRESULT GetLastLimits(DWORD* values, LONG* calls) = 0;
    virtual HRESULT GetSampleCount(LONG* samples) = 0;
};
struct COM_INTERFACE(IKelmDecoderScript, IUnknown, "{7C3E5A31-9B2D-4F61-8E47-2A6D0C1B5F21}") {
    virtual HRESULT SetProperty(DWORD number, DWORD value) = 0;
    virtual HRESULT GetReadCount(LONG* reads) = 0;
};
