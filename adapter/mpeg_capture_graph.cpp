/*
 * Builds and takes down one hardware-encoder branch at a time, and the built flags in the shared
 * part B say which one stands. An Add method puts the encoder behind the core's capture filter,
 * writes the stored record to it, hangs the channel's filters behind it and raises the flag last.
 * Steps are chained through an HRESULT, so the first failure skips the rest and the matching
 * Remove method clears what was made. The Remove methods therefore have to cope with a half-built
 * branch. The audio kind found while the demultiplexer pins are made decides later which decoder
 * and pin names are used.
 */
#include "adapter/mpeg_capture_graph.h"

#include <cstring>

#include "adapter/encoder_params.h"
#include "adapter/encoder_records.h"
#include "adapter/graph_core.h"
#include "platform/com/objbase.h"
#include "platform/outside/interfaces.h"

namespace nuvra {
namespace {

// ConnectEncoder looks for the encoder device by name in this category.
constexpr GUID kMultiplexerCategory = com::GuidLiteral("{7A5DE1D3-01A1-452C-B481-4FA2B96271E8}");

constexpr int kDefaultWidth = 720;
constexpr int kDefaultHeight = 480;
constexpr WORD kMpegAudioTag = 0x50;
// Stream ids in the program stream. MPEG audio has an id of its own, while AC-3 and LPCM share the
// private stream and are told apart by the sub-stream id.
constexpr ULONG kVideoStream = 0xE0;
constexpr ULONG kMpegAudioStream = 0xC0;
constexpr ULONG kPrivateStream = 0xBD;
constexpr ULONG kAc3SubStream = 0x80;
constexpr ULONG kLpcmSubStream = 0xA0;
// Bytes to skip at the start of each private-stream payload before the sound data begins, passed
// to MapStreamId as its data offset.
constexpr int kAc3DataOffset = 4;
constexpr int kLpcmDataOffset = 7;
// Values of iAud_StreamType in the encoder record; FillAudioType leaves the subtype as the caller
// set it for any other value.
constexpr int kAudioKindAc3 = 3;
constexpr int kAudioKindLpcm = 4;

// The block comes from CoTaskMemAlloc because media type formats are released with CoTaskMemFree.
// On failure the size stays 0, so pointer and size agree and the type can still be freed.
BYTE* AllocFormat(AM_MEDIA_TYPE* type, ULONG size) {
    type->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(size));
    type->cbFormat = type->pbFormat ? size : 0;
    if (type->pbFormat) {
        std::memset(type->pbFormat, 0, size);
    }
    return type->pbFormat;
}

}  // namespace

CMpegCaptureGraph::CMpegCaptureGraph(AdapterPartA* a, AdapterPartB* b, CGraphCore& core)
    : CGraphBase(a, b), core_(core) {}

// Only a branch whose flag is up is removed here; an Add that failed has already cleaned up after
// itself.
CMpegCaptureGraph::~CMpegCaptureGraph() {
    RemoveBranch();
}

// Returns the first channel with its flag up, or -1. AddBranch refuses a second channel, so at
// most one is expected.
int CMpegCaptureGraph::BuiltChannel() const {
    for (int channel = NUVRA_CH_HW_REC; channel <= NUVRA_CH_HW_DUMP; ++channel) {
        if (b_->builtHwEncoder[channel] != 0) {
            return channel;
        }
    }
    return -1;
}

// The range test comes first because the channel indexes both flag arrays. With channel 3 built,
// asking for 3 again gives S_OK and asking for 2 gives E_FAIL until RemoveBranch has run.
HRESULT CMpegCaptureGraph::AddBranch(int channel) {
    if (channel < NUVRA_CH_HW_REC || channel > NUVRA_CH_HW_DUMP || a_->availableHwEncoder[channel] == 0) {
        return E_FAIL;
    }
    if (b_->builtHwEncoder[channel] != 0) {
        return S_OK;
    }
    if (BuiltChannel() >= 0 || !core_.Graph() || !core_.CaptureFilter()) {
        return E_FAIL;  // the encoder is taken, or there is no live graph to build into
    }
    // The graph has to be set before any Add method runs, since they reach it through Graph().
    SetGraph(core_.Graph());
    switch (channel) {
        case NUVRA_CH_HW_REC:
            return AddRecord();
        case NUVRA_CH_HW_VIEW:
            return AddView();
        default:
            return AddDump();
    }
}

