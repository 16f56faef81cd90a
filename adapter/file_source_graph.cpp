/*
 * Builds and removes the DirectShow graph that plays a file, in one of four ways chosen by
 * channel: automatic rendering, Windows Media, AVI or MPEG. Except for automatic rendering, a
 * build adds a reader and then the splitter or decoders, and ends with up to two sources, video
 * and audio, which FinishBranch connects to the renderers. Each step runs only if the one before
 * succeeded, and a failed build is removed again. The graph holds one branch at a time, recorded
 * in part B's builtFileSource; part B also receives the graph's control, seeking and filter
 * pointers, which removal clears.
 */
#include "adapter/file_source_graph.h"

#include "platform/com/objbase.h"
#include "platform/dshow/dmo.h"
#include "platform/dshow/filters/system_filters.h"
#include "platform/outside/interfaces.h"

namespace nuvra {
namespace {

// Index of this graph's entries in part B's graphControl and graphSeeking.
constexpr int kPlaybackGraph = 2;

constexpr const wchar_t* kAsyncReaderName = L"Async File Reader";
constexpr const wchar_t* kAsfReaderName = L"WM ASF Reader";
constexpr const wchar_t* kAviSplitterName = L"AVI Splitter";
constexpr const wchar_t* kAviDecompressorName = L"AVI Decompressor";
constexpr const wchar_t* kMcSplitterName = L"MainConcept MPEG Splitter";
constexpr const wchar_t* kMpeg1SplitterName = L"MS MPEG1 Splitter";
constexpr const wchar_t* kMcVideoDecoderName = L"MainConcept MPEG Video Decoder";
constexpr const wchar_t* kMcAudioDecoderName = L"MainConcept MPEG Audio Decoder";
constexpr const wchar_t* kAc3DecoderName = L"ffDShow Audio Decoder";
constexpr const wchar_t* kConverterName = L"ACM Wrapper";
constexpr const wchar_t* kAudioProcessorName = L"Quenlor Audio Processor";
// The DMO wrapper filter names its pins by direction and stream number, so these are the first
// input and the first output.
constexpr const wchar_t* kDmoIn = L"in0";
constexpr const wchar_t* kDmoOut = L"out0";

struct DmoDecoder {
    const CLSID* clsid;
    const wchar_t* name;
};
// The order is the order of trial: ConnectFirstDecoder takes the first decoder that connects.
constexpr DmoDecoder kWmVideoDecoders[] = {
    {&CLSID_WMVideoDecoderDmo, L"WM Video Decoder (DMO)"},
    {&CLSID_WMVideoAdvancedDecoderDmo, L"WM Video Advanced Decoder (DMO)"},
    {&CLSID_WMVScreenDecoderDmo, L"WMV Screen Decoder (DMO)"},
};
constexpr DmoDecoder kWmAudioDecoders[] = {
    {&CLSID_WMAudioDecoderDmo, L"WM Audio Decoder (DMO)"},
    {&CLSID_WMSpeechDecoderDmo, L"WM Speech Decoder (DMO)"},
};
constexpr const wchar_t* kRawVideoPins[] = {L"Raw Video 0", L"Raw Video 1"};
constexpr const wchar_t* kRawAudioPins[] = {L"Raw Audio 0", L"Raw Audio 1"};
constexpr const wchar_t* kAviStreamPins[] = {L"Stream 00", L"Stream 01"};

enum class StreamKind { None, Mpeg2Program, Mpeg1System };

// The major type and subtype the pin offers first; false when it offers none.
bool FirstType(IPin* pin, GUID* major, GUID* subtype) {
    com::ComPtr<IEnumMediaTypes> types;
    // A null pin is accepted, so callers can pass the result of FindPin without a test of their
    // own.
    if (!pin || FAILED(pin->EnumMediaTypes(types.Receive())) || !types) {
        return false;
    }
    AM_MEDIA_TYPE* type = nullptr;
    ULONG got = 0;
    if (types->Next(1, &type, &got) != S_OK || !type) {
        return false;
    }
    *major = type->majortype;
    *subtype = type->subtype;
    // The enumerator hands over an allocated type. FreeMediaType frees what the structure holds
    // and CoTaskMemFree the structure itself, so both are needed, after the two GUIDs are copied.
    FreeMediaType(*type);
    CoTaskMemFree(type);
    return true;
}

// Looks at the first offered type alone. A pin that offers a stream of another subtype, such as
// AVI, gives None, as does a null pin.
StreamKind FirstStreamKind(IPin* pin) {
    GUID major{};
    GUID subtype{};
    if (!FirstType(pin, &major, &subtype) || major != MEDIATYPE_Stream) {
        return StreamKind::None;
    }
    return subtype == MEDIASUBTYPE_MPEG2_PROGRAM ? StreamKind::Mpeg2Program
           : subtype == MEDIASUBTYPE_MPEG1System ? StreamKind::Mpeg1System
                                                 : StreamKind::None;
}

// A flag of part A set to a value for the lifetime of the holder.
class HeldFlag {
  public:
    // The old value is saved in the initializer list, before the body overwrites the flag. Copying
    // is deleted because a second holder would restore the flag twice.
    HeldFlag(std::int32_t* flag, std::int32_t value) : flag_(flag), saved_(*flag) { *flag_ = value; }
    ~HeldFlag() { *flag_ = saved_; }
    HeldFlag(const HeldFlag&) = delete;
    HeldFlag& operator=(const HeldFlag&) = delete;

