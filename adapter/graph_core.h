#pragma once
// CGraphCore: the one filter graph that carries live video from the card. It finds the driver's tuner,
// crossbar, TV-audio and capture filters of this adapter's channel by category, friendly name and device
// path, adds them under fixed names, wires tuner to crossbar to capture filter, and publishes their control
// interfaces in part B of the configuration, where the controllers find them. The branches build into the
// same graph from its capture filter. Built whole or not at all.

#include "adapter/adapter_config.h"
#include "adapter/graph_helper.h"
#include "platform/com/com_ptr.h"
#include "platform/dshow/dshow.h"

namespace nuvra {

// The names the core adds the driver's filters under.
inline constexpr const wchar_t* kCoreTunerName = L"Analog Tuner";
inline constexpr const wchar_t* kCoreCrossbarName = L"Crossbar";
inline constexpr const wchar_t* kCoreTvAudioName = L"Analog TV Audio";
inline constexpr const wchar_t* kCoreCaptureName = L"Analog Capture";
inline constexpr const wchar_t* kCoreAudioCaptureName = L"Analog Audio Capture";

class CGraphCore : public virtual CGraphHelper {
  public:
    CGraphCore(AdapterPartA* a, AdapterPartB* b);
    ~CGraphCore() override;

    // S_OK at once when already built; any failure releases what was built and is returned (E_FAIL for a
    // device not found).
    virtual HRESULT BuildCore();
    // Removes the device filters from the graph and releases everything; safe on a partly built core.
    virtual HRESULT ReleaseCore();

    bool Built() const { return b_->coreBuilt != 0; }
    IGraphBuilder* Graph() const { return graph_.get(); }
    IBaseFilter* CaptureFilter() const { return capture_.get(); }
    IBaseFilter* Crossbar() const { return crossbar_.get(); }
    IBaseFilter* TvAudioFilter() const { return tvAudioFilter_.get(); }

  private:
    HRESULT CreateGraph();
    HRESULT AddTuner();
    HRESULT AddCrossbar();
    HRESULT ConnectTuner();
    HRESULT ConnectTunerAudio(const std::wstring& crossbarAudioPin);
    HRESULT AddCapture();
    HRESULT AddAudioCapture();
    HRESULT Publish();
    // The device path the tuner is found by: the device instance id with the row flag set, else the media
    // device's instance id.
    const char* TunerPath() const;
    const char* DevicePath() const;
    int Channel() const;
    HRESULT AddDevice(const GUID& category, const char* name, const char* path, const wchar_t* graphName,
                      com::ComPtr<IBaseFilter>* filter);
    std::wstring CrossbarPinName(LONG physicalType, int direction);

    AdapterPartA* a_;
    AdapterPartB* b_;
    DWORD rotCookie_ = 0;
    bool registered_ = false;
    com::ComPtr<IGraphBuilder> graph_;
    com::ComPtr<ICaptureGraphBuilder2> builder_;
    com::ComPtr<IBaseFilter> tuner_;
    com::ComPtr<IBaseFilter> crossbar_;
    com::ComPtr<IBaseFilter> tvAudioFilter_;
    com::ComPtr<IBaseFilter> capture_;
    com::ComPtr<IBaseFilter> audioCapture_;
    // What part B's slots show.
    com::ComPtr<IMediaControl> control_;
    com::ComPtr<IMediaSeeking> seeking_;
    com::ComPtr<IAMTVTuner> tvTuner_;
    com::ComPtr<IKsPropertySet> tunerProperties_;
    com::ComPtr<IKsPropertySet> captureProperties_;
    com::ComPtr<IAMTVAudio> tvAudio_;
    com::ComPtr<IAMAnalogVideoDecoder> decoder_;
    com::ComPtr<IAMStreamConfig> captureConfig_;
    com::ComPtr<IAMVideoProcAmp> captureProcAmp_;
    com::ComPtr<IAMStreamConfig> previewConfig_;
    com::ComPtr<IAMVideoProcAmp> previewProcAmp_;
};

}  // namespace nuvra
