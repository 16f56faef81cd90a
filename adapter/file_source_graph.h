#pragma once
// CFileSourceGraph: plays a file in a filter graph of its own, by the file kind the client gives as the
// channel: 0 anything the graph renders by itself, 1 Windows Media, 2 AVI, 3 MPEG (also the file a time-shift
// recording still writes, followed through the own reader). One channel is built at a time; every removal
// releases the whole graph. Running, position and rate act on it through the interfaces it publishes in
// part B.

#include <array>

#include "adapter/graph_base.h"
#include "adapter/graph_manager.h"
#include "filters/interface/filter_classes.h"
#include "platform/com/com_ptr.h"

struct IQnFileWriter;

namespace nuvra {

inline constexpr int kPlayChannelRenderFile = 0;
inline constexpr int kPlayChannelWindowsMedia = 1;
inline constexpr int kPlayChannelAvi = 2;
inline constexpr int kPlayChannelMpeg = 3;

class CFileSourceGraph final : public CGraphBase, public BranchBuilder {
  public:
    CFileSourceGraph(AdapterPartA* a, AdapterPartB* b);
    ~CFileSourceGraph() override;

    // Channels 0 to 3. Another channel while one is built answers E_FAIL and leaves the built one alone.
    HRESULT AddBranch(int channel) override;
    HRESULT RemoveBranch() override;

    HRESULT CreatePlayGraph();
    HRESULT ReleasePlayGraph();
    // Each build answers S_OK when built already, E_FAIL when the channel is unavailable or both streams are
    // off, and otherwise the first failure after taking out what it added.
    HRESULT BuildRenderFileBranch();
    HRESULT RemoveRenderFileBranch();
    HRESULT BuildWmBranch();
    HRESULT RemoveWmBranch() { return RemovePlayBranch(kPlayChannelWindowsMedia); }
    HRESULT BuildAviPlayBranch();
    HRESULT RemoveAviPlayBranch() { return RemovePlayBranch(kPlayChannelAvi); }
    HRESULT BuildMpegPlayBranch();
    // In time shift the own reader follows `writer`'s growing file; E_FAIL without one.
    HRESULT BuildMpegPlayBranchFrom(IQnFileWriter* writer);
    HRESULT RemoveMpegPlayBranch() { return RemovePlayBranch(kPlayChannelMpeg); }

    IGraphBuilder* FilterGraph() const { return graph_.get(); }

  private:
    // A decoded stream's end: the filter and its output pin; no filter means the stream is off.
    struct Source {
        IBaseFilter* filter = nullptr;
        const wchar_t* pin = nullptr;
        explicit operator bool() const { return filter != nullptr; }
    };

    bool Available(int channel) const;
    bool BothOff() const;
    // The render paths, formats, window and volume of a branch whose streams are found; sets the built flag.
    HRESULT FinishBranch(int channel, Source video, Source audio, bool audioConverter, bool transformOff);
    HRESULT AddReader(const CLSID& clsid, const wchar_t* name);
    HRESULT AddWmDecoders();
    Source ConnectFirstDecoder(const wchar_t* const* rawPins, std::size_t pinCount,
                               const com::ComPtr<IBaseFilter>* decoders, std::size_t decoderCount);
    void ExamineAviStreams(Source* video, Source* audio);
    bool TimeShiftOn() const;
    HRESULT AddMpegSource(IQnFileWriter* writer);
    HRESULT AddMpegSplitter();
    HRESULT AddMpegVideo(Source* video);
    HRESULT AddMpegAudio(Source* audio);
    HRESULT AddAudioProcessor(Source* audio);
    HRESULT RemovePlayBranch(int channel);
    void TakeOut(IBaseFilter* filter);
    void ReleaseBranchFilters();

    com::ComPtr<IGraphBuilder> graph_;
    DWORD rotCookie_ = 0;
    bool registered_ = false;
    com::ComPtr<IMediaControl> control_;
    com::ComPtr<IMediaSeeking> seeking_;
    com::ComPtr<IBaseFilter> reader_;
    com::ComPtr<IQnFileReaderControl> readerControl_;
    com::ComPtr<IBaseFilter> splitter_;
    com::ComPtr<IBaseFilter> videoDecoder_;  // MPEG video decoder or AVI decompressor
    com::ComPtr<IBaseFilter> audioDecoder_;
    std::array<com::ComPtr<IBaseFilter>, 3> wmVideo_;
    std::array<com::ComPtr<IBaseFilter>, 2> wmAudio_;
    com::ComPtr<IBaseFilter> audioConverter_;  // the ACM wrapper before the audio processor
    com::ComPtr<IBaseFilter> audioProcessor_;
};

}  // namespace nuvra
