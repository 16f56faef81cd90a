/*
 * Builds a separate DirectShow graph that re-encodes one file through a transcoder filter, and
 * reports how far it has got. CreateTranscodeGraph has to come first, because BuildTranscode
 * refuses to run without a graph; BuildTranscode then adds source, optional decoders, transcoder
 * and dump, and joins their pins. The job is read from part B through Params, and DecodePath picks
 * the route for building, connecting and progress alike. A failed HRESULT is carried down the
 * chain so that later steps are skipped, and RemoveTranscode then clears what was added.
 */
#include "adapter/transcode_graph.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "driver/ks/interface/property_sets.h"
#include "filters/interface/filter_classes.h"
#include "platform/com/objbase.h"
#include "platform/outside/interfaces.h"

namespace nuvra {
namespace {

constexpr GUID kDataTransformCategory = com::GuidLiteral("{2EB07EA0-7E70-11D0-A5D6-28DB04C10000}");
// Has to equal the length of the job's path arrays, because Wide binds only to an array of exactly
// this size.
constexpr std::size_t kPathChars = 260;
constexpr LONGLONG kProgressScale = 10000;  // 100-ns units per millisecond; also the full progress value

// A path of the job as wide text, at most 260 characters.
std::wstring Wide(const char (&path)[kPathChars]) {
    // The field may fill its array with no terminator, so the scan is bounded. In that case length
    // is 260 and the result is the first 259 characters; an empty field gives an empty string.
    const std::size_t length = strnlen(path, kPathChars);
    return std::wstring(path, path + std::min(length, kPathChars - 1));
}

// The value is written through lVal for VT_UI4 too. The VARIANT members share storage, so a reader
// of ulVal gets the same 32 bits back: 4000000000 goes in as a negative LONG and comes out as
// 4000000000.
VARIANT Variant(VARTYPE type, LONG value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = type;
    v.lVal = value;
    return v;
}

// A template because ICodecAPI and IEncoderAPI are separate interfaces that both offer SetValue
// with a GUID and a VARIANT.
template <class Api>
void SetValue(Api* api, const GUID& parameter, VARTYPE type, std::uint32_t value) {
    VARIANT v = Variant(type, static_cast<LONG>(value));
    api->SetValue(&parameter, &v);  // each setting's result is ignored
}

// The three rate values every transcoder takes.
template <class Api>
void SetRates(Api* api, const NuvraTranscodeParams& p) {
    // Modes 0 and 2 run at a constant rate, so they send rate mode 0 and a peak of 0 whatever peak
    // the job holds. Other modes send rate mode 1 with the job's own peak.
    const bool constant = p.mode == 0 || p.mode == 2;
    SetValue(api, ENCAPIPARAM_BITRATE_MODE, VT_I4, constant ? 0 : 1);
    SetValue(api, ENCAPIPARAM_BITRATE, VT_UI4, p.bitRate);
    SetValue(api, ENCAPIPARAM_PEAK_BITRATE, VT_UI4, constant ? 0 : p.peakBitRate);
}

}  // namespace

CTranscodeGraph::CTranscodeGraph(AdapterPartA* a, AdapterPartB* b) : CGraphBase(a, b) {}

CTranscodeGraph::~CTranscodeGraph() {
    // The filters go first, while the graph they have to be taken out of still exists. After the
    // release, RemoveTranscode could only drop its references.
    RemoveTranscode();
    ReleaseTranscodeGraph();
}

// Gives a view straight into part B's raw bytes, not a copy, so a job stored later shows at once
// in what DecodePath and GetProgressRecord answer. The size check stops the build if the record
// and its storage drift apart.
const NuvraTranscodeParams& CTranscodeGraph::Params() const {
    static_assert(sizeof(NuvraTranscodeParams) == sizeof b_->transcodeParams);
    return *reinterpret_cast<const NuvraTranscodeParams*>(b_->transcodeParams);
}

// A mode of 2 takes the program-stream route even with the flag set, although it shares the
// constant rate of mode 0.
bool CTranscodeGraph::DecodePath() const {
    const NuvraTranscodeParams& p = Params();
    return p.mode >= 0 && p.mode < 2 && p.decodeFlag != 0;
}

// Calling it again once the graph exists changes nothing and succeeds. On failure no interface is
// kept, so a later call starts afresh.
HRESULT CTranscodeGraph::CreateTranscodeGraph() {
    if (graphCreated_) {
        return S_OK;
    }
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                  transcodeGraph_.ReceiveVoid());
    if (SUCCEEDED(hr) && a_->registerTranscodeGraph) {
        hr = AddToRot(transcodeGraph_.get(), &rotCookie_);
        // Set only when the registration worked, so the release never revokes a cookie that was
        // not handed out.
        registered_ = SUCCEEDED(hr);
    }
    if (SUCCEEDED(hr)) {
        hr = transcodeGraph_->QueryInterface(IID_IMediaControl, control_.ReceiveVoid());
    }
    if (SUCCEEDED(hr)) {
        hr = transcodeGraph_->QueryInterface(IID_IMediaSeeking, seeking_.ReceiveVoid());
    }
    if (FAILED(hr)) {
        graphCreated_ = true;  // lets the release undo the part that was made
        ReleaseTranscodeGraph();
        return hr;
    }
    SetGraph(transcodeGraph_.get());
    graphCreated_ = true;
    return S_OK;
}

