#pragma once
// CAdapterConfig: the one configuration and state record of an opened adapter: the copy of the create block,
// part A (what this card has: filter names, I2C access, which branches exist, capture defaults) and part B
// (the run-time state the graphs and controllers share). Every controller and graph class is handed the two
// parts and reads and writes them directly, under the adapter's lock; the words the monitor threads read
// without it are SharedWords.

#include <cstddef>
#include <cstdint>

#include "adapter/interface/nuvra_adapter_records.h"
#include "adapter/shared_word.h"
#include "hwaccess/mgr/interface/nuvra_records.h"
#include "platform/dshow/records.h"

struct IIICMgr;
struct IMediaControl;
struct IMediaSeeking;
struct IBaseFilter;
struct IVideoWindow;
struct IBasicAudio;
struct IAMTVTuner;
struct IKsPropertySet;
struct IAMTVAudio;
struct IAMAnalogVideoDecoder;
struct IAMStreamConfig;
struct IAMVideoProcAmp;

namespace nuvra {

class DecoderStatusCommands;

inline constexpr int kFilterNameSize = 50;
inline constexpr int kFilterNames = 10;
inline constexpr int kFileNameSize = 260;

// Records kept for 1001 per channel, by their number of ints.
inline constexpr int kEncRecordInts01 = 22;
inline constexpr int kEncRecordIntsHw = 27;
inline constexpr int kEncRecordIntsAsf = 21;
inline constexpr int kEncRecordIntsAvi = 4;
inline constexpr int kEncRecordIntsSwMpeg = 35;
inline constexpr int kEncRecordIntsStreamer = 25;
inline constexpr int kTranscodeParamsSize = 564;
inline constexpr int kSnapshotRequestSize = 272;

struct AdapterPartA {
    std::int32_t useIicManager;
    char iicManagerFile[kFileNameSize];  // kept; the server is created by class id
    std::int32_t iicBackendMask;
    std::int32_t iicAccessMode;
    std::int32_t reserved0;
    IIICMgr* iicManager;  // the adapter holds the reference; this is its view for the controllers
    NuvraCreateBlock* createBlock;
    std::int32_t reserved1[3];
    NuvraAdapterInfo adapterInfo;
    std::int32_t tunerNameCount;
    char tunerNames[kFilterNames][kFilterNameSize];
    char crossbarName[kFilterNameSize];
    char tvAudioName[kFilterNameSize];
    std::int32_t captureNameCount;
    char captureNames[kFilterNames][kFilterNameSize];
    char audioCaptureName[150];
    char encoderName[200];
    char transcoderName[kFilterNameSize];
    std::int32_t videoStreamOn;
    std::int32_t audioStreamOn;
    std::int32_t videoTransformOn;
    std::int32_t videoRendererKind;
    std::int32_t overlayStreamCount;
    std::int32_t audioRendererKind;
    std::int32_t registerCoreGraph;  // in the running-object table
    std::int32_t tunerPresent;
    std::int32_t separateAudioCapture;
    std::int32_t availablePreview;  // type 0 channel 0
    std::int32_t availableVbi;      // type 1 channel 0
    std::int32_t vbiClosedCaptions;
    std::int32_t vbiTeletext;
    std::int32_t vbiAnalyzer;
    std::int32_t availableHwEncoder[5];  // type 2 channels 0..4
    std::int32_t availableSwEncoder[4];  // type 3 channels 64..67
    std::int32_t videoTeeKind;           // 1 smart tee, 0 infinite tee
    std::int32_t audioTeeKind;
    std::int32_t reserved2[2];
    std::int32_t availableType64[2];
    std::int32_t availableType65;
    std::int32_t registerFileSourceGraph;
    std::int32_t availableFileSource[4];  // type 128 channels 0..3
    std::int32_t fileSourceAudioProcessor;
    std::int32_t registerPlaybackGraph;
    std::int32_t availableRemux;  // type 160 channel 0
    std::int32_t registerTranscodeGraph;
};

// Enabled flag and selected channel of one graph type.
struct BranchChoice {
    std::int32_t enabled;
    std::int32_t channel;
};

// Formats of the built branch (1303).
struct NuvraStreamFormatInfo {
    std::int32_t videoPresent;
    std::int32_t audioPresent;
    AM_MEDIA_TYPE video;
    AM_MEDIA_TYPE audio;
};

// The video-process block of 808 and 809: the mode, the processing filter's 64-byte settings area and 192
// bytes carried along.
struct NuvraVideoProcess {
    std::int32_t mode;
    std::int32_t settings[16];
    std::uint8_t carried[192];
};
static_assert(sizeof(NuvraVideoProcess) == 260 && offsetof(NuvraVideoProcess, carried) == 68);

// The output option of 1603.
struct OutputOption {
    std::int32_t enabled;
    char file[kFileNameSize];
    wchar_t wideFile[kFileNameSize];
};

struct AdapterPartB {
    // Built flags of every branch.
    SharedInt builtPreview;
    SharedInt builtVbi;
    SharedInt builtHwEncoder[5];
    SharedInt builtSwEncoder[4];
    SharedInt builtType64[2];
    SharedInt builtType65;
    SharedInt builtFileSource[4];
    SharedInt builtRemux;
    // Graph types 0, 1, 2, 3, 64, 65, 128, 160.
    BranchChoice branches[8];
    SharedInt runState[4];  // graphs 0..3
    IMediaControl* graphControl[4];
    IMediaSeeking* graphSeeking[4];
    // Filters the graphs share.
    IBaseFilter* videoTransformer;
    IBaseFilter* overlayMixer;
    IBaseFilter* videoRenderer;
    IVideoWindow* videoWindow;
    IBaseFilter* audioRenderer;
    IBaseFilter* fileWriter;
    IUnknown* fileWriterControl;
    IUnknown* fileReaderControl;  // the playback graph's own reader
    IBaseFilter* dumpFilter;
    IUnknown* formatCapture;
    IBaseFilter* playbackSource;
    IBasicAudio* basicAudio;
    IBaseFilter* line21Decoder;
    IBaseFilter* wstDecoder;
    // Views the graph objects set while they hold these filters: the MPEG capture graph's encoder, the
    // software capture branches' ASF writer and AVI file writer, the playback graph's audio processor.
    IBaseFilter* encoderFilter;
    IBaseFilter* asfWriter;
    IBaseFilter* aviFileWriter;
    IBaseFilter* audioProcessor;
    // The live capture graph's driver filters and their interfaces, views of what the core holds while it is
    // built (graph 0's control and seeking are graphControl[0] and graphSeeking[0]).
    SharedInt coreBuilt;
    IBaseFilter* crossbar;
    IBaseFilter* captureFilter;
    IAMTVTuner* tvTuner;
    IKsPropertySet* tunerProperties;
    IKsPropertySet* captureProperties;
    IAMTVAudio* tvAudio;
    IAMAnalogVideoDecoder* videoDecoder;
    IAMStreamConfig* captureConfig;
    IAMVideoProcAmp* captureProcAmp;
    IAMStreamConfig* previewConfig;
    IAMVideoProcAmp* previewProcAmp;
    std::int32_t tunerModes;  // the tuner's available modes, read once when the core is built
    // Tuner.
    std::int32_t tunerMode;
    std::int32_t country;
    std::int32_t tunerInput;
    std::int32_t tunerStandard;
    std::int32_t frequencyHz;
    std::int32_t channel;
    SharedInt videoInput;  // 801
    std::int32_t videoStandard;
    std::int32_t pictureTarget;
    std::int32_t captureSizeId;  // set by the software capture branches
    std::int32_t videoSizeId;    // 511
    HWND ownerWindow;
    std::int32_t pictureLevels[5];  // brightness, contrast, hue, saturation, sharpness
    NuvraVideoProcess videoProcess;
    std::int32_t aspectMode;
    // What full screen remembers of the owner window: its rectangle (x, y, width, height) and styles.
    std::int32_t restoreRect[4];
    std::int32_t restoreStyle;
    std::int32_t restoreExStyle;
    std::int32_t fullScreen;
    DecoderStatusCommands* decoderStatus;  // set at initialisation
    std::int32_t audioSettings[10];        // from the audio input on
    std::int32_t vbiSettings[8];
    // Encoder records of 1001 by channel: 0/1, 2..4, 64, 65, 66, 67.
    std::int32_t encChannel01[kEncRecordInts01];
    std::int32_t encHardware[kEncRecordIntsHw];
    std::int32_t encAsf[kEncRecordIntsAsf];
    std::int32_t encAvi[kEncRecordIntsAvi];
    std::int32_t encSwMpeg[kEncRecordIntsSwMpeg];
    std::int32_t encStreamer[kEncRecordIntsStreamer];
    char recordFile[kFileNameSize];
    wchar_t wideRecordFile[kFileNameSize];
    char sourceFile[kFileNameSize];
    wchar_t wideSourceFile[kFileNameSize];
    SharedInt64 recordLimit;
    std::int32_t transcoderPresent;
    std::uint8_t transcodeParams[kTranscodeParamsSize];
    std::int32_t playOption;
    std::int32_t timeShift[4];
    std::int64_t timeShiftMargins[2];  // of the time-shift seek
    std::int32_t streamFormatValid;
    NuvraStreamFormatInfo streamFormat;
    std::uint8_t snapshotRequest[kSnapshotRequestSize];
    OutputOption outputOption;
    // Monitors.
    SharedInt monitorMask;
    SharedInt monitorPeriods[6];  // flags 1, 2, 4, 8, 16, 32, in ms
    SharedInt monitorTick;        // ms
    std::int32_t processorMode;   // 1902
    std::int32_t processorValue;
};

class CAdapterConfig {
  public:
    // Every field zero, the create-block pointers set, part B's defaults, then this card's part A.
    CAdapterConfig();
    // Frees the recorded stream formats' blocks.
    virtual ~CAdapterConfig();
    CAdapterConfig(const CAdapterConfig&) = delete;
    CAdapterConfig& operator=(const CAdapterConfig&) = delete;

    virtual void SetCreateBlock(const NuvraCreateBlock& block);
    virtual NuvraCreateBlock* GetCreateBlock() { return createBlock_; }
    // Both parts overwritten whole from records of the same layout; the create-block pointers then point at
    // this record's own copy again.
    virtual void CopyFrom(const AdapterPartA& a, const AdapterPartB& b);
    virtual AdapterPartA* GetPartA() { return &a_; }
    virtual AdapterPartB* GetPartB() { return &b_; }
    // This card's part A.
    virtual void ApplyDefaults();

    // The adapter of a card's channel 2 or above finds its filters under their names followed by " <n>"; the
    // transcoder keeps its name. False (names unchanged) when a name would not fit.
    bool ApplyInstanceSuffix();

  private:
    void ApplyBaseDefaults();
    void ReleaseStreamFormats();

    NuvraCreateBlock* createBlock_ = &block_;
    NuvraCreateBlock block_{};
    AdapterPartA a_{};
    AdapterPartB b_{};
};

}  // namespace nuvra