HRESULT CMpegCaptureGraph::RemoveBranch() {
    switch (BuiltChannel()) {
        case NUVRA_CH_HW_REC:
            return RemoveRecord();
        case NUVRA_CH_HW_VIEW:
            return RemoveView();
        case NUVRA_CH_HW_DUMP:
            return RemoveDump();
        default:
            return S_OK;
    }
}

// Only the record channel has a writer to finish, so the other channels and an idle object answer
// S_OK.
HRESULT CMpegCaptureGraph::FinishRecord() {
    return BuiltChannel() == NUVRA_CH_HW_REC ? FinishWriter() : S_OK;
}

// Does nothing for a filter that was never made, which lets the Remove methods run after a failure
// at any step. The reference is dropped even when there is no graph.
void CMpegCaptureGraph::RemoveOwnFilter(com::ComPtr<IBaseFilter>* filter) {
    if (*filter && Graph()) {
        RemoveDownstream(Graph(), filter->get(), true);
    }
    filter->Reset();
}

// ---- The encoder

HRESULT CMpegCaptureGraph::ConnectEncoder() {
    // Without a create block the search falls back to the encoder name, with an empty instance id
    // and number 0.
    const NuvraCreateBlock* block = a_->createBlock;
    encoder_ = FindDevice(kMultiplexerCategory, false, a_->encoderName, block ? block->instanceId : "",
                          block ? block->instanceNumber : 0);
    if (!encoder_) {
        return E_FAIL;
    }
    // If the graph refuses the filter, the reference is dropped at once and part B never sees the
    // pointer. A later failure leaves encoder_ set, and the channel's Remove method must call
    // DisconnectEncoder.
    HRESULT hr = Graph()->AddFilter(encoder_.get(), kEncoderName);
    if (FAILED(hr)) {
        encoder_.Reset();
        return hr;
    }
    b_->encoderFilter = encoder_.get();  // the settings controller's live updates reach it from now on
    IBaseFilter* capture = core_.CaptureFilter();
    // Each row is a capture filter output and the encoder input it feeds, video first. A link that
    // already exists counts as made, so it does not stop the build.
    const wchar_t* links[][2] = {{L"_CAPTURE", L"Video In"}, {L"Audio Out", L"Audio In"}};
    for (const auto& link : links) {
        hr = ConnectPins(Graph(), capture, link[0], encoder_.get(), link[1], true);
        if (FAILED(hr) && hr != VFW_E_ALREADY_CONNECTED) {
            return hr;
        }
    }
    return S_OK;
}

HRESULT CMpegCaptureGraph::DisconnectEncoder() {
    // Part B holds a plain pointer without a reference, so it is cleared before the encoder is
    // released.
    b_->encoderFilter = nullptr;
    RemoveOwnFilter(&encoder_);
    return S_OK;
}

HRESULT CMpegCaptureGraph::ApplyEncoderParams() {
    return nuvra::ApplyEncoderParams(encoder_.get(), HardwareEncoderRecord(b_));
}

// ---- Demultiplexer and decoders

HRESULT CMpegCaptureGraph::FillVideoType(AM_MEDIA_TYPE* type) {
    const NuvraEncParams& record = HardwareEncoderRecord(b_);
    if (type->cbFormat < sizeof(MPEG2VIDEOINFO) || !type->pbFormat) {
        return E_INVALIDARG;
    }
    auto* info = reinterpret_cast<MPEG2VIDEOINFO*>(type->pbFormat);
    VIDEOINFOHEADER2& header = info->hdr;
    header.rcSource = {0, 0, record.dwVid_Width, record.dwVid_Height};
    header.rcTarget = header.rcSource;
    header.bmiHeader.biWidth = record.dwVid_Width;
    header.bmiHeader.biHeight = record.dwVid_Height;
    header.dwBitRate = static_cast<DWORD>(record.dwVid_Bitrate);
    double framesPerSecond = 0;
    FrameRate(record.iVid_FrameRateCode, &framesPerSecond);
    // The unit is 100 ns, so a second is 10,000,000: 25 frames per second give 400,000, and 29.97
    // give 333,666 after truncation.
    header.AvgTimePerFrame = static_cast<REFERENCE_TIME>(10'000'000 / framesPerSecond);
    return S_OK;
}

