/*
 * Builds and takes down the shared pieces of a filter graph: the video and audio render paths,
 * caption connections, the client's window and volume interfaces, the recording writer and the
 * dump filter. Filters and interfaces are kept as counted raw pointers in part B, while part A
 * supplies the choices of renderer, transform and captions. A path is built from its source
 * towards its renderer, and each filter is stored as soon as it can be, so the matching removal
 * can clean up a build that stopped half way. Caption decoders connect only after the video path
 * has stored its mixer or renderer.
 */
#include "adapter/graph_base.h"

#include <cstring>

#include "adapter/window_calls.h"
#include "platform/com/objbase.h"
#include "platform/dshow/teletext_decoder.h"
#include "platform/outside/interfaces.h"

namespace nuvra {
namespace {

constexpr CLSID kSystemWaveOut = CLSID_AudioRender;

// Channel 2's record: video and audio bit rates; channel 66's: the fields of its rate.
constexpr int kHwVideoBitRate = 7;
constexpr int kHwAudioBitRate = 23;
// Field 11 chooses which of fields 12 and 14 holds the rate; the extra below is added in both
// cases.
constexpr int kSwRateChoice = 11;
constexpr int kSwRateIfChosen = 12;
constexpr int kSwRateOtherwise = 14;
constexpr LONG kSwRateExtra = 256000;

// Both entries must be set; one alone counts as off.
bool TimeShiftOn(const AdapterPartB& b) {
    return b.timeShift[0] != 0 && b.timeShift[1] != 0;
}

// The video as a child of the client's window, filling its client area, its messages going to the window.
HRESULT PutInto(IVideoWindow* video, HWND window) {
    // The owner is set before the child style and the position, so that the coordinates count from
    // the client area of the window. The size is the client area at this moment, so a later resize
    // is not followed from here. The first failure skips the remaining steps but does not undo the
    // earlier ones.
    constexpr LONG kChildClipped = 0x46000000;  // child, clip siblings, clip children
    const auto owner = static_cast<OAHWND>(reinterpret_cast<LONG_PTR>(window));
    const window::Box client = window::ClientBox(window);
    HRESULT hr = video->put_Owner(owner);
    hr = SUCCEEDED(hr) ? video->put_WindowStyle(kChildClipped) : hr;
    hr = SUCCEEDED(hr) ? video->SetWindowPosition(0, 0, client.width, client.height) : hr;
    hr = SUCCEEDED(hr) ? video->put_Visible(-1) : hr;
    return SUCCEEDED(hr) ? video->put_MessageDrain(owner) : hr;
}

}  // namespace

CGraphBase::CGraphBase(AdapterPartA* a, AdapterPartB* b) : CVideoWindowRoot(a, b) {
    // Without a create block the channel check keeps whatever the base class set.
    if (a_->createBlock) {
        SetChannelCheck(a_->createBlock->countByFriendlyName != 0);
    }
}

CGraphBase::~CGraphBase() = default;

// Takes the filter by value, so the slot gets a reference of its own and the caller's pointer
// stays usable until it goes out of scope. Whatever the slot held before is released first.
void CGraphBase::Hold(IBaseFilter** slot, com::ComPtr<IBaseFilter> filter) {
    Drop(slot);
    *slot = filter.Detach();
}

// Clears the slot after the release, so a second call on it does nothing.
void CGraphBase::Drop(IBaseFilter** slot) {
    if (*slot) {
        (*slot)->Release();
        *slot = nullptr;
    }
}

// Creates the filter and puts it into the graph. When either step fails the caller's pointer is
// emptied, so a filter that was created but refused by the graph is not kept. COM must be
// initialized on the calling thread.
HRESULT CGraphBase::AddFilter(const CLSID& clsid, const wchar_t* name, com::ComPtr<IBaseFilter>* filter) {
    if (!graph_) {
        return E_UNEXPECTED;
    }
    HRESULT hr =
        CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter->ReceiveVoid());
    if (SUCCEEDED(hr)) {
        hr = graph_->AddFilter(filter->get(), name);
    }
    if (FAILED(hr)) {
        filter->Reset();
    }
    return hr;
}

