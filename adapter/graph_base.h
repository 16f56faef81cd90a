#pragma once
// CGraphBase: the base of every graph class of the adapter. It builds what all branches share: the render
// paths (optional video data transformer, overlay mixer or a video renderer, audio preview and an audio
// renderer), the client's window on the video, the audio volume interface, the caption decoders, the record
// file writers (the outside file writer and the system dump filter), the stream formats of a branch and a
// few rate tables. Every filter it creates is held in part B, where the controllers and the other graph
// classes find it; a branch removes what it added before another builds the same kind.

#include "adapter/video_window_root.h"
#include "platform/com/com_ptr.h"

struct IQnFileWriter;

namespace nuvra {

inline constexpr const wchar_t* kTransformerName = L"Quenlor Video Data Transformer";
inline constexpr const wchar_t* kOverlayMixerName = L"Overlay Mixer";
inline constexpr const wchar_t* kAcmPreviewName = L"ACM Wrapper (Preview)";
inline constexpr const wchar_t* kFileWriterName = L"Quenlor File Writer";
inline constexpr const wchar_t* kDumpName = L"MS File Dump";
inline constexpr const wchar_t* kAudioRendererInput = L"Audio Input pin (rendered)";

// The record size the output option of 1603 sets: 214 x 2^32 + 2^31 bytes.
inline constexpr std::int64_t kGrowingFileLimit = (std::int64_t{214} << 32) + (std::int64_t{1} << 31);

// Writer channels: the hardware record branch and the software MPEG branch.
inline constexpr int kWriterHardwareRecord = 2;
inline constexpr int kWriterSoftwareMpeg = 66;

class CGraphBase : public CVideoWindowRoot {
  public:
    CGraphBase(AdapterPartA* a, AdapterPartB* b);
    ~CGraphBase() override;

    // The graph the derived class builds into (not owned).
    void SetGraph(IGraphBuilder* graph) { graph_ = graph; }
    IGraphBuilder* Graph() const { return graph_; }

    virtual HRESULT RecordStreamFormats(bool video, bool audio, IBaseFilter* videoFilter,
                                        const wchar_t* videoPin, IBaseFilter* audioFilter,
                                        const wchar_t* audioPin);
    virtual void CountOverlayStreams(bool captions);
    virtual HRESULT AddRenderPaths(bool video, bool audio, IBaseFilter* videoSource, const wchar_t* videoPin,
                                   IBaseFilter* audioSource, const wchar_t* audioPin, bool audioPreview);
    virtual HRESULT RemoveRenderPaths();
    virtual HRESULT AttachWindowOf(IBaseFilter* filter, HWND window, com::ComPtr<IVideoWindow>* out);
    virtual HRESULT AttachOwnerWindow(HWND window);
    virtual HRESULT ReleaseWindowOf(com::ComPtr<IVideoWindow>* holder);
    virtual HRESULT DetachOwnerWindow();
    virtual HRESULT GetBasicAudioOf(IBaseFilter* filter, com::ComPtr<IBasicAudio>* out);
    virtual HRESULT AcquireBasicAudio();
    virtual HRESULT ReleaseBasicAudio();
    virtual HRESULT ConnectCaptionDecoders();
    virtual HRESULT RecordRate(LONG* bitsPerSecond);
    virtual HRESULT FrameRate(int code, double* framesPerSecond);
    virtual HRESULT SampleRate(int index, LONG* hertz);
    virtual HRESULT SoftwareMpegRate(LONG* bitsPerSecond);
    virtual HRESULT ConfigureWriter(int channel);
    virtual HRESULT FinishWriter();
    virtual HRESULT AddFileWriter(IBaseFilter* source, const wchar_t* sourcePin);
    virtual HRESULT RemoveFileWriter();
    virtual HRESULT SetDumpFile(int kind);
    virtual HRESULT AddDumpFilter(IBaseFilter* source, const wchar_t* sourcePin);
    virtual HRESULT RemoveDumpFilter();

  protected:
    // Creates a filter by class id and adds it to the graph; on failure `filter` stays empty.
    HRESULT AddFilter(const CLSID& clsid, const wchar_t* name, com::ComPtr<IBaseFilter>* filter);

  private:
    HRESULT AddVideoPath(IBaseFilter* source, const wchar_t* sourcePin);
    HRESULT AddAudioPath(IBaseFilter* source, const wchar_t* sourcePin, bool preview);
    IQnFileWriter* Writer() const;
    // A filter held in part B: its reference moves into or out of the slot.
    static void Hold(IBaseFilter** slot, com::ComPtr<IBaseFilter> filter);
    static void Drop(IBaseFilter** slot);

    IGraphBuilder* graph_ = nullptr;
    com::ComPtr<IBaseFilter> acmWrapper_;
};

}  // namespace nuvra