// Expects a block the caller has already filled, because wBitsPerSample is read from it and not
// from the record. Subtype and format tag change only for AC-3 and LPCM.
HRESULT CMpegCaptureGraph::FillAudioType(AM_MEDIA_TYPE* type) {
    const NuvraEncParams& record = HardwareEncoderRecord(b_);
    if (type->cbFormat < sizeof(WAVEFORMATEX) || !type->pbFormat) {
        return E_INVALIDARG;
    }
    auto* wave = reinterpret_cast<WAVEFORMATEX*>(type->pbFormat);
    LONG rate = 0;
    SampleRate(record.iAud_SamplingRate, &rate);
    wave->nSamplesPerSec = static_cast<DWORD>(rate);
    if (record.iAud_StreamType == kAudioKindAc3) {
        type->subtype = MEDIASUBTYPE_DOLBY_AC3;
    } else if (record.iAud_StreamType == kAudioKindLpcm) {
        type->subtype = MEDIASUBTYPE_DVD_LPCM_AUDIO;
        wave->wFormatTag = 0;
    }
    wave->nChannels = static_cast<WORD>(record.iAud_Channels);
    // Derived from the fields above, so it must follow them: 2 channels of 16 bits give 4 bytes a
    // block, and at 48000 Hz that makes 192000 bytes a second.
    wave->nBlockAlign = static_cast<WORD>(wave->nChannels * wave->wBitsPerSample / 8);
    wave->nAvgBytesPerSec = wave->nBlockAlign * wave->nSamplesPerSec;
    return S_OK;
}

// On failure the type may already own a format block, so callers pass it to FreeMediaType whatever
// the result.
HRESULT CMpegCaptureGraph::MakeVideoType(AM_MEDIA_TYPE* video) {
    video->majortype = MEDIATYPE_Video;
    video->subtype = MEDIASUBTYPE_MPEG2_VIDEO;
    video->formattype = FORMAT_MPEG2Video;
    auto* info = reinterpret_cast<MPEG2VIDEOINFO*>(AllocFormat(video, sizeof(MPEG2VIDEOINFO)));
    if (!info) {
        return E_OUTOFMEMORY;
    }
    info->hdr.rcSource = {0, 0, kDefaultWidth, kDefaultHeight};
    info->hdr.rcTarget = info->hdr.rcSource;
    info->hdr.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info->hdr.bmiHeader.biWidth = kDefaultWidth;
    info->hdr.bmiHeader.biHeight = kDefaultHeight;
    info->hdr.dwPictAspectRatioX = 4;
    info->hdr.dwPictAspectRatioY = 3;
    return FillVideoType(video);
}

HRESULT CMpegCaptureGraph::CreateDemuxPins() {
    com::ComPtr<IMpeg2Demultiplexer> demux;
    HRESULT hr = demux_->QueryInterface(IID_IMpeg2Demultiplexer, demux.ReceiveVoid());
    if (FAILED(hr)) {
        return hr;
    }
    // Both types start zeroed, so the FreeMediaType calls below are valid on every path, including
    // one where no block was allocated.
    AM_MEDIA_TYPE video{};
    hr = MakeVideoType(&video);

    AM_MEDIA_TYPE audio{};
    audio.majortype = MEDIATYPE_Audio;
    audio.subtype = MEDIASUBTYPE_MPEG2_AUDIO;
    audio.formattype = FORMAT_WaveFormatEx;
    // The block is 18 + 22 = 40 bytes. These are the MPEG audio defaults; FillAudioType then
    // replaces the rate, channels and sizes with the record's.
    if (auto* wave =
            reinterpret_cast<WAVEFORMATEX*>(AllocFormat(&audio, kWaveFormatBase + kWaveFormatExtra))) {
        *wave = {kMpegAudioTag, 2, 48000, 192000, 4, 16, kWaveFormatExtra};
    }
    // An earlier video failure is kept; otherwise a missing block becomes E_OUTOFMEMORY before
    // FillAudioType is tried.
    hr = SUCCEEDED(hr) ? (audio.pbFormat ? FillAudioType(&audio) : E_OUTOFMEMORY) : hr;
    // AddAudioDecoder picks its decoder and pin names from this flag, so the pins have to be
    // created before it runs.
    ac3_ = audio.subtype == MEDIASUBTYPE_DOLBY_AC3;
    const bool lpcm = audio.subtype == MEDIASUBTYPE_DVD_LPCM_AUDIO;

    com::ComPtr<IPin> videoPin;
    com::ComPtr<IPin> audioPin;
    wchar_t videoName[] = L"Video";
    wchar_t audioName[] = L"Audio";
    hr = SUCCEEDED(hr) ? demux->CreateOutputPin(&video, videoName, videoPin.Receive()) : hr;
    hr = SUCCEEDED(hr) ? demux->CreateOutputPin(&audio, audioName, audioPin.Receive()) : hr;
    // The types are freed here whether or not the pins were made; nothing below reads their format
    // blocks.
    FreeMediaType(video);
    FreeMediaType(audio);
    com::ComPtr<IMPEG2StreamIdMap> videoMap;
    com::ComPtr<IMPEG2StreamIdMap> audioMap;
    hr = SUCCEEDED(hr) ? videoPin->QueryInterface(IID_IMPEG2StreamIdMap, videoMap.ReceiveVoid()) : hr;
    hr = SUCCEEDED(hr) ? audioPin->QueryInterface(IID_IMPEG2StreamIdMap, audioMap.ReceiveVoid()) : hr;
    // A demultiplexer pin delivers nothing until a stream id is mapped to it, so the build counts
    // as failed if either mapping fails.
    hr = SUCCEEDED(hr) ? videoMap->MapStreamId(kVideoStream, MPEG2_PROGRAM_ELEMENTARY_STREAM, 0, 0) : hr;
    if (SUCCEEDED(hr)) {
        // AC-3 is taken from stream 0xBD, sub-stream 0x80, skipping 4 bytes; LPCM from 0xBD,
        // sub-stream 0xA0, skipping 7. MPEG audio comes from 0xC0 with no sub-stream and nothing
        // to skip.
        hr = ac3_   ? audioMap->MapStreamId(kPrivateStream, MPEG2_PROGRAM_ELEMENTARY_STREAM, kAc3SubStream,
                                            kAc3DataOffset)
             : lpcm ? audioMap->MapStreamId(kPrivateStream, MPEG2_PROGRAM_ELEMENTARY_STREAM, kLpcmSubStream,
                                            kLpcmDataOffset)
                    : audioMap->MapStreamId(kMpegAudioStream, MPEG2_PROGRAM_ELEMENTARY_STREAM, 0, 0);
    }
    return hr;
}