// Tries both streams even if the first one fails, and returns the first failure. A stream whose
// type can't be read keeps the type recorded earlier, while its presence flag already has the new
// value.
HRESULT CGraphBase::RecordStreamFormats(bool video, bool audio, IBaseFilter* videoFilter,
                                        const wchar_t* videoPin, IBaseFilter* audioFilter,
                                        const wchar_t* audioPin) {
    NuvraStreamFormatInfo& info = b_->streamFormat;
    info.videoPresent = video ? 1 : 0;
    info.audioPresent = audio ? 1 : 0;
    HRESULT first = S_OK;
    auto record = [&](IBaseFilter* filter, const wchar_t* pin, AM_MEDIA_TYPE* kept) {
        AM_MEDIA_TYPE type{};
        // Read into a local first, so the old record is freed only once its replacement is at
        // hand. The copy below is shallow: the local must not be freed as well, or the record
        // would point to released memory.
        const HRESULT hr = GetPinMediaType(filter, pin, &type);
        if (FAILED(hr)) {
            first = FAILED(first) ? first : hr;
            return;
        }
        FreeMediaType(*kept);  // the block of the type recorded before
        *kept = type;          // the record owns this type's block now
    };
    if (video) {
        record(videoFilter, videoPin, &info.video);
    }
    if (audio) {
        record(audioFilter, audioPin, &info.audio);
    }
    b_->streamFormatValid = 1;
    return first;
}

// One stream for the picture, plus one for each caption kind switched on: closed captions and
// teletext together give 3. Without captions the count is 1.
void CGraphBase::CountOverlayStreams(bool captions) {
    int count = 1;
    if (captions) {
        count += (a_->vbiClosedCaptions ? 1 : 0) + (a_->vbiTeletext ? 1 : 0);
    }
    a_->overlayStreamCount = count;
}

HRESULT CGraphBase::AddRenderPaths(bool video, bool audio, IBaseFilter* videoSource, const wchar_t* videoPin,
                                   IBaseFilter* audioSource, const wchar_t* audioPin, bool audioPreview) {
    // Must come before the video path, which passes the count on to the renderer it adds.
    CountOverlayStreams(video);
    HRESULT hr = video ? AddVideoPath(videoSource, videoPin) : S_OK;
    // The audio path is tried only if video succeeded or was off. A failure in audio also takes
    // out the finished video path, so the caller gets both or neither.
    hr = SUCCEEDED(hr) && audio ? AddAudioPath(audioSource, audioPin, audioPreview) : hr;
    if (FAILED(hr)) {
        RemoveRenderPaths();
    }
    return hr;
}

// Chains source, optional transformer, optional overlay mixer and renderer. On failure it returns
// with the filters added so far still in place; AddRenderPaths removes them.
HRESULT CGraphBase::AddVideoPath(IBaseFilter* source, const wchar_t* sourcePin) {
    const int kind = a_->videoRendererKind;
    // A null renderer shows nothing, so the transformer is left out even when it is switched on.
    const bool transform = a_->videoTransformOn != 0 && kind != kNullRenderer;
    IBaseFilter* from = source;
    const wchar_t* fromPin = sourcePin;
    if (transform) {
        com::ComPtr<IBaseFilter> transformer;
        HRESULT hr = AddFilter(CLSID_QnVideoDataTransformer, kTransformerName, &transformer);
        if (FAILED(hr)) {
            return hr;
        }
        // Stored before it is connected, so that RemoveRenderPaths finds it if the connection
        // fails.
        Hold(&b_->videoTransformer, transformer);
        hr = ConnectPins(graph_, source, sourcePin, b_->videoTransformer, L"XForm In", false);
        if (FAILED(hr)) {
            return hr;
        }
        ReapplyVideoProcess();  // the stored settings; a refusal does not stop the picture
        from = b_->videoTransformer;
        fromPin = L"XForm Out";
    }
    com::ComPtr<IBaseFilter> renderer;
    // The overlay kind needs the mixer between picture and renderer. Its first input takes the
    // video, and ConnectCaptionDecoders later looks for free inputs on the same mixer.
    if (kind == kOverlayRenderer) {
        com::ComPtr<IBaseFilter> mixer;
        HRESULT hr = AddFilter(CLSID_OverlayMixer, kOverlayMixerName, &mixer);
        if (FAILED(hr)) {
            return hr;
        }
        Hold(&b_->overlayMixer, mixer);
        hr = ConnectPins(graph_, from, fromPin, b_->overlayMixer, L"Input0", false);
        hr = SUCCEEDED(hr) ? AddVideoRenderer(graph_, b_->overlayMixer, L"Output", &renderer, kind,
                                              a_->overlayStreamCount)
                           : hr;
        if (FAILED(hr)) {
            return hr;
        }
        Hold(&b_->videoRenderer, renderer);
        // With the overlay kind the aspect mode is set on the mixer and no window is passed; the
        // other visible kinds set it on the renderer with the owner window. A refusal fails the
        // whole path.
        return SetRendererAspect(kind, b_->overlayMixer, nullptr, b_->aspectMode);
    }
    const HRESULT hr = AddVideoRenderer(graph_, kind == kNullRenderer ? source : from,
                                        kind == kNullRenderer ? sourcePin : fromPin, &renderer, kind,
                                        a_->overlayStreamCount);
    if (FAILED(hr)) {
        return hr;
    }
    Hold(&b_->videoRenderer, renderer);
    if (kind == kNullRenderer) {
        return S_OK;
    }
    return SetRendererAspect(kind, b_->videoRenderer, b_->ownerWindow, b_->aspectMode);
}

