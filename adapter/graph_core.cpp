/*
 * Builds the capture graph step by step, each step using filters that earlier ones left in the
 * members, and takes it down as one. BuildCore carries a single HRESULT through the steps, so the
 * first failure skips the rest and leads to ReleaseCore. Device lookup, pin joining and downstream
 * removal come from the CGraphHelper base, fed with the names, paths and channel of part A. The
 * members own the interfaces while part B holds plain pointers to them, so ReleaseCore empties the
 * slots before it lets the members go.
 */
#include "adapter/graph_core.h"

#include <algorithm>
#include <string>

#include "platform/com/objbase.h"

namespace nuvra {
namespace {

// Each step's failure ends the build.
#define RETURN_IF_FAILED(expr)      \
    do {                            \
        const HRESULT hr_ = (expr); \
        if (FAILED(hr_)) {          \
            return hr_;             \
        }                           \
    } while (false)

// QueryPinInfo hands over a reference to the pin's filter, which is released at once. A null pin
// or a failed query gives an empty name, and ConnectTuner takes that as a missing pin.
std::wstring PinNameOf(IPin* pin) {
    PIN_INFO info{};
    if (!pin || FAILED(pin->QueryPinInfo(&info))) {
        return {};
    }
    if (info.pFilter) {
        info.pFilter->Release();
    }
    return info.achName;
}

// No reference is added: the slot is good only while the member behind it holds the interface, and
// an empty member gives a null slot.
template <class T>
void Show(const com::ComPtr<T>& held, T** slot) {
    *slot = held.get();
}

// An interface the filter may not offer leaves its slot empty; the controllers answer E_FAIL for it.
template <class T>
void AskFilter(IUnknown* object, com::ComPtr<T>* held) {
    if (object) {
        object->QueryInterface(com::uuid_of<T>(), held->ReceiveVoid());
    }
}

}  // namespace

CGraphCore::CGraphCore(AdapterPartA* a, AdapterPartB* b) : a_(a), b_(b) {
    if (a_->createBlock) {
        SetChannelCheck(a_->createBlock->countByFriendlyName != 0);
    }
}

CGraphCore::~CGraphCore() {
    ReleaseCore();
}

const char* CGraphCore::DevicePath() const {
    return a_->createBlock ? a_->createBlock->instanceId : "";
}

const char* CGraphCore::TunerPath() const {
    if (!a_->createBlock) {
        return "";
    }
    // With the flag set the tuner is looked up by the same path as the other devices; with it
    // clear the media device's path is used instead.
    return a_->createBlock->countByFriendlyName != 0 ? a_->createBlock->instanceId
                                                     : a_->createBlock->mediaInstanceId;
}

int CGraphCore::Channel() const {
    return a_->createBlock ? a_->createBlock->instanceNumber : 0;
}

HRESULT CGraphCore::BuildCore() {
    if (Built()) {
        return S_OK;
    }
    HRESULT hr = CreateGraph();
    // A step that is skipped passes `hr` on unchanged. If CreateGraph fails, its code runs through
    // every line below to the release; without a tuner the two tuner steps leave the success code
    // as it is. The order matters: ConnectTuner needs tuner and crossbar, and both capture steps
    // join to the crossbar.
    hr = SUCCEEDED(hr) && a_->tunerPresent ? AddTuner() : hr;
    hr = SUCCEEDED(hr) ? AddCrossbar() : hr;
    hr = SUCCEEDED(hr) && a_->tunerPresent ? ConnectTuner() : hr;
    hr = SUCCEEDED(hr) ? AddCapture() : hr;
    hr = SUCCEEDED(hr) && a_->separateAudioCapture ? AddAudioCapture() : hr;
    hr = SUCCEEDED(hr) ? Publish() : hr;
    if (FAILED(hr)) {
        ReleaseCore();
        return hr;
    }
    // Set only after Publish has succeeded, so a later BuildCore returns early for a finished core
    // and never for a partial one.
    b_->coreBuilt = 1;
    return S_OK;
}

HRESULT CGraphCore::CreateGraph() {
    RETURN_IF_FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                      graph_.ReceiveVoid()));
    if (a_->registerCoreGraph) {
        RETURN_IF_FAILED(AddToRot(graph_.get(), &rotCookie_));
        registered_ = true;
    }
    // Publish searches for interfaces through this builder, so it has to be tied to the graph that
    // holds the filters.
    RETURN_IF_FAILED(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_ICaptureGraphBuilder2, builder_.ReceiveVoid()));
    return builder_->SetFiltergraph(graph_.get());
}