// The decoder gets its formats before its input is connected, the same block for input and output.
// On failure the filter may stay in the graph; the caller removes it.
HRESULT CMpegCaptureGraph::AddVideoDecoder(IBaseFilter* source, const wchar_t* pin) {
    HRESULT hr = AddFilter(CLSID_McMpegVideoDecoder, kVideoDecoderName, &videoDecoder_);
    com::ComPtr<IMcVideoDecoderSettings> settings;
    hr = SUCCEEDED(hr) ? videoDecoder_->QueryInterface(IID_IMcVideoDecoderSettings, settings.ReceiveVoid())
                       : hr;
    AM_MEDIA_TYPE format{};
    hr = SUCCEEDED(hr) ? MakeVideoType(&format) : hr;  // what the demultiplexer's video pin carries
    hr = SUCCEEDED(hr) ? settings->SetInputFormat(format.pbFormat, format.cbFormat) : hr;
    hr = SUCCEEDED(hr) ? settings->SetOutputFormat(format.pbFormat, format.cbFormat) : hr;
    FreeMediaType(format);
    hr = SUCCEEDED(hr) ? ConnectPins(Graph(), source, pin, videoDecoder_.get(), L"Video In", true) : hr;
    videoOut_ = L"Video Out";
    return hr;
}

// The audio flag is both input and result: it comes back false when the AC-3 decoder cannot be
// created, and callers must then render no sound. The filter is created here directly, so that
// this one failure can be told from a failure to add or connect it.
HRESULT CMpegCaptureGraph::AddAudioDecoder(bool* audio, IBaseFilter* source, const wchar_t* pin) {
    const CLSID& clsid = ac3_ ? CLSID_FfdshowAudioDecoder : CLSID_McMpegAudioDecoder;
    HRESULT hr =
        CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, audioDecoder_.ReceiveVoid());
    if (FAILED(hr)) {
        if (ac3_) {
            *audio = false;  // without its decoder the AC-3 sound is only not heard
            return S_OK;
        }
        return hr;
    }
    hr = Graph()->AddFilter(audioDecoder_.get(), ac3_ ? kAc3DecoderName : kAudioDecoderName);
    if (FAILED(hr)) {
        audioDecoder_.Reset();
        return hr;
    }
    audioOut_ = ac3_ ? L"Out" : L"Audio Out";
    return ConnectPins(Graph(), source, pin, audioDecoder_.get(), ac3_ ? L"In" : L"Audio In", true);
}