  private:
    std::int32_t* flag_;
    std::int32_t saved_;
};

}  // namespace

CFileSourceGraph::CFileSourceGraph(AdapterPartA* a, AdapterPartB* b) : CGraphBase(a, b) {}

// Takes down whichever branch is still built while the filter members are alive. The last call
// also covers a graph that exists without a built branch, and does no harm after a removal.
CFileSourceGraph::~CFileSourceGraph() {
    for (int channel = kPlayChannelWindowsMedia; channel <= kPlayChannelMpeg; ++channel) {
        if (b_->builtFileSource[channel].Load() != 0) {
            RemovePlayBranch(channel);
        }
    }
    if (b_->builtFileSource[kPlayChannelRenderFile].Load() != 0) {
        RemoveRenderFileBranch();
    }
    ReleasePlayGraph();
}

HRESULT CFileSourceGraph::AddBranch(int channel) {
    if (channel < kPlayChannelRenderFile || channel > kPlayChannelMpeg) {
        return E_FAIL;
    }
    // The requested channel itself is skipped: if it is already built, its build method returns
    // S_OK and changes nothing.
    for (int other = kPlayChannelRenderFile; other <= kPlayChannelMpeg; ++other) {
        if (other != channel && b_->builtFileSource[other].Load() != 0) {
            return E_FAIL;  // the graph holds another file's branch
        }
    }
    switch (channel) {
        case kPlayChannelRenderFile:
            return BuildRenderFileBranch();
        case kPlayChannelWindowsMedia:
            return BuildWmBranch();
        case kPlayChannelAvi:
            return BuildAviPlayBranch();
        default:
            return BuildMpegPlayBranch();
    }
}

// At most one branch is built, so the first one found is the one to remove. With none built this
// is a success.
HRESULT CFileSourceGraph::RemoveBranch() {
    if (b_->builtFileSource[kPlayChannelRenderFile].Load() != 0) {
        return RemoveRenderFileBranch();
    }
    for (int channel = kPlayChannelWindowsMedia; channel <= kPlayChannelMpeg; ++channel) {
        if (b_->builtFileSource[channel].Load() != 0) {
            return RemovePlayBranch(channel);
        }
    }
    return S_OK;
}

bool CFileSourceGraph::Available(int channel) const {
    return a_->availableFileSource[channel] != 0;
}

bool CFileSourceGraph::BothOff() const {
    return a_->videoStreamOn == 0 && a_->audioStreamOn == 0;
}

// Does nothing when a graph exists. Otherwise any failed step, including a failed registration in
// the running object table, releases everything made so far and returns that step's error.
HRESULT CFileSourceGraph::CreatePlayGraph() {
    if (graph_) {
        return S_OK;
    }
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                  graph_.ReceiveVoid());
    if (SUCCEEDED(hr) && a_->registerFileSourceGraph != 0) {
        hr = AddToRot(graph_.get(), &rotCookie_);
        // Remembered separately so that ReleasePlayGraph revokes the cookie only if registration
        // succeeded.
        registered_ = SUCCEEDED(hr);
    }
    hr = SUCCEEDED(hr) ? graph_->QueryInterface(IID_IMediaControl, control_.ReceiveVoid()) : hr;
    hr = SUCCEEDED(hr) ? graph_->QueryInterface(IID_IMediaSeeking, seeking_.ReceiveVoid()) : hr;
    if (FAILED(hr)) {
        ReleasePlayGraph();
        return hr;
    }
    // Published after the last step that can fail, so part B does not see the interfaces of a
    // half-made graph.
    b_->graphControl[kPlaybackGraph] = control_.get();
    b_->graphSeeking[kPlaybackGraph] = seeking_.get();
    SetGraph(graph_.get());
    return S_OK;
}

