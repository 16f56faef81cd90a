#pragma once
// CRemuxGraph: a recorded MPEG program stream fed into an outside multiplexer that the client configures
// (the viewer's DVD path), in a filter graph of its own. The file of the output option (1603) is read, also
// while the hardware recording still writes it, split into video and audio, and both go into the
// multiplexer, whose output ends in a null renderer; the multiplexer writes its own result. The client gets
// the multiplexer with 1601, holding a reference of its own, and gives it back with 1602.

#include "adapter/graph_base.h"
#include "adapter/graph_manager.h"
#include "filters/interface/filter_classes.h"
#include "platform/com/com_ptr.h"

struct IQnFileWriter;

namespace nuvra {

inline constexpr const wchar_t* kMuxerName = L"Ulead MPEG Muxer";

class CRemuxGraph final : public CGraphBase, public BranchBuilder, public RemuxCommands {
  public:
    CRemuxGraph(AdapterPartA* a, AdapterPartB* b);
    ~CRemuxGraph() override;

    // Channel 0 only.
    HRESULT AddBranch(int channel) override;
    HRESULT RemoveBranch() override { return RemoveRemuxBranch(); }

    // 1601: E_FAIL when the remultiplex branch is unavailable; the same object every time, with a
    // reference for the caller.
    HRESULT AddMuxer(IBaseFilter** muxer) override;
    // 1602: out of a built branch first, then this graph's reference goes; S_OK.
    HRESULT RemoveMuxer() override;

    HRESULT CreateRemuxGraph();
    HRESULT ReleaseRemuxGraph();
    // S_OK when built already; E_FAIL without a multiplexer, without a writer while the output option is on,
    // or for a file that is not an MPEG program or system stream; every failure leaves nothing behind.
    HRESULT BuildRemuxBranch();
    HRESULT BuildRemuxBranchFrom(IQnFileWriter* writer);
    HRESULT RemoveRemuxBranch();

    IGraphBuilder* FilterGraph() const { return graph_.get(); }

  private:
    HRESULT AddReader(IQnFileWriter* writer);
    // The splitter for the reader's stream type; E_FAIL for a file that is no MPEG stream.
    HRESULT AddSplitter();
    HRESULT ConnectMuxer(bool* video, const wchar_t** audioPin);
    void TakeOut(IBaseFilter* filter);

    com::ComPtr<IGraphBuilder> graph_;
    DWORD rotCookie_ = 0;
    bool registered_ = false;
    com::ComPtr<IMediaControl> control_;
    com::ComPtr<IMediaSeeking> seeking_;
    com::ComPtr<IBaseFilter> reader_;
    com::ComPtr<IQnFileReaderControl> readerControl_;
    com::ComPtr<IBaseFilter> splitter_;
    com::ComPtr<IBaseFilter> muxer_;
    com::ComPtr<IBaseFilter> nullRenderer_;
};

}  // namespace nuvra
