#include "adapter/transcode_ctl.h"

namespace nuvra {

CTranscodeCtl::CTranscodeCtl(AdapterPartA* a, AdapterPartB* b) : b_(b), graph_(a, b) {}

CTranscodeCtl::~CTranscodeCtl() {
    StopAndRemoveTranscode();
}

HRESULT CTranscodeCtl::StartHwTranscode(int index) {
    return index != 0 ? E_FAIL : BuildAndRunTranscode();
}

HRESULT CTranscodeCtl::StopHwTranscode() {
    return StopAndRemoveTranscode();
}

HRESULT CTranscodeCtl::GetTranscodeProgress(NuvraTranscodeProgress* record) {
    return FillTranscodeProgress(record);
}

HRESULT CTranscodeCtl::BuildAndRunTranscode() {
    if (!b_->transcoderPresent) {
        return E_FAIL;
    }
    HRESULT hr = graph_.CreateTranscodeGraph();
    hr = SUCCEEDED(hr) ? graph_.BuildTranscode() : hr;
    if (SUCCEEDED(hr)) {
        OAFilterState state = State_Stopped;
        graph_.Control()->GetState(0, &state);
        if (state != State_Running) {
            hr = graph_.Control()->Run();
            if (FAILED(hr)) {
                graph_.Control()->Stop();
            }
        }
    }
    if (FAILED(hr)) {
        if (graph_.Built()) {
            graph_.RemoveTranscode();
        }
        graph_.ReleaseTranscodeGraph();
    }
    return hr;
}

HRESULT CTranscodeCtl::StopAndRemoveTranscode() {
    if (!graph_.Built()) {
        graph_.ReleaseTranscodeGraph();  // a graph left without its branch goes too
        return S_OK;
    }
    OAFilterState state = State_Stopped;
    graph_.Control()->GetState(0, &state);
    if (state != State_Stopped) {
        graph_.Control()->Stop();
    }
    graph_.RemoveTranscode();
    graph_.ReleaseTranscodeGraph();
    return S_OK;
}

HRESULT CTranscodeCtl::FillTranscodeProgress(NuvraTranscodeProgress* record) {
    return graph_.Built() ? graph_.GetProgressRecord(record) : S_OK;
}

}  // namespace nuvra
