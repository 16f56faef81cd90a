#pragma once
// CSwCaptureGraph: live TV recorded without the chip's encoder, inside the live capture graph. The capture
// filter's preview video and PCM audio each pass a tee, so the picture and sound keep playing, and the tees'
// recording outputs feed one recorder chosen by channel: a Windows Media file (64), an AVI file (65), an
// MPEG file through the outside software encoder (66) or network streaming through the outside A/V-to-ASF
// filter (67). One channel at a time, and never beside the preview branch: both take the preview pin.

#include <functional>

#include "adapter/graph_base.h"
#include "adapter/graph_manager.h"
#include "adapter/interface/nuvra_capture_records.h"
#include "platform/com/com_ptr.h"
#include "platform/outside/wm_format.h"

namespace nuvra {

class CGraphCore;

inline constexpr const wchar_t* kSmartTeeVideoName = L"Smart Tee (Video)";
inline constexpr const wchar_t* kInfiniteTeeVideoName = L"Infinite Tee (Video)";
inline constexpr const wchar_t* kAcmCaptureName = L"ACM Wrapper (Capture)";
inline constexpr const wchar_t* kAviMuxName = L"AVI Mux";
inline constexpr const wchar_t* kAviFileWriterName = L"MS File Writer";
inline constexpr const wchar_t* kSwEncoderName = L"Quenlor Software MPEG Encoder (MC)";
inline constexpr const wchar_t* kStreamerName = L"Quenlor Ostrel (A/V to ASF)";

class CSwCaptureGraph final : public CGraphBase, public BranchBuilder {
  public:
    // The core gives the filter graph and the capture filter once it is built.
    CSwCaptureGraph(AdapterPartA* a, AdapterPartB* b, CGraphCore& core);
    ~CSwCaptureGraph() override;

    // Channels 64 to 67. S_OK when the channel is built already; E_FAIL when it is unavailable, both its
    // streams are off, another channel or the preview holds the preview pin, or there is no live graph.
    HRESULT AddBranch(int channel) override;
    // Removes the channel that is built; S_OK.
    HRESULT RemoveBranch() override;
    HRESULT FinishRecord() override;

    // No capture format is forced on the capture filter by this graph.
    HRESULT SetCaptureFormat(int pixelFormat, int displayModeId, bool topDown) override;

    HRESULT AddTees(bool wantVideo, bool wantAudio, bool videoOn, bool audioOn);
    HRESULT BuildPreviewFromTees(bool videoOn, bool audioOn);
    HRESULT AddAudioConverter(bool wanted);
    // The profile of the ASF record's streams, with one reference for the caller.
    HRESULT BuildAsfProfile(IWMProfile** profile);
    HRESULT BuildAsfBranch();
    HRESULT RemoveAsfBranch() { return RemoveChannel(NUVRA_CH_SW_ASF); }
    HRESULT BuildAviBranch();
    HRESULT RemoveAviBranch() { return RemoveChannel(NUVRA_CH_SW_AVI); }
    HRESULT ConfigureSwEncoder();
    HRESULT BuildSwMpegBranch();
    HRESULT RemoveSwMpegBranch() { return RemoveChannel(NUVRA_CH_SW_MPEG); }
    HRESULT ConfigureStreamer();
    HRESULT BuildStreamerBranch();
    HRESULT RemoveStreamerBranch() { return RemoveChannel(NUVRA_CH_SW_STREAM); }

    // The recorder of the built channel (writer, multiplexer, encoder or streaming filter); null when none.
    IBaseFilter* Recorder() const { return recorder_.get(); }

  private:
    struct Streams {
        bool video;
        bool audio;
    };
    static int Slot(int channel) { return channel - NUVRA_CH_SW_ASF; }
    int BuiltChannel() const;
    // S_OK to build, S_FALSE when built already, E_FAIL when the channel cannot be built now.
    HRESULT CanBuild(int channel, Streams streams) const;
    // The frame of every branch: refused, or S_OK when built already, before anything is added; then the
    // capture head, the channel's own filters by `addOwn`, and Finish.
    HRESULT BuildBranch(int channel, Streams streams, int captureSizeId, bool alwaysConverter,
                        const std::function<HRESULT()>& addOwn);
    HRESULT CommonHead(int captureSizeId, Streams channel, bool alwaysConverter);
    HRESULT CommonTail(int channel);
    // Adds the recorder and connects the channel's streams to its inputs (null: that stream not taken).
    HRESULT AddRecorder(const CLSID& clsid, const wchar_t* name, Streams streams, const wchar_t* videoInput,
                        const wchar_t* audioInput);
    HRESULT ConnectRecorder(Streams streams, const wchar_t* videoInput, const wchar_t* audioInput);
    HRESULT ConfigureAsfWriter();
    HRESULT AddAviFileWriter();
    HRESULT PictureSize(LONG* width, LONG* height);
    // Ends a build: on failure everything of the channel comes out again.
    HRESULT Finish(int channel, HRESULT hr);
    HRESULT RemoveChannel(int channel);
    void TakeOut(com::ComPtr<IBaseFilter>* filter);

    IBaseFilter* VideoSource() const;
    const wchar_t* VideoSourcePin() const;
    IBaseFilter* AudioSource() const;
    const wchar_t* AudioSourcePin() const;

    CGraphCore& core_;
    com::ComPtr<IBaseFilter> videoTee_;
    com::ComPtr<IBaseFilter> audioTee_;
    bool videoSmartTee_ = true;
    bool audioSmartTee_ = true;
    com::ComPtr<IBaseFilter> converter_;
    com::ComPtr<IBaseFilter> recorder_;
    com::ComPtr<IBaseFilter> aviWriter_;
    bool videoOn_ = false;
    bool audioOn_ = false;
};

}  // namespace nuvra
