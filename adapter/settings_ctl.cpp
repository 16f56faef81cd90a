/*
 * Stores the client's settings in parts A and B and answers questions about recording, playback
 * and remultiplexing. Some setters only store a value for the next branch; others also pass it to
 * a running filter or graph, found through pointers that part B shares with the graph classes. A
 * seek runs through GetRecordStatus, which gathers positions and lengths, then through the target
 * functions of seek_targets, and ends in SetPosition. Times are milliseconds towards the client
 * and 100-nanosecond units towards the graphs.
 */
#include "adapter/settings_ctl.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "adapter/encoder_params.h"
#include "adapter/encoder_records.h"
#include "adapter/graph_manager.h"
#include "adapter/seek_targets.h"
#include "platform/com/property_page.h"
#include "platform/outside/interfaces.h"

namespace nuvra {
namespace {

// Graph types by their slot in part B's branch choices.
constexpr int kChoiceHwEncoder = 2;
constexpr int kChoiceSwEncoder = 3;
constexpr int kChoiceDigitalA = 4;
constexpr int kChoiceFileSource = 6;
constexpr int kChoiceRemux = 7;

// Slots in part B's graphSeeking; CRemuxGraph fills slot 3, and GetRecordSize reads 0 and 1 for
// the recording graphs.
constexpr int kPlaybackGraph = 2;
constexpr int kRemuxGraph = 3;
constexpr LONGLONG kUnitsPerMs = 10000;

// ANSI text of at most 260 bytes into wide text; a failure leaves `wide` untouched.
HRESULT ToWide(const char* text, wchar_t (&wide)[kFileNameSize]) {
    // The copy reads the full buffer size whatever the text's length, so callers must pass a
    // buffer of kFileNameSize bytes. The forced zero bounds the conversion, which runs up to and
    // including the terminator.
    char bounded[kFileNameSize];
    std::memcpy(bounded, text, sizeof bounded);
    bounded[kFileNameSize - 1] = '\0';
    wchar_t converted[kFileNameSize];
    if (MultiByteToWideChar(CP_ACP, 0, bounded, -1, converted, kFileNameSize) == 0) {
        const DWORD error = GetLastError();
        // An error code of 0 would turn into S_OK here, hence the fixed E_FAIL.
        return error != 0 ? HRESULT_FROM_WIN32(error) : E_FAIL;
    }
    std::memcpy(wide, converted, sizeof converted);
    return S_OK;
}

void CopyName(char (&stored)[kFileNameSize], const char* text) {
    std::memcpy(stored, text, kFileNameSize);
    stored[kFileNameSize - 1] = '\0';
}

// Rounds down and never gives a negative time: 15,999 units are 1 ms, -20,000 are 0.
std::int64_t Ms(LONGLONG units) {
    return std::max<LONGLONG>(units / kUnitsPerMs, 0);
}

// Gives an empty pointer both for a null object and for a refused interface, so callers test once
// and choose their own error code.
template <class Interface>
com::ComPtr<Interface> Ask(IUnknown* object) {
    com::ComPtr<Interface> result;
    if (object) {
        object->QueryInterface(com::uuid_of<Interface>(), result.ReceiveVoid());
    }
    return result;
}

}  // namespace

CSettingsCtl::CSettingsCtl(AdapterPartA* a, AdapterPartB* b) : a_(a), b_(b) {}

// Both switches must be set; entries 2 and 3 are the margins in ms that TimeShiftSeek uses.
bool CSettingsCtl::TimeShiftOn() const {
    return b_->timeShift[0] != 0 && b_->timeShift[1] != 0;
}

// True for the two branches whose file is written through fileWriterControl. The software flags
// start at NUVRA_CH_SW_ASF, so subtracting it turns a channel number into an index.
bool CSettingsCtl::WriterBranchBuilt() const {
    return b_->builtHwEncoder[NUVRA_CH_HW_REC].Load() != 0 ||
           b_->builtSwEncoder[NUVRA_CH_SW_MPEG - NUVRA_CH_SW_ASF].Load() != 0;
}

// The filter that holds the file in the other recording branches, borrowed from part B. When none
// of them is built the result is null, and SetRecordFile then just stores the name.
IBaseFilter* CSettingsCtl::FileSink() const {
    if (b_->builtHwEncoder[NUVRA_CH_HW_DUMP].Load()) {
        return b_->dumpFilter;
    }
    if (b_->builtSwEncoder[NUVRA_CH_SW_ASF - NUVRA_CH_SW_ASF].Load()) {
        return b_->asfWriter;
    }
    if (b_->builtSwEncoder[NUVRA_CH_SW_AVI - NUVRA_CH_SW_ASF].Load()) {
        return b_->aviFileWriter;
    }
    return nullptr;
}

// ---- Choices for the next branch.

HRESULT CSettingsCtl::SetStreams(int video, int audio) {
    a_->videoStreamOn = video;
    a_->audioStreamOn = audio;
    return S_OK;
}

HRESULT CSettingsCtl::GetStreams(int* video, int* audio) {
    *video = a_->videoStreamOn;
    *audio = a_->audioStreamOn;
    return S_OK;
}

HRESULT CSettingsCtl::SetVideoTransform(int on) {
    a_->videoTransformOn = on;
    return S_OK;
}

HRESULT CSettingsCtl::GetVideoTransform(int* on) {
    *on = a_->videoTransformOn;
    return S_OK;
}

HRESULT CSettingsCtl::SetVideoRenderer(int kind) {
    a_->videoRendererKind = kind;
    return S_OK;
}

HRESULT CSettingsCtl::GetVideoRenderer(int* kind) {
    *kind = a_->videoRendererKind;
    return S_OK;
}

HRESULT CSettingsCtl::SetAudioRenderer(int kind) {
    a_->audioRendererKind = kind;
    return S_OK;
}

HRESULT CSettingsCtl::GetAudioRenderer(int* kind) {
    *kind = a_->audioRendererKind;
    return S_OK;
}

HRESULT CSettingsCtl::SetTeeKind(int video, int audio) {
    a_->videoTeeKind = video;
    a_->audioTeeKind = audio;
    return S_OK;
}

HRESULT CSettingsCtl::GetTeeKind(int* video, int* audio) {
    *video = a_->videoTeeKind;
    *audio = a_->audioTeeKind;
    return S_OK;
}

HRESULT CSettingsCtl::SetVideoSize(int displayModeId) {
    b_->videoSizeId = displayModeId;
    NuvraVideoSize size{};
    GetVideoSize(displayModeId, &size);
    return S_OK;
}

HRESULT CSettingsCtl::GetVideoSize(int* displayModeId) {
    *displayModeId = b_->videoSizeId;
    NuvraVideoSize size{};
    GetVideoSize(b_->videoSizeId, &size);
    return S_OK;
}

HRESULT CSettingsCtl::SetOwnerWindow(HWND window) {
    b_->ownerWindow = window;
    return S_OK;
}

HRESULT CSettingsCtl::GetOwnerWindow(HWND* window) {
    *window = b_->ownerWindow;
    return S_OK;
}

// ---- Encoder records.

HRESULT CSettingsCtl::SetEncParams(int channel, const void* record) {
    if (!StoreEncoderRecord(b_, channel, record)) {
        return S_OK;
    }
    // The hardware channels share one record, read back from part B after the store, so the
    // running encoder gets what was kept. Records of other channels are only stored.
    if (channel >= NUVRA_CH_HW_REC && channel <= NUVRA_CH_HW_DUMP && b_->encoderFilter) {
        UpdateLiveEncoder(b_->encoderFilter, HardwareEncoderRecord(b_));
    }
    return S_OK;
}

HRESULT CSettingsCtl::GetEncParams(int channel, void* record) {
    LoadEncoderRecord(b_, channel, record);
    return S_OK;
}

// ---- The record file.

HRESULT CSettingsCtl::SetRecordFile(const char* file) {
    wchar_t wide[kFileNameSize] = {};
    HRESULT hr = ToWide(file, wide);
    if (FAILED(hr)) {
        return hr;
    }
    // The filter is told first and part B changes last, so a refused name leaves both stored forms
    // as they were. With no recording branch built there is nothing to tell, and the name is
    // simply stored.
    if (WriterBranchBuilt()) {
        auto* writer = static_cast<IQnFileWriter*>(b_->fileWriterControl);
        hr = writer ? writer->SetFileName(wide) : E_FAIL;
    } else if (IBaseFilter* sink = FileSink()) {
        auto control = Ask<IFileSinkFilter>(sink);
        hr = control ? control->SetFileName(wide, nullptr) : E_NOINTERFACE;
    }
    if (FAILED(hr)) {
        return hr;
    }
    CopyName(b_->recordFile, file);
    std::memcpy(b_->wideRecordFile, wide, sizeof wide);
    return S_OK;
}

HRESULT CSettingsCtl::GetRecordFile(char* file) {
    std::memcpy(file, b_->recordFile, kFileNameSize);
    return S_OK;
}

HRESULT CSettingsCtl::SetRecordLimit(std::int64_t bytes) {
    // With the output option on, the limit is only stored and a running writer is not told.
    if (WriterBranchBuilt() && !b_->outputOption.enabled) {
        auto* writer = static_cast<IQnFileWriter*>(b_->fileWriterControl);
        // The writer takes the limit in two halves: 5,000,000,000 goes over as low 705,032,704 and
        // high 1. A refused limit is not stored.
        const auto value = static_cast<std::uint64_t>(bytes);
        const HRESULT hr =
            writer ? writer->SetLimit(static_cast<DWORD>(value), static_cast<LONG>(value >> 32)) : E_FAIL;
        if (FAILED(hr)) {
            return hr;
        }
    }
    b_->recordLimit = bytes;
    return S_OK;
}

HRESULT CSettingsCtl::GetRecordLimit(std::int64_t* bytes) {
    *bytes = b_->recordLimit.Load();
    return S_OK;
}

// Takes the first source that exists: the file writer's own count, the ASF writer's clock in ms,
// or the position in ms of graph 0, else graph 1. With none of them the answer is 0 and S_OK; a
// failure also leaves 0.
HRESULT CSettingsCtl::GetRecordSize(std::int64_t* amount) {
    *amount = 0;
    LONGLONG value = 0;
    HRESULT hr = S_OK;
    if (auto* writer = static_cast<IQnFileWriter*>(b_->fileWriterControl)) {
        hr = writer->GetRecordedAmount(&value);
    } else if (b_->asfWriter) {
        auto services = Ask<IServiceProvider>(b_->asfWriter);
        com::ComPtr<IWMWriterAdvanced> advanced;
        hr = services ? services->QueryService(IID_IWMWriterAdvanced, IID_IWMWriterAdvanced,
                                               advanced.ReceiveVoid())
                      : E_NOINTERFACE;
        QWORD time = 0;
        hr = SUCCEEDED(hr) ? advanced->GetWriterTime(&time) : hr;
        value = static_cast<LONGLONG>(time / kUnitsPerMs);
    } else if (IMediaSeeking* seeking = b_->graphSeeking[0] ? b_->graphSeeking[0] : b_->graphSeeking[1]) {
        hr = seeking->GetCurrentPosition(&value);
        value /= kUnitsPerMs;
    }
    if (FAILED(hr)) {
        return hr;
    }
    *amount = std::max<LONGLONG>(value, 0);
    return S_OK;
}

HRESULT CSettingsCtl::GetRecordTime(std::int64_t* ms) {
    *ms = 0;
    if (auto* writer = static_cast<IQnFileWriter*>(b_->fileWriterControl)) {
        LONGLONG length = 0;
        LONGLONG rate = 0;
        HRESULT hr = writer->GetCurrentLength(&length);
        hr = SUCCEEDED(hr) ? writer->GetBitRate(&rate) : hr;
        if (FAILED(hr)) {
            return hr;
        }
        // Without a rate there is no time to tell; 1 says the recording exists.
        if (rate <= 0) {
            *ms = 1;
            return S_OK;
        }
        // Bytes times 8 bits times 1000 ms over bits per second: 3,000,000 bytes at 6,000,000
        // bit/s are 4000 ms. Working in double keeps the product from overflowing, and the check
        // against the 64-bit maximum comes before the cast, which is undefined for larger values.
        const double time = static_cast<double>(length) * 8000.0 / static_cast<double>(rate);
        *ms = time < 0 ? 1
              : time >= static_cast<double>(std::numeric_limits<std::int64_t>::max())
                  ? std::numeric_limits<std::int64_t>::max()
                  : static_cast<std::int64_t>(time);
        return S_OK;
    }
    if (b_->asfWriter) {
        // The ASF writer's own clock: the stream time it has written.
        std::int64_t written = 0;
        // The file writer is null at this point, so GetRecordSize takes its ASF path and returns
        // milliseconds.
        const HRESULT hr = GetRecordSize(&written);
        *ms = SUCCEEDED(hr) ? written : 0;
        return hr;
    }
    return S_OK;
}

HRESULT CSettingsCtl::IsLimitReached(int* reached) {
    *reached = 0;
    // With both recording graphs stopped there is nothing to measure, and a time-shift recording
    // is never reported as full.
    if ((b_->runState[0].Load() == NUVRA_STATE_STOPPED && b_->runState[1].Load() == NUVRA_STATE_STOPPED) ||
        TimeShiftOn()) {
        return S_OK;
    }
    const std::int64_t limit = b_->recordLimit.Load();
    if (WriterBranchBuilt()) {
        auto* writer = static_cast<IQnFileWriter*>(b_->fileWriterControl);
        LONGLONG written = 0;
        const HRESULT hr = writer ? writer->GetWrittenLength(&written) : E_FAIL;
        if (FAILED(hr)) {
            return hr;
        }
        *reached = written >= limit ? 1 : 0;
        return S_OK;
    }
    const bool fileSinkBuilt = b_->builtHwEncoder[NUVRA_CH_HW_DUMP].Load() != 0 ||
                               b_->builtSwEncoder[NUVRA_CH_SW_ASF - NUVRA_CH_SW_ASF].Load() != 0 ||
                               b_->builtSwEncoder[NUVRA_CH_SW_AVI - NUVRA_CH_SW_ASF].Load() != 0;
    if (!fileSinkBuilt || b_->recordFile[0] == '\0') {
        return S_OK;
    }
    // Access 0 asks only for metadata, so the file can be queried while the sink has it open for
    // writing.
    HANDLE file = CreateFileA(b_->recordFile, 0, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return E_FAIL;
    }
    // 0xFFFFFFFF can be a real low half, and only the last error tells it from a failure, so the
    // error is cleared first. It is read before CloseHandle, which may change it.
    SetLastError(0);
    DWORD high = 0;
    const DWORD low = GetFileSize(file, &high);
    const DWORD error = GetLastError();
    CloseHandle(file);
    if (low == INVALID_FILE_SIZE && error != 0) {
        return S_OK;  // size unknown
    }
    // The high half is widened before the shift, since a 32-bit value cannot be shifted by 32:
    // high 1 and low 705,032,704 make 5,000,000,000.
    const std::int64_t size = static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
    *reached = size >= limit ? 1 : 0;
    return S_OK;
}

// ---- Transcoding.

HRESULT CSettingsCtl::GetTranscoder(int index, void** transcoder) {
    *transcoder =
        index == 0 ? reinterpret_cast<void*>(static_cast<std::intptr_t>(b_->transcoderPresent)) : nullptr;
    return S_OK;
}

HRESULT CSettingsCtl::SetTranscodeParams(int index, const void* params) {
    if (index == 0) {
        std::memcpy(b_->transcodeParams, params, sizeof b_->transcodeParams);
    }
    return S_OK;
}

HRESULT CSettingsCtl::GetTranscodeParams(int index, void* params) {
    if (index == 0) {
        std::memcpy(params, b_->transcodeParams, sizeof b_->transcodeParams);
    }
    return S_OK;
}

// ---- Playback.

HRESULT CSettingsCtl::SetSourceFile(const char* file) {
    CopyName(b_->sourceFile, file);
    return ToWide(b_->sourceFile, b_->wideSourceFile);
}

HRESULT CSettingsCtl::GetSourceFile(char* file) {
    std::memcpy(file, b_->sourceFile, kFileNameSize);
    return S_OK;
}

HRESULT CSettingsCtl::SetRate(double rate) {
    IMediaSeeking* seeking = b_->graphSeeking[kPlaybackGraph];
    return seeking ? seeking->SetRate(rate) : E_FAIL;
}

HRESULT CSettingsCtl::GetRate(double* rate) {
    IMediaSeeking* seeking = b_->graphSeeking[kPlaybackGraph];
    return seeking ? seeking->GetRate(rate) : E_FAIL;
}

HRESULT CSettingsCtl::SetPosition(std::int64_t ms) {
    ms = std::max<std::int64_t>(ms, 0);
    IMediaSeeking* seeking = b_->graphSeeking[kPlaybackGraph];
    if (!seeking) {
        return E_FAIL;
    }
    // A plain file of 10,000 ms is held to 9500, one of 300 ms to 0. With time shift on the
    // duration is not asked; TimeShiftSeek has already kept its target inside the window.
    if (!TimeShiftOn()) {
        LONGLONG duration = 0;
        const HRESULT hr = seeking->GetDuration(&duration);
        if (FAILED(hr)) {
            return hr;
        }
        // Never past the last half second, where nothing would be left to show.
        ms = std::clamp<std::int64_t>(ms, 0, std::max<std::int64_t>(duration / kUnitsPerMs - 500, 0));
    }
    // The cap comes before the multiplication, which would otherwise overflow for huge times.
    LONGLONG position =
        std::min<std::int64_t>(ms, std::numeric_limits<LONGLONG>::max() / kUnitsPerMs) * kUnitsPerMs;
    return seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr,
                                 AM_SEEKING_NoPositioning);
}