// As with video, a failure leaves the filters added so far for AddRenderPaths to remove.
HRESULT CGraphBase::AddAudioPath(IBaseFilter* source, const wchar_t* sourcePin, bool preview) {
    IBaseFilter* from = source;
    const wchar_t* fromPin = sourcePin;
    // The preview wrapper goes in ahead of the renderer and is kept in a member rather than in
    // part B; the removal starts from it when it is present.
    if (preview) {
        HRESULT hr = AddFilter(CLSID_ACMWrapper, kAcmPreviewName, &acmWrapper_);
        hr = SUCCEEDED(hr) ? ConnectPins(graph_, source, sourcePin, acmWrapper_.get(), L"Input", false) : hr;
        if (FAILED(hr)) {
            return hr;
        }
        from = acmWrapper_.get();
        fromPin = L"Output";
    }
    com::ComPtr<IBaseFilter> renderer;
    HRESULT hr = S_OK;
    switch (a_->audioRendererKind) {
        case 0:
            hr = AddFilter(CLSID_DSoundRender, L"Default DirectSound", &renderer);
            break;
        case 1:
            hr = AddFilter(kSystemWaveOut, L"Default WaveOut", &renderer);
            break;
        case 2:
        case 3: {
            // Kinds 2 and 3 use a renderer that has been looked up, 2 for DirectSound and 3 for
            // WaveOut. It exists already, so it goes straight into the graph instead of through
            // the creating AddFilter. Finding none gives E_FAIL.
            renderer = FindAudioRenderer(a_->audioRendererKind == 2);
            hr = renderer
                     ? graph_->AddFilter(renderer.get(), a_->audioRendererKind == 2 ? L"Device DirectSound"
                                                                                    : L"Device WaveOut")
                     : E_FAIL;
            if (FAILED(hr)) {
                renderer.Reset();
            }
            break;
        }
        default:
            return E_FAIL;
    }
    if (FAILED(hr)) {
        return hr;
    }
    Hold(&b_->audioRenderer, renderer);
    return ConnectPins(graph_, from, fromPin, b_->audioRenderer, kAudioRendererInput, false);
}

// Works on complete, partial and absent paths and answers S_OK for each. The slots are dropped
// only after the graph work, because their references keep the filters alive while several passes
// may meet the same one.
HRESULT CGraphBase::RemoveRenderPaths() {
    if (graph_) {
        // The head is the first filter present in build order: transformer, then mixer, then
        // renderer.
        IBaseFilter* videoHead = b_->videoTransformer ? b_->videoTransformer
                                 : b_->overlayMixer   ? b_->overlayMixer
                                                      : b_->videoRenderer;
        if (videoHead) {
            RemoveDownstream(graph_, videoHead, true);
        }
        // Filters of a path that failed half way are not all downstream of its head.
        for (IBaseFilter* filter : {b_->overlayMixer, b_->videoRenderer}) {
            if (filter) {
                RemoveDownstream(graph_, filter, true);
            }
        }
    }
    Drop(&b_->videoRenderer);
    Drop(&b_->overlayMixer);
    Drop(&b_->videoTransformer);
    if (graph_) {
        IBaseFilter* audioHead = acmWrapper_ ? acmWrapper_.get() : b_->audioRenderer;
        if (audioHead) {
            RemoveDownstream(graph_, audioHead, true);
        }
        // Covers a renderer that was added but never connected to the wrapper in front of it.
        if (b_->audioRenderer) {
            RemoveDownstream(graph_, b_->audioRenderer, true);
        }
    }
    acmWrapper_.Reset();
    Drop(&b_->audioRenderer);
    return S_OK;
}

