/*
 * Reads a recorded file, splits it and feeds the multiplexer, all in a filter graph separate from
 * the live one. A build runs CreateRemuxGraph, AddReader, AddSplitter and ConnectMuxer in that
 * order, each relying on what the one before left in the members, and then ends the chain in a
 * null renderer. AddMuxer has to come before the build. Part B shares the built flag and the
 * graph's control and seeking pointers with other classes; RemoveRemuxBranch undoes a full or a
 * partial build.
 */
#include "adapter/remux_graph.h"

#include "platform/com/objbase.h"
#include "platform/dshow/filters/system_filters.h"
#include "platform/outside/interfaces.h"

namespace nuvra {
namespace {

constexpr const wchar_t* kAsyncReaderName = L"Async File Reader";
constexpr const wchar_t* kMpeg2SplitterName = L"MS MPEG2 Splitter";
constexpr const wchar_t* kMpeg1SplitterName = L"MS MPEG1 Splitter";
constexpr const wchar_t* kNullRendererName = L"Null Renderer";

enum class StreamKind { None, Mpeg2Program, Mpeg1System };

// The stream type the pin offers first.
StreamKind FirstStreamKind(IPin* pin) {
    com::ComPtr<IEnumMediaTypes> types;
    if (!pin || FAILED(pin->EnumMediaTypes(types.Receive()))) {
        return StreamKind::None;
    }
    AM_MEDIA_TYPE* type = nullptr;
    ULONG got = 0;
    // Only the first offer counts: a pin whose second type is MPEG still gives None.
    if (types->Next(1, &type, &got) != S_OK || !type) {
        return StreamKind::None;
    }
    StreamKind kind = StreamKind::None;
    if (type->majortype == MEDIATYPE_Stream) {
        kind = type->subtype == MEDIASUBTYPE_MPEG2_PROGRAM ? StreamKind::Mpeg2Program
               : type->subtype == MEDIASUBTYPE_MPEG1System ? StreamKind::Mpeg1System
                                                           : StreamKind::None;
    }
    FreeMediaType(*type);
    CoTaskMemFree(type);
    return kind;
}

}  // namespace

CRemuxGraph::CRemuxGraph(AdapterPartA* a, AdapterPartB* b) : CGraphBase(a, b) {}

CRemuxGraph::~CRemuxGraph() {
    // The branch goes first, so RemoveMuxer finds builtRemux at 0 and only drops the reference;
    // the last call also covers a graph made by CreateRemuxGraph with no branch in it.
    if (b_->builtRemux != 0) {
        RemoveRemuxBranch();
    }
    RemoveMuxer();
    ReleaseRemuxGraph();
}

HRESULT CRemuxGraph::AddBranch(int channel) {
    return channel == 0 ? BuildRemuxBranch() : E_FAIL;
}

HRESULT CRemuxGraph::AddMuxer(IBaseFilter** muxer) {
    if (!muxer) {
        return E_POINTER;
    }
    if (a_->availableRemux == 0) {
        return E_FAIL;
    }
    // Created once and kept across builds, so what the client set on this object is still there
    // when ConnectMuxer adds it to a graph.
    if (!muxer_) {
        const HRESULT hr = CoCreateInstance(CLSID_UleadMpegMuxer, nullptr, CLSCTX_INPROC_SERVER,
                                            IID_IBaseFilter, muxer_.ReceiveVoid());
        if (FAILED(hr)) {
            return hr;
        }
    }
    // The client releases what it is given, as COM has it; the graph keeps its own reference.
    *muxer = muxer_.CopyOut();
    return S_OK;
}

HRESULT CRemuxGraph::RemoveMuxer() {
    if (muxer_ && b_->builtRemux != 0) {
        TakeOut(muxer_.get());
    }
    muxer_.Reset();
    return S_OK;
}

HRESULT CRemuxGraph::CreateRemuxGraph() {
    if (graph_) {
        return S_OK;
    }
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                  graph_.ReceiveVoid());
    if (SUCCEEDED(hr) && a_->registerPlaybackGraph != 0) {
        hr = AddToRot(graph_.get(), &rotCookie_);
        // Records that rotCookie_ is valid, so ReleaseRemuxGraph revokes only an entry that was
        // made. A failed registration fails the whole call.
        registered_ = SUCCEEDED(hr);
    }
    hr = SUCCEEDED(hr) ? graph_->QueryInterface(IID_IMediaControl, control_.ReceiveVoid()) : hr;
    hr = SUCCEEDED(hr) ? graph_->QueryInterface(IID_IMediaSeeking, seeking_.ReceiveVoid()) : hr;
    if (FAILED(hr)) {
        ReleaseRemuxGraph();
        return hr;
    }
    // The references stay in control_ and seeking_; slot 3 of part B is where CSettingsCtl looks
    // for the remux position and duration.
    b_->graphControl[3] = control_.get();
    b_->graphSeeking[3] = seeking_.get();
    SetGraph(graph_.get());
    return S_OK;
}