HRESULT CSettingsCtl::GetPosition(std::int64_t* ms) {
    IMediaSeeking* seeking = b_->graphSeeking[kPlaybackGraph];
    if (!seeking) {
        return E_FAIL;
    }
    LONGLONG position = 0;
    const HRESULT hr = seeking->GetCurrentPosition(&position);
    if (SUCCEEDED(hr)) {
        *ms = Ms(position);
    }
    return hr;
}

HRESULT CSettingsCtl::GetDuration(std::int64_t* ms) {
    // The recording supplies the length while time shift is on, so this answer does not need a
    // playback graph.
    if (TimeShiftOn()) {
        return GetRecordTime(ms);
    }
    IMediaSeeking* seeking = b_->graphSeeking[kPlaybackGraph];
    if (!seeking) {
        return E_FAIL;
    }
    LONGLONG duration = 0;
    const HRESULT hr = seeking->GetDuration(&duration);
    if (SUCCEEDED(hr)) {
        *ms = Ms(duration);
    }
    return hr;
}

HRESULT CSettingsCtl::SetPlayOption(int option) {
    // Stored before the processor is asked for, so GetPlayOption returns the new value even after
    // E_FAIL.
    b_->playOption = option;
    auto processor = Ask<IQnAudioProcessorOption>(b_->audioProcessor);
    if (!processor) {
        return E_FAIL;
    }
    const QnAudioOption block{sizeof(QnAudioOption), option, {0, 0, 0}};
    return processor->SetOption(reinterpret_cast<const BYTE*>(&block));
}

