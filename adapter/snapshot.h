#pragma once
// CSnapshot: a still picture of the video as a 24-bit bitmap file. The picture comes from the video data
// transformer of the render path, which copies a raw YUY2 frame into a buffer on request, or else from a
// mixing renderer's current image. While the graphs pause, the grabber holds the picture taken just before,
// since no new frame arrives then.

#include <cstdint>
#include <vector>

#include "adapter/adapter_config.h"
#include "adapter/graph_helper.h"
#include "adapter/interface/nuvra_snapshot_records.h"

namespace nuvra {

// The bottom-up 24-bit BGR rows of a YUY2 frame (studio range, BT.601), without row padding; the source
// holds width x 2 bytes per row, top row first, and the width is even.
std::vector<std::uint8_t> Yuy2ToBottomUpBgr(const std::uint8_t* yuy2, int width, int height);

class CSnapshot : public virtual CGraphHelper, public SnapshotCommands {
  public:
    CSnapshot(AdapterPartA* a, AdapterPartB* b);

    // 1 when a data transformer is in the render path, or a mixing renderer (kind 2 or 3) is.
    int IsSnapshotReady() override;
    // 1: take a picture now and keep it for the snapshots until 0 drops it. Answers S_OK either way: a pause
    // goes on without a picture, and a later snapshot then fails as it would.
    virtual HRESULT HoldFrame(int hold);
    HRESULT WriteSnapshot(NuvraSnapshotRequest* request);
    HRESULT TakeSnapshot(void* request) override;

  private:
    enum class ImageKind { RawPixels, RendererImage };

    HRESULT PreparePicture();
    HRESULT GrabFromTransformer();
    HRESULT ImageFromRenderer();
    // The file's bytes for the picture held; E_FAIL for a renderer image whose header does not add up.
    HRESULT FileBytes(std::vector<std::uint8_t>* bytes) const;
    void FillRequest(NuvraSnapshotRequest* request) const;

    AdapterPartA* a_;
    AdapterPartB* b_;
    std::vector<std::uint8_t> image_;
    int bitCount_ = 0;
    int width_ = 0;
    int height_ = 0;
    ImageKind kind_ = ImageKind::RawPixels;
    bool prepared_ = false;
    bool held_ = false;
};

}  // namespace nuvra