HRESULT CGraphCore::AddDevice(const GUID& category, const char* name, const char* path,
                              const wchar_t* graphName, com::ComPtr<IBaseFilter>* filter) {
    *filter = FindDevice(category, false, name, path, Channel());
    if (!*filter) {
        return E_FAIL;
    }
    const HRESULT hr = graph_->AddFilter(filter->get(), graphName);
    // The holder stays filled only for a filter that is in the graph, which is what ReleaseCore
    // takes it to mean.
    if (FAILED(hr)) {
        filter->Reset();
    }
    return hr;
}

HRESULT CGraphCore::AddTuner() {
    const int names = std::min(a_->tunerNameCount, kFilterNames);
    // Names are tried in order and the first device found settles the search: if the second of
    // three names matches but cannot be added, that error is returned and the third is not tried.
    for (int i = 0; i < names; ++i) {
        tuner_ = FindDevice(AM_KSCATEGORY_TVTUNER, false, a_->tunerNames[i], TunerPath(), Channel());
        if (tuner_) {
            const HRESULT hr = graph_->AddFilter(tuner_.get(), kCoreTunerName);
            if (FAILED(hr)) {
                tuner_.Reset();
            }
            return hr;
        }
    }
    return E_FAIL;
}

HRESULT CGraphCore::AddCrossbar() {
    return AddDevice(AM_KSCATEGORY_CROSSBAR, a_->crossbarName, DevicePath(), kCoreCrossbarName, &crossbar_);
}

std::wstring CGraphCore::CrossbarPinName(LONG physicalType, int direction) {
    LONG index = -1;
    // Direction 0 asks for an input and occurrence 0 for the first pin of that type. Only the name
    // is kept, since ConnectPins looks pins up by name; no match gives an empty string.
    return PinNameOf(FindCrossbarPin(crossbar_.get(), physicalType, direction, &index, 0).get());
}

HRESULT CGraphCore::ConnectTuner() {
    const std::wstring videoPin = CrossbarPinName(PhysConn_Video_Tuner, 0);
    const std::wstring audioPin = CrossbarPinName(PhysConn_Audio_Tuner, 0);
    // Both inputs must exist before the first link is made.
    if (videoPin.empty() || audioPin.empty()) {
        return E_FAIL;
    }
    RETURN_IF_FAILED(
        ConnectPins(graph_.get(), tuner_.get(), L"Analog Video", crossbar_.get(), videoPin.c_str(), true));
    return ConnectTunerAudio(audioPin);
}

HRESULT CGraphCore::ConnectTunerAudio(const std::wstring& crossbarAudioPin) {
    if (SUCCEEDED(ConnectPins(graph_.get(), tuner_.get(), L"Analog Audio", crossbar_.get(),
                              crossbarAudioPin.c_str(), true))) {
        return S_OK;
    }
    // The tuner's sound reaches the crossbar through the TV-audio filter.
    RETURN_IF_FAILED(
        AddDevice(AM_KSCATEGORY_TVAUDIO, a_->tvAudioName, DevicePath(), kCoreTvAudioName, &tvAudioFilter_));
    // ConnectPins takes off any link still on the tuner's audio pin, so the failed direct attempt
    // needs no undoing here.
    RETURN_IF_FAILED(
        ConnectPins(graph_.get(), tuner_.get(), L"Analog Audio", tvAudioFilter_.get(), L"TVAudio In", true));
    return ConnectPins(graph_.get(), tvAudioFilter_.get(), L"TVAudio Out", crossbar_.get(),
                       crossbarAudioPin.c_str(), true);
}

HRESULT CGraphCore::AddCapture() {
    const int names = std::min(a_->captureNameCount, kFilterNames);
    HRESULT hr = E_FAIL;
    for (int i = 0; i < names && !capture_; ++i) {
        capture_ = FindDevice(AM_KSCATEGORY_CAPTURE, false, a_->captureNames[i], DevicePath(), Channel());
    }
    if (!capture_) {
        return hr;
    }
    hr = graph_->AddFilter(capture_.get(), kCoreCaptureName);
    if (FAILED(hr)) {
        capture_.Reset();
        return hr;
    }
    // The leading underscore makes FindPin look for the capture filter's input by pin category,
    // while the crossbar output is found by its literal name.
    return ConnectPins(graph_.get(), crossbar_.get(), L"0: Video Decoder Out", capture_.get(),
                       L"_ANALOGVIDEOIN", true);
}

HRESULT CGraphCore::AddAudioCapture() {
    RETURN_IF_FAILED(AddDevice(AM_KSCATEGORY_CAPTURE, a_->audioCaptureName, DevicePath(),
                               kCoreAudioCaptureName, &audioCapture_));
    return ConnectPins(graph_.get(), crossbar_.get(), L"1: Audio Decoder Out", audioCapture_.get(),
                       L"Analog Audioinput", true);
}