HRESULT CSettingsCtl::GetPlayOption(int* option) {
    *option = b_->playOption;
    return S_OK;
}

// ---- Time shift, formats, status and seeking.

HRESULT CSettingsCtl::SetTimeShift(const std::int32_t* four) {
    std::memcpy(b_->timeShift, four, sizeof b_->timeShift);
    return S_OK;
}

HRESULT CSettingsCtl::GetTimeShift(std::int32_t* four) {
    std::memcpy(four, b_->timeShift, sizeof b_->timeShift);
    return S_OK;
}

HRESULT CSettingsCtl::GetStreamFormat(void* info) {
    if (!b_->streamFormatValid) {
        return E_FAIL;
    }
    // The format blocks stay the adapter's: valid until the next branch records its formats.
    std::memcpy(info, &b_->streamFormat, sizeof b_->streamFormat);
    return S_OK;
}

HRESULT CSettingsCtl::RemuxPosition(std::int64_t* ms) {
    IMediaSeeking* seeking = b_->graphSeeking[kRemuxGraph];
    if (!seeking) {
        return E_FAIL;
    }
    LONGLONG position = 0;
    const HRESULT hr = seeking->GetCurrentPosition(&position);
    *ms = SUCCEEDED(hr) ? Ms(position) : 0;
    return hr;
}

