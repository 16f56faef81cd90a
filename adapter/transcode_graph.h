#pragma once
// CTranscodeGraph: a graph of its own that re-encodes a recorded file with the driver's transcoder filter.
// The program-stream path feeds the file to the transcoder as it is; the decode path decodes it on the PC and
// feeds raw video and PCM audio. The transcoder's program stream goes to a file dump at the output path.

#include "adapter/graph_base.h"
#include "adapter/interface/nuvra_transcode_records.h"
#include "platform/com/com_ptr.h"

namespace nuvra {

inline constexpr const wchar_t* kTranscoderName = L"Kelm MPEG Transcoder";
inline constexpr const wchar_t* kAsyncReaderName = L"Async File Reader";
inline constexpr const wchar_t* kKelmReaderName = L"Kelm File Reader";
inline constexpr const wchar_t* kSplitterName = L"MainConcept MPEG Splitter";

class CTranscodeGraph : public CGraphBase {
  public:
    CTranscodeGraph(AdapterPartA* a, AdapterPartB* b);
    ~CTranscodeGraph() override;

    // The filter graph with its control and seeking interfaces, registered when the configuration asks.
    virtual HRESULT CreateTranscodeGraph();
    virtual void ReleaseTranscodeGraph();
    virtual HRESULT GetProgressRecord(NuvraTranscodeProgress* record);
    // The job's rates (and, through the codec API, size and program-stream standard) on the transcoder.
    virtual HRESULT ApplyTranscodeSettings();
    // Source, decoders on the decode path, transcoder and file dump, all or nothing.
    virtual HRESULT BuildTranscode();
    virtual void RemoveTranscode();

    bool GraphCreated() const { return graphCreated_; }
    bool Built() const { return built_; }
    IMediaControl* Control() const { return control_.get(); }
    IBaseFilter* Transcoder() const { return transcoder_.get(); }

    // The stored job; the decode path is taken for modes 0 and 1 with the decode flag set.
    const NuvraTranscodeParams& Params() const;
    bool DecodePath() const;

  private:
    HRESULT AddSource(const wchar_t* path);
    HRESULT AddDecoders();
    HRESULT AddAudioDecoder();
    HRESULT ConnectTranscoder();
    HRESULT AddDump(const wchar_t* path);

    com::ComPtr<IGraphBuilder> transcodeGraph_;
    com::ComPtr<IMediaControl> control_;
    com::ComPtr<IMediaSeeking> seeking_;
    DWORD rotCookie_ = 0;
    bool registered_ = false;
    bool graphCreated_ = false;
    bool built_ = false;

    com::ComPtr<IBaseFilter> source_;
    com::ComPtr<IBaseFilter> splitter_;
    com::ComPtr<IBaseFilter> videoDecoder_;
    com::ComPtr<IBaseFilter> audioDecoder_;
    const wchar_t* audioSourcePin_ = nullptr;  // the audio decoder's output, when there is audio
    com::ComPtr<IBaseFilter> transcoder_;
    com::ComPtr<IBaseFilter> dump_;
};

}  // namespace nuvra
