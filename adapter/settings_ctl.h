#pragma once
// CSettingsCtl: the commands that choose what the next branch builds (streams, renderers, tees, size, window,
// encoder records, output option) and those that act at once on what the graphs hold: the record file and its
// limit, the recorded figures, the playback file, rate, position and seeking, the video processor and the
// transcode parameters. Values live in parts A and B; the filters it acts on are the ones the graph objects
// published there.

#include <cstdint>

#include "adapter/adapter_config.h"
#include "adapter/graph_helper.h"

class IQnValueSource;

namespace nuvra {

// The fixed part of the time-shift seek's end margin: playback keeps this far behind the write head.
inline constexpr std::int64_t kTimeShiftHeadGap = 500;

class CSettingsCtl : public virtual CGraphHelper, public SettingsCommands {
  public:
    CSettingsCtl(AdapterPartA* a, AdapterPartB* b);

    HRESULT SetStreams(int video, int audio) override;
    HRESULT GetStreams(int* video, int* audio) override;
    HRESULT SetVideoTransform(int on) override;
    HRESULT GetVideoTransform(int* on) override;
    HRESULT SetVideoRenderer(int kind) override;
    HRESULT GetVideoRenderer(int* kind) override;
    HRESULT SetAudioRenderer(int kind) override;
    HRESULT GetAudioRenderer(int* kind) override;
    HRESULT SetTeeKind(int video, int audio) override;
    HRESULT GetTeeKind(int* video, int* audio) override;
    HRESULT SetVideoSize(int displayModeId) override;
    HRESULT GetVideoSize(int* displayModeId) override;
    using CGraphHelper::GetVideoSize;
    HRESULT SetOwnerWindow(HWND window) override;
    HRESULT GetOwnerWindow(HWND* window) override;
    HRESULT SetEncParams(int channel, const void* record) override;
    HRESULT GetEncParams(int channel, void* record) override;
    HRESULT SetRecordFile(const char* file) override;
    HRESULT GetRecordFile(char* file) override;
    HRESULT SetRecordLimit(std::int64_t bytes) override;
    HRESULT GetRecordLimit(std::int64_t* bytes) override;
    HRESULT GetRecordSize(std::int64_t* amount) override;
    HRESULT GetRecordTime(std::int64_t* ms) override;
    HRESULT IsLimitReached(int* reached) override;
    HRESULT GetTranscoder(int index, void** transcoder) override;
    HRESULT SetTranscodeParams(int index, const void* params) override;
    HRESULT GetTranscodeParams(int index, void* params) override;
    HRESULT SetSourceFile(const char* file) override;
    HRESULT GetSourceFile(char* file) override;
    HRESULT SetRate(double rate) override;
    HRESULT GetRate(double* rate) override;
    HRESULT SetPosition(std::int64_t ms) override;
    HRESULT GetPosition(std::int64_t* ms) override;
    HRESULT GetDuration(std::int64_t* ms) override;
    HRESULT SetTimeShift(const std::int32_t* four) override;
    HRESULT GetTimeShift(std::int32_t* four) override;
    HRESULT GetStreamFormat(void* info) override;
    HRESULT GetRecordStatus(void* status) override;
    HRESULT Seek(const void* request) override;
    HRESULT SetPlayOption(int option) override;
    HRESULT GetPlayOption(int* option) override;
    HRESULT SetOutputOption(const void* record) override;
    HRESULT GetOutputOption(void* record) override;
    int HasProcessor() override;
    HRESULT SetProcessorMode(int mode) override;
    HRESULT GetProcessorMode(int* mode) override;
    HRESULT SetProcessorBlock(const void* record) override;
    // The transformer's value events go to `source` (null: none).
    HRESULT RegisterValueCallback(IQnValueSource* source);

    HRESULT TimeShiftSeek(const NuvraSeekRequest& request);
    HRESULT PlainSeek(const NuvraSeekRequest& request);

  private:
    bool TimeShiftOn() const;
    bool WriterBranchBuilt() const;
    // The filter that writes the record file of the built file-sink branch; null without one.
    IBaseFilter* FileSink() const;
    HRESULT RemuxPosition(std::int64_t* ms);
    HRESULT RemuxDuration(std::int64_t* ms);

    AdapterPartA* a_;
    AdapterPartB* b_;
};

}  // namespace nuvra
