#pragma once
// CPreviewGraph: live TV in the live capture graph: the capture filter's preview video and PCM audio to the
// renderers. While it exists, display sizes and picture levels act on the preview pin. No VBI branch is
// wired: no command of this library reaches one and no VBI source is ever bound.

#include "adapter/graph_base.h"
#include "adapter/graph_manager.h"

namespace nuvra {

class CGraphCore;

inline constexpr const wchar_t* kPreviewVideoPin = L"_PREVIEW";
inline constexpr const wchar_t* kPreviewAudioPin = L"PCM Out";

class CPreviewGraph final : public CGraphBase, public BranchBuilder {
  public:
    // The core gives the filter graph and the capture filter, the source of both streams, once it is built.
    CPreviewGraph(AdapterPartA* a, AdapterPartB* b, CGraphCore& core);
    ~CPreviewGraph() override;

    // Channel 0 only.
    HRESULT AddBranch(int channel) override;
    HRESULT RemoveBranch() override { return RemovePreview(); }

    // S_OK when built or built already; E_FAIL when unavailable or both streams are off.
    HRESULT BuildPreview();
    HRESULT RemovePreview();

  private:
    void TakeOut();

    CGraphCore& core_;
};

}  // namespace nuvra