HRESULT CRemuxGraph::ReleaseRemuxGraph() {
    if (registered_) {
        RemoveFromRot(rotCookie_);
        registered_ = false;
    }
    // Part B's pointers are cleared before the interfaces behind them are released, so slot 3
    // never holds a dead one. Each step copes with members already empty, which lets the
    // destructor call this again after RemoveRemuxBranch.
    b_->graphSeeking[3] = nullptr;
    b_->graphControl[3] = nullptr;
    seeking_.Reset();
    control_.Reset();
    SetGraph(nullptr);
    graph_.Reset();
    return S_OK;
}

HRESULT CRemuxGraph::BuildRemuxBranch() {
    return BuildRemuxBranchFrom(static_cast<IQnFileWriter*>(b_->fileWriterControl));
}

HRESULT CRemuxGraph::AddReader(IQnFileWriter* writer) {
    const bool growing = b_->outputOption.enabled != 0;
    HRESULT hr = AddFilter(growing ? CLSID_QnFileReader : CLSID_AsyncReader,
                           growing ? kQnFileReaderName : kAsyncReaderName, &reader_);
    if (SUCCEEDED(hr) && growing) {
        // The reader follows the file while the recording still writes it.
        DWORD live = 0;
        hr = reader_->QueryInterface(IID_IQnFileReaderControl, readerControl_.ReceiveVoid());
        hr = SUCCEEDED(hr) ? writer->GetLiveFlag(&live) : hr;
        hr = SUCCEEDED(hr) ? readerControl_->SetLiveFlag(live) : hr;
        hr = SUCCEEDED(hr) ? readerControl_->SetLiveSource(writer) : hr;
    }
    com::ComPtr<IFileSourceFilter> source;
    // Load comes after the live flag and source are set, so a growing file is opened with its
    // writer already known.
    hr = SUCCEEDED(hr) ? reader_->QueryInterface(IID_IFileSourceFilter, source.ReceiveVoid()) : hr;
    return SUCCEEDED(hr) ? source->Load(b_->outputOption.wideFile, nullptr) : hr;
}

HRESULT CRemuxGraph::AddSplitter() {
    // AddReader must have loaded the file by now, since the type is read from the reader's output
    // pin.
    const StreamKind kind = FirstStreamKind(FindPin(reader_.get(), kQnFileReaderOutput).get());
    if (kind == StreamKind::None) {
        return E_FAIL;
    }
    const bool growing = b_->outputOption.enabled != 0;
    // A growing file gets the splitter that goes with the following reader, whatever MPEG kind it
    // is; for a finished file the kind decides, so an MPEG-1 system stream gets the system's
    // MPEG-1 splitter.
    const CLSID& clsid = growing                            ? CLSID_QnMPEG2Splitter
                         : kind == StreamKind::Mpeg2Program ? CLSID_MPEG2Splitter
                                                            : CLSID_MPEG1Splitter;
    const wchar_t* name = growing                            ? kQnSplitterName
                          : kind == StreamKind::Mpeg2Program ? kMpeg2SplitterName
                                                             : kMpeg1SplitterName;
    const HRESULT hr = AddFilter(clsid, name, &splitter_);
    return SUCCEEDED(hr) ? ConnectPins(Graph(), reader_.get(), kQnFileReaderOutput, splitter_.get(),
                                       kQnSplitterInput, true)
                         : hr;
}