HRESULT CSettingsCtl::RemuxDuration(std::int64_t* ms) {
    // With the output option on, the file may still be growing, so the recording's time stands for
    // its duration.
    if (b_->outputOption.enabled) {
        return GetRecordTime(ms);
    }
    IMediaSeeking* seeking = b_->graphSeeking[kRemuxGraph];
    if (!seeking) {
        return E_FAIL;
    }
    LONGLONG duration = 0;
    const HRESULT hr = seeking->GetDuration(&duration);
    *ms = SUCCEEDED(hr) ? Ms(duration) : 0;
    return hr;
}

HRESULT CSettingsCtl::GetRecordStatus(void* out) {
    auto* status = static_cast<NuvraRecordStatus*>(out);
    *status = NuvraRecordStatus{};
    // The branch choices decide what is asked, not the built flags: a playback choice with no
    // graph makes GetPosition fail, and with it the whole call. Parts not chosen stay zero from
    // the reset above.
    const BranchChoice* choice = b_->branches;
    HRESULT hr = S_OK;
    if (choice[kChoiceHwEncoder].enabled || choice[kChoiceSwEncoder].enabled ||
        choice[kChoiceDigitalA].enabled) {
        status->recording = 1;
        hr = GetRecordSize(&status->recordedAmount);
        hr = SUCCEEDED(hr) ? GetRecordTime(&status->recordedTime) : hr;
        if (FAILED(hr)) {
            return hr;
        }
    }
    if (choice[kChoiceFileSource].enabled) {
        status->playing = 1;
        hr = GetPosition(&status->playPosition);
        hr = SUCCEEDED(hr) ? GetDuration(&status->playDuration) : hr;
        if (FAILED(hr)) {
            return hr;
        }
    }
    if (choice[kChoiceRemux].enabled) {
        status->remultiplexing = 1;
        hr = RemuxPosition(&status->remuxPosition);
        hr = SUCCEEDED(hr) ? RemuxDuration(&status->remuxDuration) : hr;
    }
    return hr;
}