// Can be called at any stage, also twice. The table entry goes first, then part B's pointers, and
// only then the interfaces they refer to; the base class lets go of the graph before the graph
// itself is released.
HRESULT CFileSourceGraph::ReleasePlayGraph() {
    if (registered_) {
        RemoveFromRot(rotCookie_);
        registered_ = false;
    }
    b_->graphSeeking[kPlaybackGraph] = nullptr;
    b_->graphControl[kPlaybackGraph] = nullptr;
    seeking_.Reset();
    control_.Reset();
    SetGraph(nullptr);
    graph_.Reset();
    return S_OK;
}

// The common end of channels 1 to 3. An empty source means that stream is absent, and its render
// path, formats, window or volume control are skipped. The built mark is set last, so on failure
// it stays 0 and the calling build method cleans up.
HRESULT CFileSourceGraph::FinishBranch(int channel, Source video, Source audio, bool audioConverter,
                                       bool transformOff) {
    HRESULT hr = S_OK;
    {
        // Channels 1 and 2 render without the data transformer: it takes only raw pictures of the card.
        HeldFlag transform(&a_->videoTransformOn, transformOff ? 0 : a_->videoTransformOn);
        // The flag is back at its earlier value when this block ends, whether or not the paths
        // were built. With transformOff false it is merely set to the value it already has.
        hr = AddRenderPaths(static_cast<bool>(video), static_cast<bool>(audio), video.filter, video.pin,
                            audio.filter, audio.pin, audioConverter);
    }
    hr = SUCCEEDED(hr) ? RecordStreamFormats(static_cast<bool>(video), static_cast<bool>(audio), video.filter,
                                             video.pin, audio.filter, audio.pin)
                       : hr;
    if (SUCCEEDED(hr) && video) {
        AttachOwnerWindow(b_->ownerWindow);  // a file plays also without a window to show it in
    }
    // Volume control is acquired only with an audio source, but then a failure fails the branch.
    hr = SUCCEEDED(hr) && audio ? AcquireBasicAudio() : hr;
    if (SUCCEEDED(hr)) {
        b_->builtFileSource[channel] = 1;
    }
    return hr;
}

HRESULT CFileSourceGraph::AddReader(const CLSID& clsid, const wchar_t* name) {
    HRESULT hr = AddFilter(clsid, name, &reader_);
    com::ComPtr<IFileSourceFilter> source;
    hr = SUCCEEDED(hr) ? reader_->QueryInterface(IID_IFileSourceFilter, source.ReceiveVoid()) : hr;
    // The file is loaded before anything is connected, because the readers can describe their
    // output only once they have a file. The source is published in part B only after a successful
    // load.
    hr = SUCCEEDED(hr) ? source->Load(b_->wideSourceFile, nullptr) : hr;
    if (SUCCEEDED(hr)) {
        b_->playbackSource = reader_.get();
    }
    return hr;
}

// ---- Channel 0: whatever the graph renders by itself.

HRESULT CFileSourceGraph::BuildRenderFileBranch() {
    if (b_->builtFileSource[kPlayChannelRenderFile].Load() != 0) {
        return S_OK;
    }
    if (!Available(kPlayChannelRenderFile) || BothOff()) {
        return E_FAIL;
    }
    HRESULT hr = CreatePlayGraph();
    // The graph picks the filters itself. Partial rendering is reported by a success code, so a
    // file with one unplayable stream can still pass here.
    hr = SUCCEEDED(hr) ? graph_->RenderFile(b_->wideSourceFile, nullptr) : hr;
    if (SUCCEEDED(hr)) {
        AttachOwnerWindow(b_->ownerWindow);
        // Unlike in FinishBranch, this is asked for without knowing whether the file has sound,
        // and a failure removes the whole graph.
        hr = AcquireBasicAudio();
    }
    if (FAILED(hr)) {
        RemoveRenderFileBranch();
        return hr;
    }
    b_->builtFileSource[kPlayChannelRenderFile] = 1;
    return S_OK;
}

