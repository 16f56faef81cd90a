#pragma once
// CVideoWindowRoot: the picture side every graph class inherits and the adapter's video-window controller
// exposes: the analogue video standard, the picture levels on the selected pin's proc-amp, the settings of
// the video data transformer, the aspect-ratio mode, the video's place in the client's window and full
// screen. It works on what the live capture graph and the render paths publish in part B; every value it is
// given lives in part B and survives graph rebuilds. CVideoWindow adds the decoder-status reader it owns.

#include <memory>

#include "adapter/adapter_config.h"
#include "adapter/command_owners.h"
#include "adapter/graph_helper.h"

namespace nuvra {

inline constexpr int kPictureProperties = 5;  // brightness, contrast, hue, saturation, sharpness
inline constexpr int kVideoProcessModes = 8;  // 0..7

class CVideoWindowRoot : public virtual CGraphHelper, public VideoWindowCommands {
  public:
    CVideoWindowRoot(AdapterPartA* a, AdapterPartB* b) : a_(a), b_(b) {}

    HRESULT SetVideoStandard(int index) override;
    HRESULT GetVideoStandard(int* index) override;
    HRESULT SelectPictureTarget(int preview) override;
    virtual HRESULT SetCaptureFormat(int pixelFormat, int displayModeId, bool topDown);
    HRESULT SetPictureLevel(int property, int value) override;
    HRESULT GetPictureLevel(int property, int* value) override;
    HRESULT GetPictureLevelDefault(int property, int* value) override;
    virtual HRESULT ReapplyVideoProcess();
    HRESULT SetVideoProcessMode(int mode) override;
    HRESULT SetVideoProcess(const void* block) override;
    HRESULT GetVideoProcessMode(int* mode) override;
    HRESULT GetVideoProcess(void* block) override;
    virtual HRESULT ReapplyAspect();
    HRESULT SetAspect(int mode) override;
    HRESULT GetAspect(int* mode) override;
    HRESULT FitVideo(int fit, const std::int32_t* rectangle) override;
    virtual HRESULT FitToOwner();
    // x, y, width, height.
    virtual HRESULT SetVideoPosition(const std::int32_t* rectangle);
    HRESULT SetFullScreen(int on) override;
    DecoderStatusCommands* DecoderStatus() override { return nullptr; }

  protected:
    using CGraphHelper::SetCaptureFormat;
    IAMStreamConfig* SelectedConfig() const;
    IAMVideoProcAmp* SelectedProcAmp() const;
    bool MixingRenderer() const;

    AdapterPartA* a_;
    AdapterPartB* b_;

  private:
    struct Range {
        LONG minimum = 0;
        LONG maximum = 0;
        LONG step = 0;
        LONG preset = 0;
        LONG flags = 0;
    };
    HRESULT ReadRange(int property, Range* range);
};

// The adapter's video-window controller: the root's operations, and the decoder-status reader it owns.
class CVideoWindow final : public CVideoWindowRoot {
  public:
    CVideoWindow(AdapterPartA* a, AdapterPartB* b) : CVideoWindowRoot(a, b) {}
    void SetDecoderStatus(std::unique_ptr<DecoderStatusCommands> reader) {
        decoderStatus_ = std::move(reader);
    }
    DecoderStatusCommands* DecoderStatus() override { return decoderStatus_.get(); }

  private:
    std::unique_ptr<DecoderStatusCommands> decoderStatus_;
};

}  // namespace nuvra