// Does nothing unless graphCreated_ is set, which makes repeated calls harmless. Call
// RemoveTranscode before it when filters are in the graph, because this leaves the filter
// references and built_ as they are.
void CTranscodeGraph::ReleaseTranscodeGraph() {
    if (!graphCreated_) {
        return;
    }
    if (registered_) {
        RemoveFromRot(rotCookie_);
        registered_ = false;
    }
    seeking_.Reset();
    control_.Reset();
    // The base class is detached before this object gives up its own graph reference, so it is not
    // left working on a graph that has been released.
    SetGraph(nullptr);
    transcodeGraph_.Reset();
    graphCreated_ = false;
}

// Both readers take the path through IFileSourceFilter, so only the filter class and its name
// depend on the route. A filter added before a failed Load stays in source_ for RemoveTranscode to
// clear.
HRESULT CTranscodeGraph::AddSource(const wchar_t* path) {
    const bool decode = DecodePath();
    HRESULT hr = AddFilter(decode ? CLSID_AsyncReader : CLSID_KelmSource,
                           decode ? kAsyncReaderName : kKelmReaderName, &source_);
    if (FAILED(hr)) {
        return hr;
    }
    com::ComPtr<IFileSourceFilter> file;
    hr = source_->QueryInterface(IID_IFileSourceFilter, file.ReceiveVoid());
    return SUCCEEDED(hr) ? file->Load(path, nullptr) : hr;
}

// The splitter behind the reader, then a decoder for its video and one for its audio when it has them.
HRESULT CTranscodeGraph::AddDecoders() {
    // Needs source_ in the graph with its file loaded. The splitter is connected before its pins
    // are searched, since the streams it offers depend on the file.
    HRESULT hr = AddFilter(CLSID_McMpegSplitter, kSplitterName, &splitter_);
    hr = SUCCEEDED(hr)
             ? ConnectPins(transcodeGraph_.get(), source_.get(), L"Output", splitter_.get(), L"Input", true)
             : hr;
    if (FAILED(hr)) {
        return hr;
    }
    // A file without video is not an error: videoDecoder_ stays null and ConnectTranscoder skips
    // that link.
    if (FindPin(splitter_.get(), L"Video")) {
        hr = AddFilter(CLSID_McMpegVideoDecoder, L"MainConcept MPEG Video Decoder", &videoDecoder_);
        hr = SUCCEEDED(hr) ? ConnectPins(transcodeGraph_.get(), splitter_.get(), L"Video",
                                         videoDecoder_.get(), L"Video In", true)
                           : hr;
        if (FAILED(hr)) {
            return hr;
        }
    }
    return AddAudioDecoder();
}