// Also cleans up a failed build, so it must cope with a graph that was never made, hence the test
// of the control pointer. Filters are not taken out one by one, as this class holds none of them
// for this channel.
HRESULT CFileSourceGraph::RemoveRenderFileBranch() {
    ReleaseBasicAudio();
    DetachOwnerWindow();
    if (control_) {
        control_->Stop();
    }
    ReleasePlayGraph();
    b_->builtFileSource[kPlayChannelRenderFile] = 0;
    return S_OK;
}

// ---- Channel 1: Windows Media through the media-object decoders.

HRESULT CFileSourceGraph::AddWmDecoders() {
    auto add = [this](const DmoDecoder& decoder, const GUID& category, com::ComPtr<IBaseFilter>* filter) {
        HRESULT hr = CoCreateInstance(CLSID_DMOWrapperFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                      filter->ReceiveVoid());
        com::ComPtr<IDMOWrapperFilter> wrapper;
        hr = SUCCEEDED(hr) ? (*filter)->QueryInterface(IID_IDMOWrapperFilter, wrapper.ReceiveVoid()) : hr;
        // The wrapper has to be told which media object to host before it joins the graph, since
        // its pins come from that object.
        hr = SUCCEEDED(hr) ? wrapper->Init(*decoder.clsid, category) : hr;
        hr = SUCCEEDED(hr) ? graph_->AddFilter(filter->get(), decoder.name) : hr;
        if (FAILED(hr)) {
            // An emptied entry is what ConnectFirstDecoder and TakeOut recognise as no decoder.
            filter->Reset();
        }
        return hr;
    };
    HRESULT hr = S_OK;
    // With video off the loop body does not run and the entries stay empty. The member array must
    // not be longer than the decoder table, because one index serves both.
    for (std::size_t i = 0; a_->videoStreamOn != 0 && i < wmVideo_.size() && SUCCEEDED(hr); ++i) {
        hr = add(kWmVideoDecoders[i], DMOCATEGORY_VIDEO_DECODER, &wmVideo_[i]);
    }
    for (std::size_t i = 0; a_->audioStreamOn != 0 && i < wmAudio_.size() && SUCCEEDED(hr); ++i) {
        hr = add(kWmAudioDecoders[i], DMOCATEGORY_AUDIO_DECODER, &wmAudio_[i]);
    }
    return hr;
}

CFileSourceGraph::Source CFileSourceGraph::ConnectFirstDecoder(const wchar_t* const* rawPins,
                                                               std::size_t pinCount,
                                                               const com::ComPtr<IBaseFilter>* decoders,
                                                               std::size_t decoderCount) {
    // Tries each decoder on each pin before moving to the next decoder: with three decoders and
    // two pins, at most six attempts. The first connection wins, and decoders that were not chosen
    // are left in the graph by this method.
    for (std::size_t d = 0; d < decoderCount; ++d) {
        for (std::size_t p = 0; decoders[d] && p < pinCount; ++p) {
            if (FindPin(reader_.get(), rawPins[p]) &&
                SUCCEEDED(
                    ConnectPins(graph_.get(), reader_.get(), rawPins[p], decoders[d].get(), kDmoIn, true))) {
                return Source{decoders[d].get(), kDmoOut};
            }
        }
    }
    // An empty source is not an error here; the caller fails only if video and audio are both
    // empty.
    return Source{};
}