HRESULT CSettingsCtl::Seek(const void* request) {
    const auto& seek = *static_cast<const NuvraSeekRequest*>(request);
    return TimeShiftOn() ? TimeShiftSeek(seek) : PlainSeek(seek);
}

HRESULT CSettingsCtl::PlainSeek(const NuvraSeekRequest& request) {
    NuvraRecordStatus status{};
    const HRESULT hr = GetRecordStatus(&status);
    if (FAILED(hr)) {
        return hr;
    }
    if (!status.playing) {
        return E_FAIL;
    }
    std::int64_t target = 0;
    // Forward 30,000 from 50,000 in a file of 60,000 ms gives min(80,000, 60,000) = 60,000, which
    // SetPosition then pulls back to 59,500.
    const HRESULT found =
        PlainSeekTarget(request.type, request.amount, status.playPosition, status.playDuration, &target);
    return FAILED(found) ? found : SetPosition(target);
}

HRESULT CSettingsCtl::TimeShiftSeek(const NuvraSeekRequest& request) {
    NuvraRecordStatus status{};
    const HRESULT hr = GetRecordStatus(&status);
    if (FAILED(hr)) {
        return hr;
    }
    if (!status.recording || !status.playing) {
        return E_FAIL;
    }
    // The recorded amount serves as the total ever written and the recorded time as the ring's
    // length. With 150,000 written, a ring of 60,000, a start margin of 3000 and a whole end
    // margin of 5000, the write head is at 30,000 in cycle 2 and the window runs from 93,000 to
    // 145,000.
    const TimeShiftFigures figures{status.recordedAmount, status.recordedTime, status.playPosition,
                                   b_->timeShift[2], b_->timeShift[3] + kTimeShiftHeadGap};
    std::int64_t target = 0;
    const HRESULT found = TimeShiftSeekTarget(figures, request.type, request.amount, &target);
    // S_FALSE counts as success for SUCCEEDED but sets no target, so going on would jump to 0; it
    // is turned into S_OK with no seek.
    if (found != S_OK) {
        return found == S_FALSE ? S_OK : found;
    }
    return SetPosition(target);
}