// Takes one audio stream at most, preferring the Audio pin, then LPCM, then AC3. A file with both
// Audio and AC3 therefore uses the MPEG decoder and leaves AC3 unconnected.
HRESULT CTranscodeGraph::AddAudioDecoder() {
    const wchar_t* mpegPin = FindPin(splitter_.get(), L"Audio")  ? L"Audio"
                             : FindPin(splitter_.get(), L"LPCM") ? L"LPCM"
                                                                 : nullptr;
    if (mpegPin) {
        HRESULT hr = AddFilter(CLSID_McMpegAudioDecoder, L"MainConcept MPEG Audio Decoder", &audioDecoder_);
        hr = SUCCEEDED(hr) ? ConnectPins(transcodeGraph_.get(), splitter_.get(), mpegPin, audioDecoder_.get(),
                                         L"Audio In", true)
                           : hr;
        // The two decoders name their output pins differently, so the name is kept here for
        // ConnectTranscoder, which runs later and does not know which decoder was chosen.
        audioSourcePin_ = L"Audio Out";
        return hr;
    }
    if (FindPin(splitter_.get(), L"AC3")) {
        HRESULT hr = AddFilter(CLSID_FfdshowAudioDecoder, L"ffDShow Audio Decoder", &audioDecoder_);
        hr = SUCCEEDED(hr) ? ConnectPins(transcodeGraph_.get(), splitter_.get(), L"AC3", audioDecoder_.get(),
                                         L"In", true)
                           : hr;
        audioSourcePin_ = L"Out";
        return hr;
    }
    return S_OK;  // no audio
}

// On the program-stream route one link carries everything. On the decode route video and audio
// have separate inputs, and a stream without a decoder leaves its input unconnected.
HRESULT CTranscodeGraph::ConnectTranscoder() {
    IGraphBuilder* graph = transcodeGraph_.get();
    if (!DecodePath()) {
        return ConnectPins(graph, source_.get(), kKelmSourceOutput, transcoder_.get(), L"PS Input", true);
    }
    if (videoDecoder_) {
        const HRESULT hr =
            ConnectPins(graph, videoDecoder_.get(), L"Video Out", transcoder_.get(), L"YUV Input", true);
        if (FAILED(hr)) {
            return hr;
        }
    }
    if (audioDecoder_) {
        return ConnectPins(graph, audioDecoder_.get(), audioSourcePin_, transcoder_.get(), L"PCM Input",
                           true);
    }
    return S_OK;
}

// The file name is set before the pins are joined, so the dump already has its output path when
// the transcoder connects to it.
HRESULT CTranscodeGraph::AddDump(const wchar_t* path) {
    HRESULT hr = AddFilter(CLSID_Dump, kDumpName, &dump_);
    com::ComPtr<IFileSinkFilter> sink;
    hr = SUCCEEDED(hr) ? dump_->QueryInterface(IID_IFileSinkFilter, sink.ReceiveVoid()) : hr;
    hr = SUCCEEDED(hr) ? sink->SetFileName(path, nullptr) : hr;
    return SUCCEEDED(hr) ? ConnectPins(transcodeGraph_.get(), transcoder_.get(), L"PS Output", dump_.get(),
                                       L"Input", true)
                         : hr;
}

// Uses transcoder_ unchecked, so it has to be in place first. With ICodecAPI the answer is S_OK
// even if single settings were refused; a filter offering neither interface returns the failed
// query, which makes BuildTranscode fail.
HRESULT CTranscodeGraph::ApplyTranscodeSettings() {
    const NuvraTranscodeParams& p = Params();
    com::ComPtr<ICodecAPI> codec;
    if (SUCCEEDED(transcoder_->QueryInterface(IID_ICodecAPI, codec.ReceiveVoid()))) {
        SetRates(codec.get(), p);
        SetValue(codec.get(), zq2avs::KSPROPSETID_Zq2VideoWidth, VT_UI4, p.width);
        SetValue(codec.get(), zq2avs::KSPROPSETID_Zq2VideoHeight, VT_UI4, p.height);
        SetValue(codec.get(), zq2avs::KSPROPSETID_Zq2PsStandard, VT_UI4, p.psStandard);
        return S_OK;
    }
    com::ComPtr<IEncoderAPI> encoder;
    const HRESULT hr = transcoder_->QueryInterface(IID_IEncoderAPI, encoder.ReceiveVoid());
    if (SUCCEEDED(hr)) {
        SetRates(encoder.get(), p);
    }
    return hr;
}