HRESULT CFileSourceGraph::BuildWmBranch() {
    if (b_->builtFileSource[kPlayChannelWindowsMedia].Load() != 0) {
        return S_OK;
    }
    if (!Available(kPlayChannelWindowsMedia) || BothOff()) {
        return E_FAIL;
    }
    HRESULT hr = CreatePlayGraph();
    hr = SUCCEEDED(hr) ? AddReader(CLSID_WMAsfReader, kAsfReaderName) : hr;
    hr = SUCCEEDED(hr) ? AddWmDecoders() : hr;
    Source video;
    Source audio;
    if (SUCCEEDED(hr)) {
        video =
            ConnectFirstDecoder(kRawVideoPins, std::size(kRawVideoPins), wmVideo_.data(), wmVideo_.size());
        audio =
            ConnectFirstDecoder(kRawAudioPins, std::size(kRawAudioPins), wmAudio_.data(), wmAudio_.size());
        // One playable stream is enough, so a file with sound alone is accepted.
        hr = video || audio ? S_OK : E_FAIL;
    }
    hr = SUCCEEDED(hr) ? FinishBranch(kPlayChannelWindowsMedia, video, audio, true, true) : hr;
    if (FAILED(hr)) {
        // Runs for a failure at any step, so a later attempt starts from an empty graph.
        RemoveWmBranch();
    }
    return hr;
}

// ---- Channel 2: AVI with raw video and PCM sound.

void CFileSourceGraph::ExamineAviStreams(Source* video, Source* audio) {
    // The first stream of each kind is taken. If Stream 00 is video and Stream 01 is PCM, both
    // sources are filled; if Stream 00 is PCM and there is no second stream, only audio is.
    for (const wchar_t* name : kAviStreamPins) {
        GUID major{};
        GUID subtype{};
        if (!FirstType(FindPin(splitter_.get(), name).get(), &major, &subtype)) {
            return;  // no such stream, or no type to read
        }
        // Sound in another format than PCM matches neither branch and is passed over, so the file
        // can still play its picture.
        if (major == MEDIATYPE_Audio && subtype == MEDIASUBTYPE_PCM) {
            if (a_->audioStreamOn != 0 && !*audio) {
                *audio = Source{splitter_.get(), name};
            }
        } else if (major == MEDIATYPE_Video && a_->videoStreamOn != 0 && !*video) {
            if (FAILED(AddFilter(CLSID_AVIDec, kAviDecompressorName, &videoDecoder_))) {
                return;
            }
            if (FAILED(ConnectPins(graph_.get(), splitter_.get(), name, videoDecoder_.get(), L"XForm In",
                                   true))) {
                // A decoder that cannot take the stream must leave the graph before its pointer is
                // dropped. The search ends here, but an audio source found in an earlier stream is
                // kept.
                graph_->RemoveFilter(videoDecoder_.get());
                videoDecoder_.Reset();
                return;
            }
            *video = Source{videoDecoder_.get(), L"XForm Out"};
        }
    }
}

HRESULT CFileSourceGraph::BuildAviPlayBranch() {
    if (b_->builtFileSource[kPlayChannelAvi].Load() != 0) {
        return S_OK;
    }
    if (!Available(kPlayChannelAvi) || BothOff()) {
        return E_FAIL;
    }
    HRESULT hr = CreatePlayGraph();
    hr = SUCCEEDED(hr) ? AddReader(CLSID_AsyncReader, kAsyncReaderName) : hr;
    hr = SUCCEEDED(hr) ? AddFilter(CLSID_AviSplitter, kAviSplitterName, &splitter_) : hr;
    hr = SUCCEEDED(hr)
             ? ConnectPins(graph_.get(), reader_.get(), L"Output", splitter_.get(), L"input pin", true)
             : hr;
    Source video;
    Source audio;
    if (SUCCEEDED(hr)) {
        ExamineAviStreams(&video, &audio);
        // Fails when neither stream was usable or when the usable one is switched off.
        hr = video || audio ? S_OK : E_FAIL;
    }
    hr = SUCCEEDED(hr) ? FinishBranch(kPlayChannelAvi, video, audio, true, true) : hr;
    if (FAILED(hr)) {
        RemoveAviPlayBranch();
    }
    return hr;
}

// ---- Channel 3: MPEG program and system streams, also the growing file of a time-shift recording.

HRESULT CFileSourceGraph::BuildMpegPlayBranch() {
    // The writer matters only in time-shift mode; for an ordinary file it may be null.
    return BuildMpegPlayBranchFrom(static_cast<IQnFileWriter*>(b_->fileWriterControl));
}

