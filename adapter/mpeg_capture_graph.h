#pragma once
// CMpegCaptureGraph: the branches of the hardware encoder inside the live capture graph. Each starts with the
// driver's encoder filter behind the capture filter, written with the stored encoder record; its program
// stream then goes to a file (channel 2), to a demultiplexer with decoders and renderers that show the
// encoded picture (channel 3), or to a demultiplexer whose video is shown while its audio is written to a
// file (channel 4). One channel at a time: the encoder binds the capture pin, so a second channel would take
// it from a running recording.

#include <string>

#include "adapter/graph_base.h"
#include "adapter/graph_manager.h"
#include "platform/com/com_ptr.h"

namespace nuvra {

class CGraphCore;

inline constexpr const wchar_t* kEncoderName = L"MPEG Encoder";
inline constexpr const wchar_t* kEncoderOutput = L"PS Out";
inline constexpr const wchar_t* kDemuxName = L"MS MPEG2 Demultiplexer";
inline constexpr const wchar_t* kVideoDecoderName = L"MainConcept MPEG Video Decoder";
inline constexpr const wchar_t* kAudioDecoderName = L"MainConcept MPEG Audio Decoder";
inline constexpr const wchar_t* kAc3DecoderName = L"ffDShow Audio Decoder";
inline constexpr const wchar_t* kSmartTeeAudioName = L"Smart Tee (Audio)";
inline constexpr const wchar_t* kInfiniteTeeAudioName = L"Infinite Tee (Audio)";

// The audio format block the demultiplexer's audio pin carries: a wave format with the 22 bytes its extra
// size announces (zero).
inline constexpr int kWaveFormatBase = 18;
inline constexpr int kWaveFormatExtra = 22;

class CMpegCaptureGraph final : public CGraphBase, public BranchBuilder {
  public:
    // The core gives the filter graph and its capture filter once it is built.
    CMpegCaptureGraph(AdapterPartA* a, AdapterPartB* b, CGraphCore& core);
    ~CMpegCaptureGraph() override;

    // Channels 2, 3 and 4; a channel already built answers S_OK, another while one is built E_FAIL.
    HRESULT AddBranch(int channel) override;
    HRESULT RemoveBranch() override;
    // The writer finishes the record file of channel 2.
    HRESULT FinishRecord() override;

    // Null while no branch holds it.
    IBaseFilter* Encoder() const { return encoder_.get(); }

    HRESULT FillVideoType(AM_MEDIA_TYPE* type);
    HRESULT FillAudioType(AM_MEDIA_TYPE* type);
    HRESULT AddDemuxAndDecoders(bool* video, bool* audio, IBaseFilter* source, const wchar_t* pin);
    HRESULT RemoveDemuxAndDecoders();
    HRESULT AddAudioTee(bool* audio, IBaseFilter* source, const wchar_t* pin);
    HRESULT RemoveAudioTee();
    HRESULT ConnectEncoder();
    HRESULT DisconnectEncoder();
    // Writes the stored encoder record to the encoder filter.
    HRESULT ApplyEncoderParams();

    HRESULT AddRecord();
    HRESULT RemoveRecord();
    HRESULT AddView();
    HRESULT RemoveView();
    HRESULT AddDump();
    HRESULT RemoveDump();

  private:
    int BuiltChannel() const;
    // The encoder behind the capture filter, written with the stored record.
    HRESULT ConnectAndApplyEncoder();
    // The decoders' outputs to the renderers, their formats recorded, the caption decoders with video.
    HRESULT RenderDecoded(bool video, bool audio);
    // The graph's clock from the audio renderer, the client's window on the video, the volume interface.
    HRESULT AttachPresentation(bool video, bool audio);
    // Undoes RenderDecoded and AttachPresentation.
    void DetachPresentation();
    void RemoveOwnFilter(com::ComPtr<IBaseFilter>* filter);
    HRESULT AddAudioDecoder(bool* audio, IBaseFilter* source, const wchar_t* pin);
    HRESULT AddVideoDecoder(IBaseFilter* source, const wchar_t* pin);
    // The demultiplexer's video type: 720 x 480 at 4:3, then the encoder record's size, rate and frame rate.
    HRESULT MakeVideoType(AM_MEDIA_TYPE* video);
    HRESULT CreateDemuxPins();
    // The tee's pin that feeds the audio decoder, and the one that feeds the file.
    const wchar_t* TeePreviewPin() const;
    const wchar_t* TeeCapturePin() const;

    CGraphCore& core_;
    com::ComPtr<IBaseFilter> demux_;
    com::ComPtr<IBaseFilter> videoDecoder_;
    com::ComPtr<IBaseFilter> audioDecoder_;
    std::wstring videoOut_ = L"Video Out";
    std::wstring audioOut_ = L"Audio Out";
    bool ac3_ = false;
    com::ComPtr<IBaseFilter> audioTee_;
    bool smartTee_ = true;
    com::ComPtr<IBaseFilter> encoder_;
};

}  // namespace nuvra