// Puts one filter's own video window into the client's window. The caller's pointer is set only
// when each step succeeded; a null filter gives E_POINTER.
HRESULT CGraphBase::AttachWindowOf(IBaseFilter* filter, HWND window, com::ComPtr<IVideoWindow>* out) {
    com::ComPtr<IVideoWindow> video;
    HRESULT hr = filter ? filter->QueryInterface(IID_IVideoWindow, video.ReceiveVoid()) : E_POINTER;
    hr = SUCCEEDED(hr) ? PutInto(video.get(), window) : hr;
    if (SUCCEEDED(hr)) {
        *out = video;
    }
    return hr;
}

HRESULT CGraphBase::AttachOwnerWindow(HWND window) {
    // The null renderer has no window to place, so this is a success even without a graph.
    if (a_->videoRendererKind == kNullRenderer) {
        return S_OK;
    }
    if (!graph_) {
        return E_UNEXPECTED;
    }
    com::ComPtr<IVideoWindow> video;
    // Asks the graph rather than a filter; the filter graph manager passes the window calls on to
    // the renderer.
    HRESULT hr = graph_->QueryInterface(IID_IVideoWindow, video.ReceiveVoid());
    hr = SUCCEEDED(hr) ? PutInto(video.get(), window) : hr;
    if (FAILED(hr)) {
        return hr;
    }
    if (b_->videoWindow) {
        b_->videoWindow->Release();  // a holder of before; this one takes its place
    }
    b_->videoWindow = video.Detach();
    return S_OK;
}

// Hides the video before giving up its owner, so that it does not show up briefly as a window of
// its own. Results of the calls are ignored, and an empty holder is fine.
HRESULT CGraphBase::ReleaseWindowOf(com::ComPtr<IVideoWindow>* holder) {
    if (*holder) {
        (*holder)->put_Visible(0);
        (*holder)->put_MessageDrain(0);
        (*holder)->put_Owner(0);
        holder->Reset();
    }
    return S_OK;
}

HRESULT CGraphBase::DetachOwnerWindow() {
    // Takes over the reference part B held without adding one, so the slot is cleared at once and
    // ReleaseWindowOf does the single release.
    com::ComPtr<IVideoWindow> held = com::ComPtr<IVideoWindow>::Attach(b_->videoWindow);
    b_->videoWindow = nullptr;
    return ReleaseWindowOf(&held);
}

HRESULT CGraphBase::GetBasicAudioOf(IBaseFilter* filter, com::ComPtr<IBasicAudio>* out) {
    return filter ? filter->QueryInterface(IID_IBasicAudio, out->ReceiveVoid()) : E_POINTER;
}

HRESULT CGraphBase::AcquireBasicAudio() {
    if (!graph_) {
        return E_UNEXPECTED;
    }
    com::ComPtr<IBasicAudio> audio;
    const HRESULT hr = graph_->QueryInterface(IID_IBasicAudio, audio.ReceiveVoid());
    if (SUCCEEDED(hr)) {
        // The old interface goes only after the new one was obtained; on failure part B keeps what
        // it had.
        ReleaseBasicAudio();
        b_->basicAudio = audio.Detach();
    }
    return hr;
}

HRESULT CGraphBase::ReleaseBasicAudio() {
    if (b_->basicAudio) {
        b_->basicAudio->Release();
        b_->basicAudio = nullptr;
    }
    return S_OK;
}