// An ordinary file goes through the standard reader. In time-shift mode a special reader follows
// the file while it is being written, and it needs the writer for that.
HRESULT CFileSourceGraph::AddMpegSource(IQnFileWriter* writer) {
    if (!TimeShiftOn()) {
        return AddReader(CLSID_AsyncReader, kAsyncReaderName);
    }
    if (!writer) {
        return E_FAIL;  // nothing to follow the growing file by
    }
    HRESULT hr = AddFilter(CLSID_QnFileReader, kQnFileReaderName, &reader_);
    hr = SUCCEEDED(hr) ? reader_->QueryInterface(IID_IQnFileReaderControl, readerControl_.ReceiveVoid()) : hr;
    DWORD live = 0;
    // The writer's live flag is copied to the reader and the writer attached before the file is
    // loaded, so the reader already knows its live source when it opens the file.
    hr = SUCCEEDED(hr) ? writer->GetLiveFlag(&live) : hr;
    hr = SUCCEEDED(hr) ? readerControl_->SetLiveFlag(live) : hr;
    hr = SUCCEEDED(hr) ? readerControl_->SetLiveSource(writer) : hr;
    if (FAILED(hr)) {
        return hr;
    }
    // Published before the load below, so it can be set even when that load fails;
    // ReleaseBranchFilters clears it.
    b_->fileReaderControl = readerControl_.get();
    com::ComPtr<IFileSourceFilter> source;
    hr = reader_->QueryInterface(IID_IFileSourceFilter, source.ReceiveVoid());
    hr = SUCCEEDED(hr) ? source->Load(b_->wideSourceFile, nullptr) : hr;
    if (SUCCEEDED(hr)) {
        b_->playbackSource = reader_.get();
    }
    return hr;
}

HRESULT CFileSourceGraph::AddMpegSplitter() {
    // The stream kind is read from the reader's output pin, so the file must already be loaded.
    const StreamKind kind = FirstStreamKind(FindPin(reader_.get(), kQnFileReaderOutput).get());
    if (kind == StreamKind::None) {
        return E_FAIL;  // not an MPEG program or system stream
    }
    // Time-shift takes its own splitter for either stream kind. Otherwise a program stream gets
    // CLSID_McMpegSplitter and an MPEG-1 system stream CLSID_MPEG1Splitter. The name below is
    // picked by the same tests, so the two must change together.
    const CLSID& clsid = TimeShiftOn()                      ? CLSID_QnMPEG2Splitter
                         : kind == StreamKind::Mpeg2Program ? CLSID_McMpegSplitter
                                                            : CLSID_MPEG1Splitter;
    const wchar_t* name = TimeShiftOn()                      ? kQnSplitterName
                          : kind == StreamKind::Mpeg2Program ? kMcSplitterName
                                                             : kMpeg1SplitterName;
    const HRESULT hr = AddFilter(clsid, name, &splitter_);
    // The same two pin names are used for every reader and splitter chosen above, so a replacement
    // filter must have pins that FindPin and ConnectPins find under them.
    return SUCCEEDED(hr) ? ConnectPins(graph_.get(), reader_.get(), kQnFileReaderOutput, splitter_.get(),
                                       kQnSplitterInput, true)
                         : hr;
}

HRESULT CFileSourceGraph::AddMpegVideo(Source* video) {
    // Success with an empty source: a file without a video pin can still play its sound.
    if (a_->videoStreamOn == 0 || !FindPin(splitter_.get(), kQnSplitterVideo)) {
        return S_OK;  // video off
    }
    HRESULT hr = AddFilter(CLSID_McMpegVideoDecoder, kMcVideoDecoderName, &videoDecoder_);
    com::ComPtr<IMcVideoDecoderSettings> settings;
    hr = SUCCEEDED(hr) ? videoDecoder_->QueryInterface(IID_IMcVideoDecoderSettings, settings.ReceiveVoid())
                       : hr;
    McVideoDecoderSettings block{};
    // The block is read, changed in one field and written back, so the decoder's other settings
    // keep their values. This happens before the decoder is connected.
    hr = SUCCEEDED(hr) ? settings->GetSettings(&block) : hr;
    block.deinterlace = 0;  // the word at byte offset 8
    hr = SUCCEEDED(hr) ? settings->SetSettings(&block) : hr;
    hr = SUCCEEDED(hr) ? ConnectPins(graph_.get(), splitter_.get(), kQnSplitterVideo, videoDecoder_.get(),
                                     L"Video In", true)
                       : hr;
    if (SUCCEEDED(hr)) {
        *video = Source{videoDecoder_.get(), L"Video Out"};
    }
    return hr;
}