// Building twice is a no-op that succeeds. To build a changed job, call RemoveTranscode first,
// because built_ makes this return before the new paths are read.
HRESULT CTranscodeGraph::BuildTranscode() {
    if (!b_->transcoderPresent || !graphCreated_) {
        return E_FAIL;
    }
    if (built_) {
        return S_OK;
    }
    const NuvraTranscodeParams& p = Params();
    const std::wstring source = Wide(p.sourceFile);
    const std::wstring output = Wide(p.outputFile);

    com::ComPtr<IKelmStreamInfo> info;
    HRESULT hr = CoCreateInstance(CLSID_KelmStreamInfo, nullptr, CLSCTX_INPROC_SERVER, IID_IKelmStreamInfo,
                                  info.ReceiveVoid());
    // Opened ahead of any filter, so a file the stream reader refuses ends the build with the
    // graph still empty.
    hr = SUCCEEDED(hr) ? info->Open(source.c_str()) : hr;
    hr = SUCCEEDED(hr) ? AddSource(source.c_str()) : hr;
    if (SUCCEEDED(hr) && DecodePath()) {
        hr = AddDecoders();
    }
    if (SUCCEEDED(hr)) {
        transcoder_ = FindDeviceByName(kDataTransformCategory, false, a_->transcoderName, 0);
        // The filter was found by device name rather than created from a class ID, so it is added
        // to the graph directly.
        hr = transcoder_ ? transcodeGraph_->AddFilter(transcoder_.get(), kTranscoderName) : E_FAIL;
        if (FAILED(hr)) {
            // A transcoder that did not get into the graph is dropped here, so that
            // RemoveTranscode does not try to take it out.
            transcoder_.Reset();
        }
    }
    hr = SUCCEEDED(hr) ? ConnectTranscoder() : hr;
    hr = SUCCEEDED(hr) ? ApplyTranscodeSettings() : hr;
    hr = SUCCEEDED(hr) ? AddDump(output.c_str()) : hr;
    if (FAILED(hr)) {
        RemoveTranscode();
        return hr;
    }
    built_ = true;
    return S_OK;
}

// Works on a partial build as well, since null entries are skipped. The list runs from the dump
// back towards the source, so what lies downstream of a filter is dealt with before the filter
// itself.
void CTranscodeGraph::RemoveTranscode() {
    for (com::ComPtr<IBaseFilter>* filter :
         {&dump_, &transcoder_, &videoDecoder_, &audioDecoder_, &splitter_, &source_}) {
        if (*filter && transcodeGraph_) {
            RemoveDownstream(transcodeGraph_.get(), filter->get(), true);
        }
        filter->Reset();
    }
    audioSourcePin_ = nullptr;
    built_ = false;
}

// Answers S_OK even when nothing is built or a position cannot be read; the fields concerned then
// stay 0.
HRESULT CTranscodeGraph::GetProgressRecord(NuvraTranscodeProgress* record) {
    *record = {};
    record->built = built_ ? 1 : 0;
    if (!built_) {
        return S_OK;
    }
    LONGLONG now = 0;
    if (seeking_ && SUCCEEDED(seeking_->GetCurrentPosition(&now))) {
        // Positions are in 100-ns units, so 25000000 / 10000 gives 2500 ms. A negative position
        // counts as 0.
        record->elapsedMs = std::max<LONGLONG>(now / kProgressScale, 0);
    }
    // The meaning of progress depends on the route: here it is the elapsed milliseconds, below it
    // is the source filter's own position held within 0 to 10000. A caller has to know the route
    // to read it.
    if (DecodePath()) {
        record->progress = record->elapsedMs;
        return S_OK;
    }
    com::ComPtr<IMediaSeeking> source;
    LONGLONG position = 0;
    if (source_ && SUCCEEDED(source_->QueryInterface(IID_IMediaSeeking, source.ReceiveVoid())) &&
        SUCCEEDED(source->GetCurrentPosition(&position))) {
        record->progress = std::clamp<LONGLONG>(position, 0, kProgressScale);
    }
    return S_OK;
}

}  // namespace nuvra