// Connects the decoders that are present to the mixer or, without one, to the renderer, so the
// video path must be built first. A failure leaves connections already made in place.
HRESULT CGraphBase::ConnectCaptionDecoders() {
    const int kind = a_->videoRendererKind;
    if (kind == kNullRenderer || !graph_) {
        return S_OK;
    }
    IBaseFilter* target = kind == kOverlayRenderer ? b_->overlayMixer : b_->videoRenderer;
    if (!target) {
        return E_FAIL;
    }
    if (b_->line21Decoder) {
        // Serves only as a check that an input is left; the pin itself is not handed to the
        // connection. It is repeated for the teletext decoder, since the first connection may have
        // used up an input.
        com::ComPtr<IPin> free = FindFreePin(target, PINDIR_INPUT);
        com::ComPtr<IAMLine21Decoder> drawing;
        HRESULT hr = free ? S_OK : E_FAIL;
        hr =
            SUCCEEDED(hr) ? ConnectPins(graph_, b_->line21Decoder, L"XForm Out", target, nullptr, false) : hr;
        hr = SUCCEEDED(hr) ? b_->line21Decoder->QueryInterface(IID_IAMLine21Decoder, drawing.ReceiveVoid())
                           : hr;
        // Transparent, so that the picture stays visible behind the caption text.
        hr = SUCCEEDED(hr) ? drawing->SetDrawBackgroundMode(AM_L21_DRAWBGMODE_Transparent) : hr;
        if (FAILED(hr)) {
            return hr;
        }
    }
    if (b_->wstDecoder) {
        com::ComPtr<IPin> free = FindFreePin(target, PINDIR_INPUT);
        com::ComPtr<IAMWstDecoder> drawing;
        HRESULT hr = free ? S_OK : E_FAIL;
        hr = SUCCEEDED(hr) ? ConnectPins(graph_, b_->wstDecoder, L"XForm Out", target, nullptr, false) : hr;
        hr = SUCCEEDED(hr)
                 ? b_->wstDecoder->QueryInterface(com::uuid_of<IAMWstDecoder>(), drawing.ReceiveVoid())
                 : hr;
        hr = SUCCEEDED(hr) ? drawing->SetDrawBackgroundMode(AM_WST_DRAWBGMODE_Transparent) : hr;
        if (FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

// Adds video and audio: 6000000 and 224000 give 6224000.
HRESULT CGraphBase::RecordRate(LONG* bitsPerSecond) {
    *bitsPerSecond = b_->encHardware[kHwVideoBitRate] + b_->encHardware[kHwAudioBitRate];
    return S_OK;
}

HRESULT CGraphBase::FrameRate(int code, double* framesPerSecond) {
    // The code is an index from 0: code 7 gives 24, code 9 gives 29.97. Negative codes and those
    // from 14 up also fall back to 29.97.
    static constexpr double kRates[] = {2, 5, 8, 10, 12, 15, 23.976, 24, 25, 29.97, 30, 50, 59.94, 60};
    *framesPerSecond = code >= 0 && code < static_cast<int>(std::size(kRates)) ? kRates[code] : 29.97;
    return S_OK;
}

// Index 0 gives 32000 and 1 gives 44100; other values, negative ones included, give 48000.
HRESULT CGraphBase::SampleRate(int index, LONG* hertz) {
    *hertz = index == 0 ? 32000 : index == 1 ? 44100 : 48000;
    return S_OK;
}

// A chosen field holding 4000000 gives 4256000, once the fixed extra is added.
HRESULT CGraphBase::SoftwareMpegRate(LONG* bitsPerSecond) {
    const std::int32_t* record = b_->encSwMpeg;
    *bitsPerSecond =
        (record[kSwRateChoice] != 0 ? record[kSwRateIfChosen] : record[kSwRateOtherwise]) + kSwRateExtra;
    return S_OK;
}

// The pointer is borrowed: no reference is added, so callers must not release it, nor use it after
// RemoveFileWriter.
IQnFileWriter* CGraphBase::Writer() const {
    return static_cast<IQnFileWriter*>(b_->fileWriterControl);
}

// Sets the writer up in full and enables it last, so a failure in an earlier step means it is not
// enabled here. Needs AddFileWriter to have run; other channels or a missing writer give E_FAIL.
HRESULT CGraphBase::ConfigureWriter(int channel) {
    IQnFileWriter* writer = Writer();
    if ((channel != kWriterHardwareRecord && channel != kWriterSoftwareMpeg) || !writer) {
        return E_FAIL;
    }
    HRESULT hr = writer->SetFileName(b_->wideRecordFile);
    if (SUCCEEDED(hr) && b_->outputOption.enabled) {
        hr = writer->SetMode(kQnWriterModeGrowing);
        // Overwrites the limit stored in part B, so the growing file's limit remains there after
        // this recording.
        b_->recordLimit = kGrowingFileLimit;
    }
    // The writer takes the limit as two halves: 4294967297 goes as low 1 and high 1.
    const auto limit = static_cast<std::uint64_t>(static_cast<std::int64_t>(b_->recordLimit));
    hr = SUCCEEDED(hr) ? writer->SetLimit(static_cast<DWORD>(limit), static_cast<LONG>(limit >> 32)) : hr;
    // The writer's switch is inverted: 0 means time shift is on.
    hr = SUCCEEDED(hr) ? writer->SetTimeShiftOff(TimeShiftOn(*b_) ? 0 : 1) : hr;
    if (FAILED(hr)) {
        return hr;
    }
    LONG rate = 0;
    hr = channel == kWriterHardwareRecord ? RecordRate(&rate) : SoftwareMpegRate(&rate);
    int value = static_cast<int>(rate);
    hr = SUCCEEDED(hr) ? writer->SetParameter(kQnWriterParamBitRate, &value) : hr;
    return SUCCEEDED(hr) ? writer->Enable(1) : hr;
}

// Closes the file first, then resets name, enabling and time shift. It stops at the first failure,
// leaving the later settings as they were. The writer filter itself stays in the graph.
HRESULT CGraphBase::FinishWriter() {
    IQnFileWriter* writer = Writer();
    if (!writer) {
        return E_FAIL;
    }
    HRESULT hr = writer->Close();
    hr = SUCCEEDED(hr) ? writer->SetFileName(L"") : hr;
    hr = SUCCEEDED(hr) ? writer->Enable(0) : hr;
    return SUCCEEDED(hr) ? writer->SetTimeShiftOff(1) : hr;
}

HRESULT CGraphBase::AddFileWriter(IBaseFilter* source, const wchar_t* sourcePin) {
    com::ComPtr<IBaseFilter> writer;
    HRESULT hr = AddFilter(CLSID_QnFileWriter, kFileWriterName, &writer);
    if (SUCCEEDED(hr)) {
        // Stored before the control is queried and the pin connected, so RemoveFileWriter can undo
        // either failure.
        Hold(&b_->fileWriter, writer);
        com::ComPtr<IQnFileWriter> control;
        hr = b_->fileWriter->QueryInterface(com::uuid_of<IQnFileWriter>(), control.ReceiveVoid());
        if (SUCCEEDED(hr)) {
            b_->fileWriterControl = control.Detach();
            hr = ConnectPins(graph_, source, sourcePin, b_->fileWriter, L"Input", false);
        }
    }
    if (FAILED(hr)) {
        RemoveFileWriter();
    }
    return hr;
}

HRESULT CGraphBase::RemoveFileWriter() {
    if (b_->fileWriter && graph_) {
        RemoveDownstream(graph_, b_->fileWriter, true);
    }
    // The control is a second reference to the writer, separate from the filter slot, and needs
    // its own release.
    if (b_->fileWriterControl) {
        b_->fileWriterControl->Release();
        b_->fileWriterControl = nullptr;
    }
    Drop(&b_->fileWriter);
    return S_OK;
}

// Only kind 4 is accepted, and the dump filter must have been added already. It uses the same file
// name as the writer.
HRESULT CGraphBase::SetDumpFile(int kind) {
    if (kind != 4 || !b_->dumpFilter) {
        return E_FAIL;
    }
    com::ComPtr<IFileSinkFilter> sink;
    const HRESULT hr = b_->dumpFilter->QueryInterface(IID_IFileSinkFilter, sink.ReceiveVoid());
    return SUCCEEDED(hr) ? sink->SetFileName(b_->wideRecordFile, nullptr) : hr;
}

HRESULT CGraphBase::AddDumpFilter(IBaseFilter* source, const wchar_t* sourcePin) {
    com::ComPtr<IBaseFilter> dump;
    HRESULT hr = AddFilter(CLSID_Dump, kDumpName, &dump);
    if (SUCCEEDED(hr)) {
        // Stored ahead of the connection, so that a failed one is cleaned up by RemoveDumpFilter.
        Hold(&b_->dumpFilter, dump);
        hr = ConnectPins(graph_, source, sourcePin, b_->dumpFilter, L"Input", false);
    }
    if (FAILED(hr)) {
        RemoveDumpFilter();
    }
    return hr;
}

// Without a graph only the reference is dropped; without a dump filter nothing happens.
HRESULT CGraphBase::RemoveDumpFilter() {
    if (b_->dumpFilter && graph_) {
        RemoveDownstream(graph_, b_->dumpFilter, true);
    }
    Drop(&b_->dumpFilter);
    return S_OK;
}

}  // namespace nuvra