HRESULT CFileSourceGraph::AddMpegAudio(Source* audio) {
    if (a_->audioStreamOn == 0) {
        return S_OK;
    }
    // MPEG audio is preferred to LPCM, and both go to the same decoder. AC-3 is looked for only
    // when neither pin exists.
    const wchar_t* mpegPin = FindPin(splitter_.get(), kQnSplitterAudio)  ? kQnSplitterAudio
                             : FindPin(splitter_.get(), kQnSplitterLpcm) ? kQnSplitterLpcm
                                                                         : nullptr;
    if (mpegPin) {
        HRESULT hr = AddFilter(CLSID_McMpegAudioDecoder, kMcAudioDecoderName, &audioDecoder_);
        hr = SUCCEEDED(hr)
                 ? ConnectPins(graph_.get(), splitter_.get(), mpegPin, audioDecoder_.get(), L"Audio In", true)
                 : hr;
        if (FAILED(hr)) {
            return hr;
        }
        *audio = Source{audioDecoder_.get(), L"Audio Out"};
        // The optional processor is added on this path alone; AC-3 sound below goes to the
        // renderer without it.
        return a_->fileSourceAudioProcessor != 0 ? AddAudioProcessor(audio) : S_OK;
    }
    if (!FindPin(splitter_.get(), kQnSplitterAc3)) {
        return S_OK;  // audio off
    }
    HRESULT hr = AddFilter(CLSID_FfdshowAudioDecoder, kAc3DecoderName, &audioDecoder_);
    hr = SUCCEEDED(hr)
             ? ConnectPins(graph_.get(), splitter_.get(), kQnSplitterAc3, audioDecoder_.get(), L"In", true)
             : hr;
    if (SUCCEEDED(hr)) {
        *audio = Source{audioDecoder_.get(), L"Out"};
    }
    return hr;
}

// Extends the audio chain from decoder to converter to processor. The source passed in is the
// decoder's output on entry and the processor's output on success, so the caller renders whatever
// it then names.
HRESULT CFileSourceGraph::AddAudioProcessor(Source* audio) {
    HRESULT hr = AddFilter(CLSID_ACMWrapper, kConverterName, &audioConverter_);
    hr = SUCCEEDED(hr)
             ? ConnectPins(graph_.get(), audio->filter, audio->pin, audioConverter_.get(), L"Input", true)
             : hr;
    if (FAILED(hr)) {
        return hr;
    }
    hr = CoCreateInstance(CLSID_DMOWrapperFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                          audioProcessor_.ReceiveVoid());
    com::ComPtr<IDMOWrapperFilter> wrapper;
    hr = SUCCEEDED(hr) ? audioProcessor_->QueryInterface(IID_IDMOWrapperFilter, wrapper.ReceiveVoid()) : hr;
    // The wrapper is created by hand because the media object must be set before the filter enters
    // the graph.
    hr = SUCCEEDED(hr) ? wrapper->Init(CLSID_QnAudioProcessorDmo, DMOCATEGORY_AUDIO_EFFECT) : hr;
    hr = SUCCEEDED(hr) ? graph_->AddFilter(audioProcessor_.get(), kAudioProcessorName) : hr;
    if (FAILED(hr)) {
        audioProcessor_.Reset();
        return hr;
    }
    if (FAILED(ConnectPins(graph_.get(), audioConverter_.get(), L"Output", audioProcessor_.get(), kDmoIn,
                           true))) {
        // Straight from the decoder when the converter's output does not suit the processor.
        TakeOut(audioConverter_.get());
        // Released after it was taken out of the graph; the empty pointer later tells removal that
        // there is no converter.
        audioConverter_.Reset();
        // The decoder's pin is free again once the converter has gone, and the source still names
        // the decoder at this point.
        hr = ConnectPins(graph_.get(), audio->filter, audio->pin, audioProcessor_.get(), kDmoIn, true);
        if (FAILED(hr)) {
            return hr;
        }
    }
    b_->audioProcessor = audioProcessor_.get();
    *audio = Source{audioProcessor_.get(), kDmoOut};
    com::ComPtr<IQnAudioProcessorOption> option;
    hr = audioProcessor_->QueryInterface(IID_IQnAudioProcessorOption, option.ReceiveVoid());
    // The block starts with its own size, followed by the play option of part B and three zeros.
    // If the processor does not accept it, the error fails the whole build.
    const QnAudioOption block{sizeof(QnAudioOption), b_->playOption, {0, 0, 0}};
    return SUCCEEDED(hr) ? option->SetOption(reinterpret_cast<const BYTE*>(&block)) : hr;
}