// Decoders are made only for the streams asked for, but both demultiplexer pins are always
// created, so a caller can pass false for audio and use the Audio pin itself. On failure
// everything made here is removed again.
HRESULT CMpegCaptureGraph::AddDemuxAndDecoders(bool* video, bool* audio, IBaseFilter* source,
                                               const wchar_t* pin) {
    HRESULT hr = AddFilter(CLSID_MPEG2Demultiplexer, kDemuxName, &demux_);
    hr = SUCCEEDED(hr) ? ConnectPins(Graph(), source, pin, demux_.get(), L"MPEG-2 Stream", true) : hr;
    hr = SUCCEEDED(hr) ? CreateDemuxPins() : hr;
    if (SUCCEEDED(hr) && *video) {
        hr = AddVideoDecoder(demux_.get(), L"Video");
    }
    if (SUCCEEDED(hr) && *audio) {
        hr = AddAudioDecoder(audio, demux_.get(), L"Audio");
    }
    if (FAILED(hr)) {
        RemoveDemuxAndDecoders();
    }
    return hr;
}

// Decoders go before the demultiplexer that feeds them. In the dump channel the audio decoder
// hangs on the tee, and RemoveAudioTee has already released it.
HRESULT CMpegCaptureGraph::RemoveDemuxAndDecoders() {
    RemoveOwnFilter(&videoDecoder_);
    RemoveOwnFilter(&audioDecoder_);
    RemoveOwnFilter(&demux_);
    return S_OK;
}

const wchar_t* CMpegCaptureGraph::TeePreviewPin() const {
    return smartTee_ ? L"Preview" : L"Output1";
}

// An infinite tee has no pins by purpose: its first output feeds the decoder, the next one the file.
const wchar_t* CMpegCaptureGraph::TeeCapturePin() const {
    return smartTee_ ? L"Capture" : L"Output2";
}

HRESULT CMpegCaptureGraph::AddAudioTee(bool* audio, IBaseFilter* source, const wchar_t* pin) {
    // Must be set before the pin names are asked for, since TeePreviewPin and TeeCapturePin choose
    // by it.
    smartTee_ = a_->audioTeeKind != 0;
    HRESULT hr = AddFilter(smartTee_ ? CLSID_SmartTee : CLSID_InfTee,
                           smartTee_ ? kSmartTeeAudioName : kInfiniteTeeAudioName, &audioTee_);
    hr = SUCCEEDED(hr) ? ConnectPins(Graph(), source, pin, audioTee_.get(), L"Input", true) : hr;
    hr = SUCCEEDED(hr) ? AddAudioDecoder(audio, audioTee_.get(), TeePreviewPin()) : hr;
    if (FAILED(hr)) {
        RemoveAudioTee();
    }
    return hr;
}

HRESULT CMpegCaptureGraph::RemoveAudioTee() {
    RemoveOwnFilter(&audioDecoder_);
    RemoveOwnFilter(&audioTee_);
    return S_OK;
}

// ---- Channels

HRESULT CMpegCaptureGraph::ConnectAndApplyEncoder() {
    const HRESULT hr = ConnectEncoder();
    return SUCCEEDED(hr) ? ApplyEncoderParams() : hr;
}

// Needs the decoders in place, because their output pins are where the render paths start. A
// failure leaves partial paths for DetachPresentation.
HRESULT CMpegCaptureGraph::RenderDecoded(bool video, bool audio) {
    HRESULT hr = AddRenderPaths(video, audio, videoDecoder_.get(), videoOut_.c_str(), audioDecoder_.get(),
                                audioOut_.c_str(), true);
    hr = SUCCEEDED(hr) ? RecordStreamFormats(video, audio, videoDecoder_.get(), videoOut_.c_str(),
                                             audioDecoder_.get(), audioOut_.c_str())
                       : hr;
    if (SUCCEEDED(hr) && video) {
        hr = ConnectCaptionDecoders();
    }
    return hr;
}

// Runs after RenderDecoded, since the clock is taken from the audio renderer. Without sound the
// graph's clock is left as it is.
HRESULT CMpegCaptureGraph::AttachPresentation(bool video, bool audio) {
    HRESULT hr = audio ? UseClockOf(Graph(), b_->audioRenderer) : S_OK;
    if (SUCCEEDED(hr) && video) {
        hr = AttachOwnerWindow(b_->ownerWindow);
    }
    if (SUCCEEDED(hr) && audio) {
        hr = AcquireBasicAudio();
    }
    return hr;
}

// Goes in reverse: the volume interface and the owner window are let go before the renderers they
// belong to are removed.
void CMpegCaptureGraph::DetachPresentation() {
    ReleaseBasicAudio();
    DetachOwnerWindow();
    RemoveRenderPaths();
}