// Looks at which output pins the splitter has and reports them, as RecordStreamFormats needs the
// same answer later. LPCM audio is the fallback when the ordinary audio pin is absent, and one
// stream alone is enough.
HRESULT CRemuxGraph::ConnectMuxer(bool* video, const wchar_t** audioPin) {
    *video = FindPin(splitter_.get(), kQnSplitterVideo) != nullptr;
    *audioPin = FindPin(splitter_.get(), kQnSplitterAudio)  ? kQnSplitterAudio
                : FindPin(splitter_.get(), kQnSplitterLpcm) ? kQnSplitterLpcm
                                                            : nullptr;
    if (!*video && !*audioPin) {
        return E_FAIL;
    }
    if (!muxer_) {
        return E_FAIL;  // 1601 comes first
    }
    HRESULT hr = Graph()->AddFilter(muxer_.get(), kMuxerName);
    if (SUCCEEDED(hr) && *video) {
        hr = ConnectPins(Graph(), splitter_.get(), kQnSplitterVideo, muxer_.get(), L"Input Video", true);
    }
    if (SUCCEEDED(hr) && *audioPin) {
        hr = ConnectPins(Graph(), splitter_.get(), *audioPin, muxer_.get(), L"Input Audio", true);
    }
    return hr;
}

HRESULT CRemuxGraph::BuildRemuxBranchFrom(IQnFileWriter* writer) {
    if (a_->availableRemux == 0) {
        return E_FAIL;
    }
    if (b_->builtRemux != 0) {
        return S_OK;
    }
    if (b_->outputOption.enabled != 0 && !writer) {
        return E_FAIL;  // nothing to follow the growing file by
    }
    HRESULT hr = CreateRemuxGraph();
    hr = SUCCEEDED(hr) ? AddReader(writer) : hr;
    hr = SUCCEEDED(hr) ? AddSplitter() : hr;
    bool video = false;
    const wchar_t* audioPin = nullptr;
    hr = SUCCEEDED(hr) ? ConnectMuxer(&video, &audioPin) : hr;
    hr = SUCCEEDED(hr) ? AddFilter(CLSID_NullRenderer, kNullRendererName, &nullRenderer_) : hr;
    hr = SUCCEEDED(hr) ? ConnectPins(Graph(), muxer_.get(), L"Output", nullRenderer_.get(), L"In", true) : hr;
    hr = SUCCEEDED(hr) ? RecordStreamFormats(video, audioPin != nullptr, splitter_.get(), kQnSplitterVideo,
                                             splitter_.get(), audioPin)
                       : hr;
    // builtRemux is still 0, so the clean-up is called directly; TakeOut passes over filters that
    // were not yet created.
    if (FAILED(hr)) {
        RemoveRemuxBranch();
        return hr;
    }
    b_->builtRemux = 1;
    return S_OK;
}

void CRemuxGraph::TakeOut(IBaseFilter* filter) {
    if (filter && Graph()) {
        RemoveDownstream(Graph(), filter, true);
    }
}

HRESULT CRemuxGraph::RemoveRemuxBranch() {
    if (control_) {
        control_->Stop();  // filters leave only a stopped graph
    }
    // These calls need Graph(), so they come before ReleaseRemuxGraph clears it. The chain is
    // taken from its end towards the reader; the splitter has no call of its own, as it hangs
    // behind the reader.
    TakeOut(nullRenderer_.get());
    TakeOut(muxer_.get());  // the client's multiplexer stays held for the next build
    TakeOut(reader_.get());
    nullRenderer_.Reset();
    splitter_.Reset();
    readerControl_.Reset();
    reader_.Reset();
    ReleaseRemuxGraph();
    b_->builtRemux = 0;
    return S_OK;
}

}  // namespace nuvra