HRESULT CFileSourceGraph::BuildMpegPlayBranchFrom(IQnFileWriter* writer) {
    if (b_->builtFileSource[kPlayChannelMpeg].Load() != 0) {
        return S_OK;
    }
    if (!Available(kPlayChannelMpeg) || BothOff()) {
        return E_FAIL;
    }
    HRESULT hr = CreatePlayGraph();
    hr = SUCCEEDED(hr) ? AddMpegSource(writer) : hr;
    hr = SUCCEEDED(hr) ? AddMpegSplitter() : hr;
    Source video;
    Source audio;
    hr = SUCCEEDED(hr) ? AddMpegVideo(&video) : hr;
    hr = SUCCEEDED(hr) ? AddMpegAudio(&audio) : hr;
    // The video and audio steps both return S_OK for a missing stream, so a file with neither has
    // to be caught here.
    if (SUCCEEDED(hr) && !video && !audio) {
        hr = E_FAIL;
    }
    // Unlike channels 1 and 2, this one asks for no audio converter and leaves the data
    // transformer as the settings have it.
    hr = SUCCEEDED(hr) ? FinishBranch(kPlayChannelMpeg, video, audio, false, false) : hr;
    if (FAILED(hr)) {
        RemoveMpegPlayBranch();
    }
    return hr;
}

// ---- Removal: the whole graph goes.

void CFileSourceGraph::TakeOut(IBaseFilter* filter) {
    // Does nothing for an empty pointer or without a graph, so removal can name every filter
    // member, whichever channel was built and however far the build got.
    if (filter && graph_) {
        RemoveDownstream(graph_.get(), filter, true);
    }
}

// Serves channels 1 to 3 alike, since members a channel did not use are empty. The window, the
// volume control and the render paths go before the filters that feed them, and the graph goes
// last because the filters are taken out of it.
HRESULT CFileSourceGraph::RemovePlayBranch(int channel) {
    if (control_) {
        control_->Stop();  // filters leave only a stopped graph
    }
    ReleaseBasicAudio();
    DetachOwnerWindow();
    RemoveRenderPaths();
    for (auto& decoder : wmVideo_) {
        TakeOut(decoder.get());
    }
    for (auto& decoder : wmAudio_) {
        TakeOut(decoder.get());
    }
    TakeOut(videoDecoder_.get());
    TakeOut(audioDecoder_.get());
    TakeOut(audioConverter_.get());
    TakeOut(audioProcessor_.get());
    // The splitter has no call of its own; it hangs downstream of the reader.
    TakeOut(reader_.get());
    ReleaseBranchFilters();
    ReleasePlayGraph();
    // Cleared at the end, when the filters and the graph are gone.
    b_->builtFileSource[channel] = 0;
    return S_OK;
}

void CFileSourceGraph::ReleaseBranchFilters() {
    // Part B's pointers are cleared only where they still refer to this object's filters, so one
    // set by another owner survives. The comparisons need the members, so they come before the
    // resets.
    if (b_->audioProcessor == audioProcessor_.get()) {
        b_->audioProcessor = nullptr;
    }
    if (b_->fileReaderControl == readerControl_.get()) {
        b_->fileReaderControl = nullptr;
    }
    if (b_->playbackSource == reader_.get()) {
        b_->playbackSource = nullptr;
    }
    for (auto& decoder : wmVideo_) {
        decoder.Reset();
    }
    for (auto& decoder : wmAudio_) {
        decoder.Reset();
    }
    audioProcessor_.Reset();
    audioConverter_.Reset();
    audioDecoder_.Reset();
    videoDecoder_.Reset();
    splitter_.Reset();
    readerControl_.Reset();
    reader_.Reset();
}

// Both entries must be nonzero. Reader and splitter are each chosen by this test during one build,
// so a change in between would pair a time-shift reader with an ordinary splitter, or the reverse.
bool CFileSourceGraph::TimeShiftOn() const {
    return b_->timeShift[0] != 0 && b_->timeShift[1] != 0;
}

}  // namespace nuvra