// ---- The output option.

HRESULT CSettingsCtl::SetOutputOption(const void* record) {
    const auto& option = *static_cast<const NuvraOutputOption*>(record);
    // A remux branch already built keeps its file until it is rebuilt, while the switch itself
    // acts at once in SetRecordLimit and RemuxDuration.
    b_->outputOption.enabled = option.enabled;
    CopyName(b_->outputOption.file, option.file);
    return ToWide(b_->outputOption.file, b_->outputOption.wideFile);
}

HRESULT CSettingsCtl::GetOutputOption(void* record) {
    auto& option = *static_cast<NuvraOutputOption*>(record);
    option.enabled = b_->outputOption.enabled;
    std::memcpy(option.file, b_->outputOption.file, sizeof option.file);
    return S_OK;
}

// ---- The video processor.

int CSettingsCtl::HasProcessor() {
    return b_->videoTransformer ? 1 : 0;
}

HRESULT CSettingsCtl::SetProcessorMode(int mode) {
    // Kept even when there is no transformer to take it, so GetProcessorMode shows the last
    // request, not what a filter runs.
    b_->processorMode = mode;
    auto transformer = Ask<IQnVideoDataTransformer>(b_->videoTransformer);
    return transformer ? transformer->SetMode(mode) : E_FAIL;
}

HRESULT CSettingsCtl::GetProcessorMode(int* mode) {
    *mode = b_->processorMode;
    return S_OK;
}

HRESULT CSettingsCtl::SetProcessorBlock(const void* record) {
    auto transformer = Ask<IQnVideoDataTransformer>(b_->videoTransformer);
    if (!transformer) {
        return E_FAIL;
    }
    const auto* bytes = static_cast<const BYTE*>(record);
    // The record is one block whose second half starts kQnProcessingRecordHalf bytes in. Unlike
    // the mode, it is not kept in part B.
    return transformer->SetSettingsRecord(bytes, bytes + kQnProcessingRecordHalf);
}

HRESULT CSettingsCtl::RegisterValueCallback(IQnValueSource* source) {
    auto transformer = Ask<IQnVideoDataTransformer>(b_->videoTransformer);
    return transformer ? transformer->RegisterValueCallback(source) : E_FAIL;
}

}  // namespace nuvra