// The encoder is connected and written before the writer is attached to its output. The flag goes
// up only when all steps succeed, so BuiltChannel never reports a partial branch.
HRESULT CMpegCaptureGraph::AddRecord() {
    HRESULT hr = ConnectAndApplyEncoder();
    hr = SUCCEEDED(hr) ? AddFileWriter(encoder_.get(), kEncoderOutput) : hr;
    hr = SUCCEEDED(hr) ? ConfigureWriter(kWriterHardwareRecord) : hr;
    if (FAILED(hr)) {
        RemoveRecord();
        return hr;
    }
    b_->builtHwEncoder[NUVRA_CH_HW_REC] = 1;
    return S_OK;
}

HRESULT CMpegCaptureGraph::RemoveRecord() {
    RemoveFileWriter();
    DisconnectEncoder();
    b_->builtHwEncoder[NUVRA_CH_HW_REC] = 0;
    return S_OK;
}

HRESULT CMpegCaptureGraph::AddView() {
    bool video = a_->videoStreamOn != 0;
    bool audio = a_->audioStreamOn != 0;
    // With both streams off there is nothing to show, so the call fails before the encoder is
    // touched.
    if (!video && !audio) {
        return E_FAIL;
    }
    HRESULT hr = ConnectAndApplyEncoder();
    // The audio flag may come back false here, and the two steps after it then build the picture
    // alone.
    hr = SUCCEEDED(hr) ? AddDemuxAndDecoders(&video, &audio, encoder_.get(), kEncoderOutput) : hr;
    hr = SUCCEEDED(hr) ? RenderDecoded(video, audio) : hr;
    hr = SUCCEEDED(hr) ? AttachPresentation(video, audio) : hr;
    if (FAILED(hr)) {
        RemoveView();
        return hr;
    }
    b_->builtHwEncoder[NUVRA_CH_HW_VIEW] = 1;
    return S_OK;
}

HRESULT CMpegCaptureGraph::RemoveView() {
    DetachPresentation();
    RemoveDemuxAndDecoders();
    DisconnectEncoder();
    b_->builtHwEncoder[NUVRA_CH_HW_VIEW] = 0;
    return S_OK;
}

HRESULT CMpegCaptureGraph::AddDump() {
    bool video = a_->videoStreamOn != 0;
    // Passing false keeps the demultiplexer from putting a decoder on its Audio pin, which the tee
    // or the dump filter needs.
    bool noAudio = false;
    HRESULT hr = ConnectAndApplyEncoder();
    hr = SUCCEEDED(hr) ? AddDemuxAndDecoders(&video, &noAudio, encoder_.get(), kEncoderOutput) : hr;
    bool audio = a_->audioStreamOn != 0;
    if (SUCCEEDED(hr) && audio) {
        hr = AddAudioTee(&audio, demux_.get(), L"Audio");
        // No AC-3 decoder, so no one listens to the tee's first output. Removing the tee frees the
        // Audio pin and empties audioTee_, which sends the dump filter straight to the
        // demultiplexer below.
        if (SUCCEEDED(hr) && !audio) {
            RemoveAudioTee();
        }
    }
    hr = SUCCEEDED(hr) ? RenderDecoded(video, audio) : hr;
    if (SUCCEEDED(hr)) {
        // The sound is written even when it is not heard: with the audio stream off no tee exists,
        // and the file is fed from the Audio pin directly.
        hr = audioTee_ ? AddDumpFilter(audioTee_.get(), TeeCapturePin())
                       : AddDumpFilter(demux_.get(), L"Audio");
    }
    hr = SUCCEEDED(hr) ? SetDumpFile(4) : hr;
    hr = SUCCEEDED(hr) ? AttachPresentation(video, audio) : hr;
    if (FAILED(hr)) {
        RemoveDump();
        return hr;
    }
    b_->builtHwEncoder[NUVRA_CH_HW_DUMP] = 1;
    return S_OK;
}

// The tee goes before the demultiplexer, as it hangs on the Audio pin, and the encoder goes last,
// after all that it feeds.
HRESULT CMpegCaptureGraph::RemoveDump() {
    DetachPresentation();
    RemoveAudioTee();
    RemoveDemuxAndDecoders();
    RemoveDumpFilter();
    DisconnectEncoder();
    b_->builtHwEncoder[NUVRA_CH_HW_DUMP] = 0;
    return S_OK;
}

}  // namespace nuvra
