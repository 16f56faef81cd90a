/*
 * Joins the capture filter's preview pins to renderers inside the core's live graph, and takes
 * that branch out again. BuildPreview checks the shared state in parts A and B, adds the render
 * paths, then the caption decoders, the window and the audio control; a failure after the checks
 * ends in TakeOut. builtPreview is set last, and RemovePreview acts only while it is set.
 */
#include "adapter/preview_graph.h"

#include "adapter/graph_core.h"

namespace nuvra {

CPreviewGraph::CPreviewGraph(AdapterPartA* a, AdapterPartB* b, CGraphCore& core)
    : CGraphBase(a, b), core_(core) {
    SelectPictureTarget(1);
}

CPreviewGraph::~CPreviewGraph() {
    RemovePreview();
}

HRESULT CPreviewGraph::AddBranch(int channel) {
    return channel == 0 ? BuildPreview() : E_FAIL;
}

HRESULT CPreviewGraph::BuildPreview() {
    if (a_->availablePreview == 0) {
        return E_FAIL;
    }
    // A second build changes nothing, so changed stream switches take effect only after
    // RemovePreview.
    if (b_->builtPreview != 0) {
        return S_OK;
    }
    for (const SharedInt& recording : b_->builtSwEncoder) {
        if (recording != 0) {
            return E_FAIL;  // a software recording holds the preview pin and shows the picture itself
        }
    }
    const bool video = a_->videoStreamOn != 0;
    const bool audio = a_->audioStreamOn != 0;
    IBaseFilter* capture = core_.CaptureFilter();
    if ((!video && !audio) || !capture || !core_.Graph()) {
        return E_FAIL;
    }
    SetGraph(core_.Graph());
    HRESULT hr = AddRenderPaths(video, audio, capture, kPreviewVideoPin, capture, kPreviewAudioPin, true);
    hr = SUCCEEDED(hr)
             ? RecordStreamFormats(video, audio, capture, kPreviewVideoPin, capture, kPreviewAudioPin)
             : hr;
    if (SUCCEEDED(hr) && video) {
        hr = ConnectCaptionDecoders();
        hr = SUCCEEDED(hr) ? AttachOwnerWindow(b_->ownerWindow) : hr;
    }
    if (SUCCEEDED(hr) && audio) {
        hr = AcquireBasicAudio();
    }
    // The half-built branch must go here: builtPreview is still 0, so RemovePreview would skip it.
    if (FAILED(hr)) {
        TakeOut();
        return hr;
    }
    b_->builtPreview = 1;
    return S_OK;
}

// The render paths in part B are another branch's while the preview is not built.
HRESULT CPreviewGraph::RemovePreview() {
    if (b_->builtPreview != 0) {
        TakeOut();
    }
    return S_OK;
}

void CPreviewGraph::TakeOut() {
    ReleaseBasicAudio();
    DetachOwnerWindow();
    RemoveRenderPaths();
    b_->builtPreview = 0;
}

}  // namespace nuvra