HRESULT CGraphCore::Publish() {
    RETURN_IF_FAILED(graph_->QueryInterface(IID_IMediaControl, control_.ReceiveVoid()));
    RETURN_IF_FAILED(graph_->QueryInterface(IID_IMediaSeeking, seeking_.ReceiveVoid()));
    if (a_->tunerPresent) {
        AskFilter(tuner_.get(), &tunerProperties_);
        AskFilter(tuner_.get(), &tvTuner_);
        LONG modes = 0;
        if (tvTuner_ && SUCCEEDED(tvTuner_->GetAvailableModes(&modes))) {
            b_->tunerModes = modes;
        }
    }
    AskFilter(capture_.get(), &captureProperties_);
    // The search runs upstream from the capture filter, so it depends on the links made by the
    // earlier steps. The results of this and the searches below go unchecked: a missing interface
    // just leaves a null slot.
    builder_->FindInterface(&LOOK_UPSTREAM_ONLY, nullptr, capture_.get(), IID_IAMTVAudio,
                            tvAudio_.ReceiveVoid());
    auto find = [this](const GUID& category, REFIID iid, void** object) {
        builder_->FindInterface(&category, &MEDIATYPE_Video, capture_.get(), iid, object);
    };
    find(PIN_CATEGORY_CAPTURE, IID_IAMAnalogVideoDecoder, decoder_.ReceiveVoid());
    find(PIN_CATEGORY_CAPTURE, IID_IAMStreamConfig, captureConfig_.ReceiveVoid());
    find(PIN_CATEGORY_CAPTURE, IID_IAMVideoProcAmp, captureProcAmp_.ReceiveVoid());
    find(PIN_CATEGORY_PREVIEW, IID_IAMStreamConfig, previewConfig_.ReceiveVoid());
    find(PIN_CATEGORY_PREVIEW, IID_IAMVideoProcAmp, previewProcAmp_.ReceiveVoid());

    // Both failure returns lie above, so these slots are filled together or not at all.
    b_->graphControl[0] = control_.get();
    b_->graphSeeking[0] = seeking_.get();
    b_->crossbar = crossbar_.get();
    b_->captureFilter = capture_.get();
    Show(tvTuner_, &b_->tvTuner);
    Show(tunerProperties_, &b_->tunerProperties);
    Show(captureProperties_, &b_->captureProperties);
    Show(tvAudio_, &b_->tvAudio);
    Show(decoder_, &b_->videoDecoder);
    Show(captureConfig_, &b_->captureConfig);
    Show(captureProcAmp_, &b_->captureProcAmp);
    Show(previewConfig_, &b_->previewConfig);
    Show(previewProcAmp_, &b_->previewProcAmp);
    return S_OK;
}

HRESULT CGraphCore::ReleaseCore() {
    // The table's registration keeps the graph alive by itself, so dropping `graph_` alone would
    // not free it.
    if (registered_) {
        RemoveFromRot(rotCookie_);
        registered_ = false;
    }
    if (graph_) {
        // Starting at the head of the chain also takes out whatever the branches attached below
        // the capture filter. Without a tuner the crossbar is the head; if neither was added, the
        // null filter makes the call do nothing.
        RemoveDownstream(graph_.get(), tuner_ ? tuner_.get() : crossbar_.get(), true);
        // A part-built core may hold filters nothing upstream reaches.
        for (IBaseFilter* filter :
             {audioCapture_.get(), capture_.get(), tvAudioFilter_.get(), crossbar_.get()}) {
            if (filter) {
                RemoveDownstream(graph_.get(), filter, true);
            }
        }
    }
    // The slots hold no references, so they are cleared before the members below release the
    // objects they point to.
    b_->graphControl[0] = nullptr;
    b_->graphSeeking[0] = nullptr;
    b_->crossbar = nullptr;
    b_->captureFilter = nullptr;
    b_->tvTuner = nullptr;
    b_->tunerProperties = nullptr;
    b_->captureProperties = nullptr;
    b_->tvAudio = nullptr;
    b_->videoDecoder = nullptr;
    b_->captureConfig = nullptr;
    b_->captureProcAmp = nullptr;
    b_->previewConfig = nullptr;
    b_->previewProcAmp = nullptr;
    captureProcAmp_.Reset();
    previewProcAmp_.Reset();
    captureConfig_.Reset();
    previewConfig_.Reset();
    decoder_.Reset();
    tvAudio_.Reset();
    captureProperties_.Reset();
    tunerProperties_.Reset();
    tvTuner_.Reset();
    seeking_.Reset();
    control_.Reset();
    audioCapture_.Reset();
    capture_.Reset();
    tvAudioFilter_.Reset();
    crossbar_.Reset();
    tuner_.Reset();
    builder_.Reset();
    graph_.Reset();
    b_->coreBuilt = 0;
    return S_OK;
}

}  // namespace nuvra
