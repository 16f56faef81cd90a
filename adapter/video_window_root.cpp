/*
 * Applies picture, aspect and placement commands to whatever decoder, proc-amp, transformer and
 * renderer part B currently points to. SelectPictureTarget decides which pin the format and level
 * commands act on, so it comes before them. Placement ends in the video window interface, with an
 * extra step for mixing renderers, and full screen also changes the client's own window and
 * remembers how to put it back. Settings such as aspect and video processing are stored before the
 * hardware is tried, which lets the reapply methods send them again later.
 */
#include "adapter/video_window_root.h"

#include <algorithm>
#include <cstring>

#include "adapter/window_calls.h"
#include "platform/outside/interfaces.h"

namespace nuvra {
namespace {

bool ValidProperty(int property) {
    return property >= 0 && property < kPictureProperties;
}

}  // namespace

// Any nonzero target means the preview pin. The result is null while that pin's interface is not
// published, and callers have to check for it.
IAMStreamConfig* CVideoWindowRoot::SelectedConfig() const {
    return b_->pictureTarget != 0 ? b_->previewConfig : b_->captureConfig;
}

IAMVideoProcAmp* CVideoWindowRoot::SelectedProcAmp() const {
    return b_->pictureTarget != 0 ? b_->previewProcAmp : b_->captureProcAmp;
}

// Decides where aspect and position go: mixing renderers are driven themselves, while with other
// kinds the aspect goes to the overlay mixer.
bool CVideoWindowRoot::MixingRenderer() const {
    return a_->videoRendererKind == kMixingRenderer7 || a_->videoRendererKind == kMixingRenderer9;
}

HRESULT CVideoWindowRoot::SetVideoStandard(int index) {
    LONG bit = 0;
    HRESULT hr = StandardToBit(index, &bit);
    if (FAILED(hr)) {
        return hr;
    }
    if (!b_->videoDecoder) {
        return E_FAIL;
    }
    hr = b_->videoDecoder->put_TVFormat(bit);
    // Stored only once the decoder has accepted it, so a refused standard leaves the previous
    // index in place.
    if (SUCCEEDED(hr)) {
        b_->videoStandard = index;
    }
    return hr;
}

HRESULT CVideoWindowRoot::GetVideoStandard(int* index) {
    *index = b_->videoStandard;
    if (!b_->videoDecoder) {
        return S_OK;
    }
    LONG bit = 0;
    HRESULT hr = b_->videoDecoder->get_TVFormat(&bit);
    if (FAILED(hr)) {
        return hr;
    }
    // A format bit with no index still returns the conversion's error, even though the output is
    // filled with a usable index.
    hr = BitToStandard(bit, index);
    if (FAILED(hr)) {
        *index = b_->tunerStandard;  // the tuner's standard stands in
    }
    return hr;
}

// Only switches the target; nothing is sent. The stored levels are one set for both pins, so
// switching does not bring back separate values.
HRESULT CVideoWindowRoot::SelectPictureTarget(int preview) {
    b_->pictureTarget = preview;
    return S_OK;
}

HRESULT CVideoWindowRoot::SetCaptureFormat(int pixelFormat, int displayModeId, bool topDown) {
    IAMStreamConfig* config = SelectedConfig();
    return config ? SetCaptureFormat(config, pixelFormat, displayModeId, topDown) : E_FAIL;
}

// Fails when the selected pin has no proc-amp. Callers rely on this: after a success they use
// SelectedProcAmp without checking it again.
HRESULT CVideoWindowRoot::ReadRange(int property, Range* range) {
    IAMVideoProcAmp* procAmp = SelectedProcAmp();
    if (!procAmp) {
        return E_FAIL;
    }
    return procAmp->GetRange(property, &range->minimum, &range->maximum, &range->step, &range->preset,
                             &range->flags);
}

HRESULT CVideoWindowRoot::SetPictureLevel(int property, int value) {
    // Checked before anything else because property also indexes the stored levels.
    if (!ValidProperty(property)) {
        return E_INVALIDARG;
    }
    value = std::clamp(value, 0, 100);
    // Stored before the range is read, so the level is remembered even when no proc-amp is there
    // to take it.
    b_->pictureLevels[property] = value;
    Range range;
    const HRESULT hr = ReadRange(property, &range);
    if (FAILED(hr)) {
        return hr;
    }
    // The subtraction is done in double, since the distance between two LONG limits may not fit in
    // a LONG.
    const double span = static_cast<double>(range.maximum) - range.minimum;
    // Maps 0 to 100 onto the device range, rounding to the nearest step of 1. With a range of 0 to
    // 255, level 33 gives 84.15 + 0.5, cut to 84. The minimum keeps the result from passing the
    // top of the range.
    const LONG level = std::min(range.maximum, range.minimum + static_cast<LONG>(span * value * 0.01 + 0.5));
    return SelectedProcAmp()->Set(property, level, range.flags);
}

HRESULT CVideoWindowRoot::GetPictureLevel(int property, int* value) {
    if (!ValidProperty(property)) {
        return E_INVALIDARG;
    }
    Range range;
    HRESULT hr = ReadRange(property, &range);
    if (FAILED(hr)) {
        return hr;
    }
    LONG current = 0;
    LONG flags = 0;
    hr = SelectedProcAmp()->Get(property, &current, &flags);
    if (FAILED(hr)) {
        return hr;
    }
    // Also keeps the division below from dividing by zero.
    if (range.maximum <= range.minimum) {
        return E_FAIL;  // an empty range has no level
    }
    // The 64-bit type leaves room for wide ranges and for the multiplication by 100. The division
    // cuts off the fraction: a device value of 84 in 0 to 255 gives 8400 / 255 = 32, which also
    // replaces the stored level.
    const LONGLONG span = LONGLONG{range.maximum} - range.minimum;
    *value = static_cast<int>((LONGLONG{current} - range.minimum) * 100 / span);
    b_->pictureLevels[property] = *value;
    return S_OK;
}

// Reports the device's preset on the 0 to 100 scale and changes neither the device nor the stored
// level. A preset of 128 in 0 to 255 gives 50.2, cut to 50.
HRESULT CVideoWindowRoot::GetPictureLevelDefault(int property, int* value) {
    if (!ValidProperty(property)) {
        return E_INVALIDARG;
    }
    Range range;
    const HRESULT hr = ReadRange(property, &range);
    if (FAILED(hr)) {
        return hr;
    }
    if (range.maximum <= range.minimum) {
        return E_FAIL;
    }
    const double span = static_cast<double>(range.maximum) - range.minimum;
    *value = static_cast<int>((range.preset - range.minimum) / span * 100);
    return S_OK;
}

HRESULT CVideoWindowRoot::SetVideoProcess(const void* block) {
    NuvraVideoProcess& stored = b_->videoProcess;
    // SetVideoProcessMode and ReapplyVideoProcess pass the stored block itself, and memcpy must
    // not be given overlapping memory. Any other block has to be at least as large as the stored
    // record.
    if (block != &stored) {
        std::memcpy(&stored, block, sizeof stored);
    }
    if (!b_->videoTransformer) {
        return E_FAIL;  // kept for when a transformer is added
    }
    // An unknown mode becomes 1, and the stored block is corrected with it. This happens only once
    // a transformer is present; until then GetVideoProcessMode returns the mode as it was given.
    if (stored.mode < 0 || stored.mode >= kVideoProcessModes) {
        stored.mode = 1;
    }
    com::ComPtr<IQnVideoDataTransformer> processing;
    const HRESULT hr = b_->videoTransformer->QueryInterface(com::uuid_of<IQnVideoDataTransformer>(),
                                                            processing.ReceiveVoid());
    if (FAILED(hr)) {
        return hr;
    }
    return processing->SetProcessing(stored.mode, reinterpret_cast<const BYTE*>(stored.settings),
                                     kQnProcessingAreaSize);
}

// Changes the mode alone and sends it with the settings already stored.
HRESULT CVideoWindowRoot::SetVideoProcessMode(int mode) {
    b_->videoProcess.mode = mode;
    return SetVideoProcess(&b_->videoProcess);
}

HRESULT CVideoWindowRoot::ReapplyVideoProcess() {
    return SetVideoProcess(&b_->videoProcess);
}

HRESULT CVideoWindowRoot::GetVideoProcessMode(int* mode) {
    *mode = b_->videoProcess.mode;
    return S_OK;
}

// The caller's buffer has to hold the whole stored record, as its size is not passed in.
HRESULT CVideoWindowRoot::GetVideoProcess(void* block) {
    std::memcpy(block, &b_->videoProcess, sizeof b_->videoProcess);
    return S_OK;
}

HRESULT CVideoWindowRoot::SetAspect(int mode) {
    b_->aspectMode = mode;
    // A mixing renderer needs the owner window as well, so the call fails until both are known.
    // The overlay mixer is given no window.
    if (MixingRenderer()) {
        if (!b_->videoRenderer || !b_->ownerWindow) {
            return E_FAIL;
        }
        return SetRendererAspect(a_->videoRendererKind, b_->videoRenderer, b_->ownerWindow, mode);
    }
    if (!b_->overlayMixer) {
        return E_FAIL;
    }
    return SetRendererAspect(a_->videoRendererKind, b_->overlayMixer, nullptr, mode);
}

HRESULT CVideoWindowRoot::ReapplyAspect() {
    return SetAspect(b_->aspectMode);
}

HRESULT CVideoWindowRoot::GetAspect(int* mode) {
    *mode = b_->aspectMode;
    return S_OK;
}

// The rectangle is read only when fit is 0, so it may be null otherwise.
HRESULT CVideoWindowRoot::FitVideo(int fit, const std::int32_t* rectangle) {
    return fit != 0 ? FitToOwner() : SetVideoPosition(rectangle);
}

HRESULT CVideoWindowRoot::FitToOwner() {
    if (!b_->ownerWindow) {
        return E_FAIL;
    }
    const window::Box client = window::ClientBox(b_->ownerWindow);
    const std::int32_t rectangle[4] = {0, 0, client.width, client.height};
    return SetVideoPosition(rectangle);
}

// Takes four values and fails unless both the renderer and its window are published.
HRESULT CVideoWindowRoot::SetVideoPosition(const std::int32_t* rectangle) {
    if (!b_->videoRenderer || !b_->videoWindow) {
        return E_FAIL;
    }
    if (MixingRenderer()) {
        com::ComPtr<IBasicVideo> video;
        HRESULT hr = b_->videoRenderer->QueryInterface(IID_IBasicVideo, video.ReceiveVoid());
        // The destination is relative to the video window, so it starts at 0, 0 and takes only the
        // width and height; x and y go to the window below. For 10, 20, 640, 480 the picture fills
        // 640 by 480 inside a window placed at 10, 20. If this step fails the window is not moved.
        hr = SUCCEEDED(hr) ? video->SetDestinationPosition(0, 0, rectangle[2], rectangle[3]) : hr;
        if (FAILED(hr)) {
            return hr;
        }
    }
    return b_->videoWindow->SetWindowPosition(rectangle[0], rectangle[1], rectangle[2], rectangle[3]);
}

// Works on the owner window, so it fails without one, but a missing video window is no error: the
// owner is still resized.
HRESULT CVideoWindowRoot::SetFullScreen(int on) {
    HWND owner = b_->ownerWindow;
    if (!owner) {
        return E_FAIL;
    }
    if (on != 0) {
        // A second "on" keeps the rectangle and styles of before the first.
        if (b_->fullScreen == 0) {
            const window::Box box = window::ScreenBox(owner);
            b_->restoreRect[0] = box.x;
            b_->restoreRect[1] = box.y;
            b_->restoreRect[2] = box.width;
            b_->restoreRect[3] = box.height;
            b_->restoreStyle = window::Style(owner);
            b_->restoreExStyle = window::ExStyle(owner);
            b_->fullScreen = 1;
        }
        // Built from the remembered styles rather than the current ones, so a repeated "on" gives
        // the same result.
        window::SetStyles(owner, b_->restoreStyle & ~window::kSizingFrame,
                          b_->restoreExStyle & ~window::kDialogFrame);
        const window::Box screen = window::PrimaryScreen();
        window::PlaceAndShow(owner, screen, true);
        return b_->videoWindow ? b_->videoWindow->SetWindowPosition(0, 0, screen.width, screen.height) : S_OK;
    }
    if (b_->fullScreen == 0) {
        return S_OK;  // nothing remembered to return to
    }
    // Cleared so that the next "on" records the window's place and styles afresh.
    b_->fullScreen = 0;
    window::SetStyles(owner, b_->restoreStyle, b_->restoreExStyle);
    window::PlaceAndShow(
        owner, {b_->restoreRect[0], b_->restoreRect[1], b_->restoreRect[2], b_->restoreRect[3]}, false);
    if (!b_->videoWindow) {
        return S_OK;
    }
    // Measured after the owner is back at its old size and styles, because the client area depends
    // on both; measured earlier it would give the full-screen size.
    const window::Box client = window::ClientBox(owner);
    return b_->videoWindow->SetWindowPosition(0, 0, client.width, client.height);
}

}  // namespace nuvra
