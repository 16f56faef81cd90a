// The file playback graph: files made by ffmpeg, one per kind the client plays, built by channel and stream
// flags into the graph they need, run to their end with pictures and sound reaching the renderers, and their
// duration (1209) as ffprobe reads it; positions and seeks of the 1200s and 1305 on the built graph; the
// audio-effect options and its fallback; refusals leaving no graph; and the branch through the graph
// manager's commands.

#include "adapter/file_source_graph.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "adapter/mpeg_capture_graph.h"
#include "adapter/settings_ctl.h"
#include "adapter/testing/filter_standins.h"
#include "adapter/tests/live_graph_fixture.h"
#include "platform/base/clock.h"
#include "platform/base/clock_threads.h"
#include "platform/com/object_base.h"
#include "platform/com/testing/failing_factory.h"
#include "platform/dshow/base/transform.h"
#include "platform/dshow/dmo.h"
#include "platform/dshow/filters/renderer_interfaces.h"
#include "platform/dshow/graph/runtime.h"
#include "platform/outside/interfaces.h"

namespace nuvra::testing {
namespace {

using dshow_test::Probe;
using dshow_test::RunTool;

constexpr LONGLONG kUnitsPerMs = 10000;

// Waits, with `pass` between looks, until a running graph reports the end of its streams; false when it did
// not end within the bound.
bool AwaitEnd(IGraphBuilder* graph, const std::function<void()>& pass) {
    // The query's result is not checked here: a failed query leaves `events` empty, the loop
    // condition sees that, and the answer is false.
    com::ComPtr<IMediaEvent> events;
    graph->QueryInterface(IID_IMediaEvent, events.ReceiveVoid());
    bool complete = false;
    // The bound counts looks, not time. With a pass of 10 ms the 3000 looks come to about 30
    // seconds, on the real clock for `RealPause` and on the virtual one for a pass that moves that
    // clock.
    for (int tick = 0; events && tick < 3000 && !complete; ++tick) {
        pass();
        LONG code = 0;
        LONG_PTR first = 0;
        LONG_PTR second = 0;
        // A timeout of 0 makes GetEvent answer at once, so each look drains what is queued and
        // then goes back to `pass`. The drain goes on after EC_COMPLETE, and each event's
        // parameters are freed because GetEvent hands their ownership to the caller.
        while (events->GetEvent(&code, &first, &second, 0) == S_OK) {
            complete = complete || code == EC_COMPLETE;
            events->FreeEventParams(code, first, second);
        }
    }
    return complete;
}

// The pass for graphs on the real clock, whose streaming goes on in other threads while this one
// sleeps.
void RealPause() {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Runs a graph until it reports the end of its streams and leaves it running there (renderers keep their
// counts until they stop); false when it did not end within the bound.
bool RunToEnd(IGraphBuilder* graph, const std::function<void()>& pass = RealPause) {
    // Run may answer S_FALSE while the graph is still on its way to running, so any success code
    // is accepted. The caller has to stop the graph or remove its branch afterwards.
    com::ComPtr<IMediaControl> control;
    graph->QueryInterface(IID_IMediaControl, control.ReceiveVoid());
    return control && SUCCEEDED(control->Run()) && AwaitEnd(graph, pass);
}

// One second of a test picture at 25 frames/s and a 440 Hz tone, encoded as asked.
void MakeFile(const std::filesystem::path& path, const std::string& encode,
              const std::string& size = "64x48") {
    // `encode` stands after both inputs and `-t 1`, so its flags act on the output, and the
    // one-second limit ends two generators that would otherwise run on without end. A failed
    // assertion leaves this helper alone, not the test that called it.
    ASSERT_EQ(RunTool("ffmpeg -v error -f lavfi -i testsrc=size=" + size +
                      ":rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 1 " + encode + " '" +
                      path.string() + "'")
                  .exitCode,
              0);
}

// For the holder's lifetime a class id makes a T, an object of the filter base classes (also aggregated).
template <class T>
class ScopedClass final {
  public:
    // COM takes its own reference to the factory on registration, so the local pointer may go when
    // the constructor ends. The failure is reported with EXPECT because ASSERT returns from its
    // function, which a constructor cannot do.
    explicit ScopedClass(const CLSID& clsid) {
        auto factory = com::MakeObject<Factory>();
        EXPECT_EQ(
            CoRegisterClassObject(clsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_),
            S_OK);
    }
    // Revoking stops new objects from being made through this factory; those already made live on
    // by their own references. A test can therefore end the scope as soon as AddBranch has
    // returned.
    ~ScopedClass() { CoRevokeClassObject(cookie_); }
    ScopedClass(const ScopedClass&) = delete;
    ScopedClass& operator=(const ScopedClass&) = delete;

  private:
    class Factory final : public com::ObjectBase<Factory, IClassFactory> {
      public:
        // A constructor reports failure through `hr`, as exceptions are not used for it; a failed
        // `hr` skips the query and is returned as it stands, after the half-made object is
        // released.
        HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
            HRESULT hr = S_OK;
            T* made = new (std::nothrow) T(outer, &hr);
            if (!made) {
                return E_OUTOFMEMORY;
            }
            // A new object of the base classes starts with a count of 0, so one reference is taken
            // before the query. Unaggregated, the count goes 1, then 2 through a successful query,
            // then 1 after the release below. With a failed query it goes 1, then 0, and the
            // object deletes itself.
            made->NonDelegatingAddRef();
            hr = SUCCEEDED(hr) ? made->NonDelegatingQueryInterface(iid, object) : hr;
            made->NonDelegatingRelease();  // the caller's reference keeps it
            return hr;
        }
        HRESULT LockServer(BOOL) override { return S_OK; }
    };
    DWORD cookie_ = 0;
};

// An ACM wrapper that hands 16-bit sound on as 8-bit, which the audio effect does not take. It never streams:
// the branch takes it out again.
class EightBitConverter final : public CTransformFilter {
  public:
    EightBitConverter(LPUNKNOWN outer, HRESULT*)
        : CTransformFilter(L"ACM Wrapper", outer, CLSID_ACMWrapper) {}

    // The null check on `wave` has to come first, since the bit depth is read through it. Sound of
    // 8 or 24 bits is refused, so the halving done by `EightBit` starts from 16 bits.
    HRESULT CheckInputType(const CMediaType* in) override {
        const WAVEFORMATEX* wave = dshow::WaveFormat(*in);
        return wave && in->subtype == MEDIASUBTYPE_PCM && wave->wBitsPerSample == 16
                   ? S_OK
                   : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // The proposed output is compared with the whole type built from the current input, so a
    // different rate or channel count fails as well as a different depth. The first argument is
    // not needed, because the input pin already holds its type.
    HRESULT CheckTransform(const CMediaType*, const CMediaType* out) override {
        return *out == EightBit() ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // Offers one output type, at position 0. Any later position ends the enumeration, and a
    // negative one is an error. An unconnected input is refused before `EightBit` runs, because
    // that function edits a copy of the input's format block and needs one to be there.
    HRESULT GetMediaType(int position, CMediaType* mt) override {
        if (position < 0 || !InputPin()->IsConnected()) {
            return E_UNEXPECTED;
        }
        if (position > 0) {
            return VFW_S_NO_MORE_ITEMS;
        }
        *mt = EightBit();
        return S_OK;
    }
    // Nothing downstream takes its output, so it never gets buffers.
    HRESULT DecideBufferSize(IMemAllocator*, ALLOCATOR_PROPERTIES*) override { return E_UNEXPECTED; }

  protected:
    // The null checks let repeated calls keep the pins already made. Both constructors get the
    // same `hr`, which starts as S_OK, so a failure reported by a pin comes back to the caller,
    // while a failed allocation answers E_OUTOFMEMORY.
    HRESULT CreatePins() override {
        HRESULT hr = S_OK;
        if (!m_pInput) {
            m_pInput = new (std::nothrow) CTransformInputPin(L"8-bit input", this, &hr, L"Input");
        }
        if (!m_pOutput) {
            m_pOutput = new (std::nothrow) CTransformOutputPin(L"8-bit output", this, &hr, L"Output");
        }
        return m_pInput && m_pOutput ? hr : E_OUTOFMEMORY;
    }

  private:
    // Starts from a copy of the input's type and rewrites the fields that depend on the depth;
    // they have to agree with each other for the format to be valid. One byte per channel makes
    // the block as large as the channel count: 48,000 Hz mono goes from a block of 2 bytes and
    // 96,000 bytes/s to 1 byte and 48,000 bytes/s.
    CMediaType EightBit() {
        CMediaType type = InputPin()->CurrentMediaType();
        auto* wave = reinterpret_cast<WAVEFORMATEX*>(type.Format());
        wave->wBitsPerSample = 8;
        wave->nBlockAlign = wave->nChannels;
        wave->nAvgBytesPerSec = wave->nSamplesPerSec * wave->nChannels;
        type.SetSampleSize(wave->nBlockAlign);
        return type;
    }
};

// An audio effect that takes no sound at all.
class DeafEffect final : public CUnknown, public IMediaObject {
  public:
    DeafEffect(LPUNKNOWN outer, HRESULT*) : CUnknown(L"Deaf effect", outer) {}

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        // IMediaObject is the one interface added here; other requests go to the base class.
        // GetInterface takes the reference that the caller will own.
        return iid == IID_IMediaObject ? GetInterface(static_cast<IMediaObject*>(this), object)
                                       : CUnknown::NonDelegatingQueryInterface(iid, object);
    }
    // One stream each way, so a caller gets past the stream count and on to the types.
    HRESULT GetStreamCount(DWORD* inputs, DWORD* outputs) override {
        *inputs = *outputs = 1;
        return S_OK;
    }
    // The comma expression clears the flags first and then returns S_OK; the effect announces no
    // special demands on its buffers.
    HRESULT GetInputStreamInfo(DWORD, DWORD* flags) override { return *flags = 0, S_OK; }
    HRESULT GetOutputStreamInfo(DWORD, DWORD* flags) override { return *flags = 0, S_OK; }
    // The list of preferred types ends at index 0, so a caller that asks finds nothing to propose.
    HRESULT GetInputType(DWORD, DWORD, DMO_MEDIA_TYPE*) override { return DMO_E_NO_MORE_ITEMS; }
    HRESULT GetOutputType(DWORD, DWORD, DMO_MEDIA_TYPE*) override { return DMO_E_NO_MORE_ITEMS; }
    // Refuses whatever type the caller brings itself, which closes the other way to an agreement.
    // Calls made just to test a type get the same answer, as the flags are not looked at.
    HRESULT SetInputType(DWORD, const DMO_MEDIA_TYPE*, DWORD) override { return VFW_E_TYPE_NOT_ACCEPTED; }
    HRESULT SetOutputType(DWORD, const DMO_MEDIA_TYPE*, DWORD) override { return VFW_E_TYPE_NOT_ACCEPTED; }
    HRESULT GetInputCurrentType(DWORD, DMO_MEDIA_TYPE*) override { return E_UNEXPECTED; }
    HRESULT GetOutputCurrentType(DWORD, DMO_MEDIA_TYPE*) override { return E_UNEXPECTED; }
    HRESULT GetInputSizeInfo(DWORD, DWORD*, DWORD*, DWORD*) override { return E_UNEXPECTED; }
    HRESULT GetOutputSizeInfo(DWORD, DWORD*, DWORD*) override { return E_UNEXPECTED; }
    HRESULT GetInputMaxLatency(DWORD, REFERENCE_TIME*) override { return E_NOTIMPL; }
    HRESULT SetInputMaxLatency(DWORD, REFERENCE_TIME) override { return E_NOTIMPL; }
    HRESULT Flush() override { return S_OK; }
    HRESULT Discontinuity(DWORD) override { return S_OK; }
    HRESULT AllocateStreamingResources() override { return S_OK; }
    HRESULT FreeStreamingResources() override { return S_OK; }
    HRESULT GetInputStatus(DWORD, DWORD* flags) override { return *flags = 0, S_OK; }
    // No type can be set, so no sound can be due here; an error makes an unexpected call visible.
    HRESULT ProcessInput(DWORD, IMediaBuffer*, DWORD, REFERENCE_TIME, REFERENCE_TIME) override {
        return E_UNEXPECTED;
    }
    HRESULT ProcessOutput(DWORD, DWORD, DMO_OUTPUT_DATA_BUFFER*, DWORD*) override { return E_UNEXPECTED; }
    HRESULT Lock(LONG) override { return S_OK; }
};

// Member order matters: `env` is declared first, so it is built before the rest and destroyed
// last, and `config` outlives `graph`, which is built on the two parts inside it. Tests talk to
// the graph mostly through those parts: they write its inputs there before AddBranch and read its
// results there afterwards.
class PlaybackOnFiles : public ::testing::Test {
  protected:
    explicit PlaybackOnFiles(
        win32::testing::System::ClockKind clock = win32::testing::System::ClockKind::Real)
        : env(clock) {
        // The classes are registered and installed before the graph object exists, and inside the
        // environment that `env` has already set up. Failures are reported with EXPECT, since this
        // is a constructor.
        outside::RegisterOutsideMediaClasses();
        EXPECT_EQ(outside::InstallOutsideMedia(), S_OK);
        RegisterFilterStandIns();
        EXPECT_EQ(InstallFilterStandIns(), S_OK);
        graph = std::make_unique<CFileSourceGraph>(a(), b());
    }
    // The graph goes first, by name, while the configuration and the environment it was built on
    // still stand.
    ~PlaybackOnFiles() override { graph.reset(); }

    AdapterPartA* a() { return config.GetPartA(); }
    AdapterPartB* b() { return config.GetPartB(); }
    // AddBranch takes just a channel, so the file reaches it through part B. Call this before
    // AddBranch; the name stays for later calls until another replaces it.
    void Source(const std::string& name) { std::wcscpy(b()->wideSourceFile, folder.Windows(name).c_str()); }
    std::vector<std::string> Now() { return Connections(graph->FilterGraph()); }
    // Checks part B as well as the graph object, because other classes reach the playback graph
    // through the pointers kept there; one left behind would point into a graph that is gone.
    // Index 2 is the playback graph's slot. EXPECT is used throughout so that one failed call
    // lists all leftovers.
    void ExpectNothingLeft() {
        EXPECT_EQ(graph->FilterGraph(), nullptr);
        EXPECT_EQ(b()->graphControl[2], nullptr);
        EXPECT_EQ(b()->graphSeeking[2], nullptr);
        EXPECT_EQ(b()->audioProcessor, nullptr);
        EXPECT_EQ(b()->fileReaderControl, nullptr);
        // Channels run from 0 to 3, and all four are checked, so a flag set on the wrong channel
        // shows up too.
        for (int channel = 0; channel < 4; ++channel) {
            EXPECT_EQ(b()->builtFileSource[channel].Load(), 0) << channel;
        }
    }

    dshow::testing::Environment env;
    dshow_test::TempFolder folder;
    CAdapterConfig config;
    std::unique_ptr<CFileSourceGraph> graph;
};

// Every file kind on its channel and with its stream flags: the graph built, pictures and sound reaching
// the renderers when it runs to its end, and 1209 equal to ffprobe's duration within a frame (40 ms).
TEST_F(PlaybackOnFiles, EachFileKindBuildsItsGraphAndPlaysToTheEnd) {
    // An empty `encode` means that the file of an earlier row is used again, so such a row has to
    // come after the one that makes it. `lines` is the complete list of connections, not a
    // selection.
    struct Case {
        const char* name;
        const char* encode;
        int channel;
        bool videoOn;
        bool audioOn;
        std::vector<std::string> lines;
    };
    // The part of the MPEG graphs from the video decoder on, the same whichever splitter feeds it.
    const std::vector<std::string> mpegVideo = {
        "MainConcept MPEG Video Decoder.Video Out -> Quenlor Video Data Transformer.XForm In",
        "Quenlor Video Data Transformer.XForm Out -> Video Mixing Renderer 9.VMR Input0"};
    // The joined list is sorted because the comparison with the graph's connections depends on
    // order. The order is by bytes, capitals before small letters, so "MPEG-I Stream" comes before
    // "MainConcept"; rows written out in full have to keep to it by hand.
    auto with = [](std::vector<std::string> lines, const std::vector<std::string>& more) {
        lines.insert(lines.end(), more.begin(), more.end());
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    // The sound path with the wrapper and the effect in it, shared by the MP2 and LPCM rows. The
    // AC3 row leaves it out, since there the decoder's output goes straight to the renderer.
    const std::vector<std::string> processedAudio = {
        "ACM Wrapper.Output -> Quenlor Audio Processor.in0",
        "MainConcept MPEG Audio Decoder.Audio Out -> ACM Wrapper.Input",
        "Quenlor Audio Processor.out0 -> Default DirectSound.Audio Input pin (rendered)"};
    const Case cases[] = {
        {"mp2.mpg", "-c:v mpeg2video -c:a mp2 -f vob", 3, true, true,
         with(with(mpegVideo, processedAudio),
              {"Async File Reader.Output -> MainConcept MPEG Splitter.Input",
               "MainConcept MPEG Splitter.Audio -> MainConcept MPEG Audio Decoder.Audio In",
               "MainConcept MPEG Splitter.Video -> MainConcept MPEG Video Decoder.Video In"})},
        {"mp2.mpg", "", 3, false, true,
         with(processedAudio,
              {"Async File Reader.Output -> MainConcept MPEG Splitter.Input",
               "MainConcept MPEG Splitter.Audio -> MainConcept MPEG Audio Decoder.Audio In"})},
        {"mp2.mpg", "", 3, true, false,
         with(mpegVideo, {"Async File Reader.Output -> MainConcept MPEG Splitter.Input",
                          "MainConcept MPEG Splitter.Video -> MainConcept MPEG Video Decoder.Video In"})},
        {"ac3.mpg", "-c:v mpeg2video -c:a ac3 -f vob", 3, true, true,
         with(mpegVideo, {"Async File Reader.Output -> MainConcept MPEG Splitter.Input",
                          "MainConcept MPEG Splitter.AC3 -> ffDShow Audio Decoder.In",
                          "MainConcept MPEG Splitter.Video -> MainConcept MPEG Video Decoder.Video In",
                          "ffDShow Audio Decoder.Out -> Default DirectSound.Audio Input pin (rendered)"})},
        {"lpcm.mpg", "-c:v mpeg2video -c:a pcm_dvd -f dvd", 3, true, true,
         with(with(mpegVideo, processedAudio),
              {"Async File Reader.Output -> MainConcept MPEG Splitter.Input",
               "MainConcept MPEG Splitter.LPCM -> MainConcept MPEG Audio Decoder.Audio In",
               "MainConcept MPEG Splitter.Video -> MainConcept MPEG Video Decoder.Video In"})},
        {"system.mpg", "-c:v mpeg1video -c:a mp2 -f mpeg", 3, true, true,
         with(with(mpegVideo, processedAudio),
              {"Async File Reader.Output -> MS MPEG1 Splitter.Input",
               "MS MPEG1 Splitter.Audio -> MainConcept MPEG Audio Decoder.Audio In",
               "MS MPEG1 Splitter.Video -> MainConcept MPEG Video Decoder.Video In"})},
        {"pcm.avi",
         "-c:v rawvideo -pix_fmt yuyv422 -c:a pcm_s16le",
         2,
         true,
         true,
         {"ACM Wrapper (Preview).Output -> Default DirectSound.Audio Input pin (rendered)",
          "AVI Decompressor.XForm Out -> Video Mixing Renderer 9.VMR Input0",
          "AVI Splitter.Stream 00 -> AVI Decompressor.XForm In",
          "AVI Splitter.Stream 01 -> ACM Wrapper (Preview).Input",
          "Async File Reader.Output -> AVI Splitter.input pin"}},
        {"pcm.avi",
         "",
         2,
         false,
         true,
         {"ACM Wrapper (Preview).Output -> Default DirectSound.Audio Input pin (rendered)",
          "AVI Splitter.Stream 01 -> ACM Wrapper (Preview).Input",
          "Async File Reader.Output -> AVI Splitter.input pin"}},
        // The MP3 sound is not PCM: the video plays alone.
        {"mp3.avi",
         "-c:v rawvideo -pix_fmt yuyv422 -c:a libmp3lame",
         2,
         true,
         true,
         {"AVI Decompressor.XForm Out -> Video Mixing Renderer 9.VMR Input0",
          "AVI Splitter.Stream 00 -> AVI Decompressor.XForm In",
          "Async File Reader.Output -> AVI Splitter.input pin"}},
        {"wm.wmv",
         "-c:v wmv2 -c:a wmav2 -f asf",
         1,
         true,
         true,
         {"ACM Wrapper (Preview).Output -> Default DirectSound.Audio Input pin (rendered)",
          "WM ASF Reader.Raw Audio 0 -> WM Audio Decoder (DMO).in0",
          "WM ASF Reader.Raw Video 0 -> WM Video Decoder (DMO).in0",
          "WM Audio Decoder (DMO).out0 -> ACM Wrapper (Preview).Input",
          "WM Video Decoder (DMO).out0 -> Video Mixing Renderer 9.VMR Input0"}},
        // The first video stream is one no decoder takes: the second connects.
        {"second.wmv",
         "-map 0:v -map 0:v -map 1:a -c:v:0 mjpeg -c:v:1 wmv1 -c:a wmav2 -f asf",
         1,
         true,
         false,
         {"WM ASF Reader.Raw Video 1 -> WM Video Decoder (DMO).in0",
          "WM Video Decoder (DMO).out0 -> Video Mixing Renderer 9.VMR Input0"}},
        // Channel 0: the graph's own rendering, under the system's names.
        {"render.mpg",
         "-c:v mpeg1video -c:a mp2 -f mpeg",
         0,
         true,
         true,
         {"MPEG-I Stream Splitter.Audio -> MainConcept MPEG Audio Decoder.Audio In",
          "MPEG-I Stream Splitter.Video -> MainConcept MPEG Video Decoder.Video In",
          "MainConcept MPEG Audio Decoder.Audio Out -> DirectSound Audio Renderer.Audio Input pin (rendered)",
          "MainConcept MPEG Video Decoder.Video Out -> Video Mixing Renderer Filter.VMR Input0",
          "render.mpg.Output -> MPEG-I Stream Splitter.Input"}},
    };
    // One graph object serves all rows, so each row also shows that the removal before it left the
    // object fit to build again, on the same channel or another.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " video " + (c.videoOn ? "on" : "off") + " audio " +
                     (c.audioOn ? "on" : "off"));
        if (*c.encode) {
            MakeFile(folder.Host(c.name), c.encode);
        }
        Source(c.name);
        // Both flags are written for each row, as the values of the row before would otherwise
        // stay in the configuration. They have to be in place before AddBranch.
        a()->videoStreamOn = c.videoOn ? 1 : 0;
        a()->audioStreamOn = c.audioOn ? 1 : 0;
        ASSERT_EQ(graph->AddBranch(c.channel), S_OK);
        EXPECT_EQ(b()->builtFileSource[c.channel].Load(), 1);
        // The connections are read after this second call, so the comparison below also proves
        // that the repeat added no filters.
        EXPECT_EQ(graph->AddBranch(c.channel), S_OK) << "built already";
        EXPECT_EQ(Now(), c.lines);
        // Taken from the expected connections instead of `videoOn`, by looking for a line that
        // ends in the renderer. On channel 0 the renderer has another name, so none of the three
        // lines matches and `video` is false there although a picture plays.
        const bool video =
            Has(c.lines, "Quenlor Video Data Transformer.XForm Out -> Video Mixing Renderer 9.VMR Input0") ||
            Has(c.lines, "AVI Decompressor.XForm Out -> Video Mixing Renderer 9.VMR Input0") ||
            Has(c.lines, "WM Video Decoder (DMO).out0 -> Video Mixing Renderer 9.VMR Input0");
        if (c.channel != 0) {
            EXPECT_EQ(b()->streamFormat.videoPresent, video ? 1 : 0);
            // Held against the renderer and not against `audioOn`: the MP3 row asks for sound and
            // gets none.
            EXPECT_EQ(b()->streamFormat.audioPresent, b()->audioRenderer ? 1 : 0);
        }

        // Works on the same two parts as the graph object, which is how it finds the graph just
        // built.
        CSettingsCtl settings(a(), b());
        std::int64_t ms = -1;
        ASSERT_EQ(settings.GetDuration(&ms), S_OK);
        // ffprobe answers in seconds as text, so "1.000000" becomes 1000 ms. The tolerance of 40
        // is one picture at 25 frames/s, 1000 / 25.
        const double probed = std::stod(Probe(folder.Host(c.name), "format", "duration")) * 1000;
        EXPECT_NEAR(static_cast<double>(ms), probed, 40);

        ASSERT_TRUE(RunToEnd(graph->FilterGraph()));
        if (video && c.channel != 0) {
            com::ComPtr<IBasicVideo> picture;
            ASSERT_EQ(b()->videoRenderer->QueryInterface(IID_IBasicVideo, picture.ReceiveVoid()), S_OK);
            // With no buffer given, GetCurrentImage answers the size the image needs, which is
            // enough to learn that there is one. This is asked before the branch is removed, while
            // the graph is still running at its end.
            LONG size = 0;
            EXPECT_EQ(picture->GetCurrentImage(&size, nullptr), S_OK) << "a picture was rendered";
        }
        if (b()->audioRenderer && c.channel != 0) {
            com::ComPtr<IRenderedAudio> sound;
            ASSERT_EQ(b()->audioRenderer->QueryInterface(IID_IRenderedAudio, sound.ReceiveVoid()), S_OK);
            EXPECT_GT(sound->BytesRendered(), 0);
        }
        ASSERT_EQ(graph->RemoveBranch(), S_OK) << "stops the graph first";
        ExpectNothingLeft();
    }
}

// 1207 and 1305 on the built graph land where the settings' tables put them (with 1208 reading the same
// place), and the sound rendered from there to the end is what is left of the file after that place.
TEST_F(PlaybackOnFiles, PositionsAndSeeksLandWhereTheTablesSay) {
    MakeFile(folder.Host("mp2.mpg"), "-c:v mpeg2video -c:a mp2 -f vob");
    Source("mp2.mpg");
    // Sound alone, because the number of bytes rendered is the measure of where playback began.
    a()->videoStreamOn = 0;
    ASSERT_EQ(graph->AddBranch(kPlayChannelMpeg), S_OK);
    b()->branches[6].enabled = 1;  // type 128 enabled, as 406 records it
    CSettingsCtl settings(a(), b());
    std::int64_t duration = 0;
    ASSERT_EQ(settings.GetDuration(&duration), S_OK);
    com::ComPtr<IRenderedAudio> sound;
    ASSERT_EQ(b()->audioRenderer->QueryInterface(IID_IRenderedAudio, sound.ReceiveVoid()), S_OK);
    ASSERT_TRUE(RunToEnd(graph->FilterGraph()));
    // The sound of one complete playback, the reference for all cases below. It is read before the
    // graph is stopped, while the renderer still holds its count.
    const LONGLONG whole = sound->BytesRendered();
    ASSERT_GT(whole, 0);
    ASSERT_EQ(b()->graphControl[2]->Stop(), S_OK);

    // Positions are in milliseconds. `amount` is a target for 1207, a distance for types 2 and 3,
    // and a share in hundredths of a percent for type 4, so 2500 is a quarter of the file.
    struct Case {
        const char* what;
        std::int64_t from;  // 1207 first
        int type;           // -1: 1207 with `amount`
        std::int64_t amount;
        std::int64_t expected;
    };
    // The furthest place a position or seek may land is half a second before the end. With a
    // duration of 1000 ms that is 500, so 200 forward by 5000 gives 5200 and is held to 500, while
    // 200 forward by 150 gives 350 and stays.
    const std::int64_t last = duration - 500;
    const Case cases[] = {
        {"1207 inside", 0, -1, 300, 300},
        {"1207 past the end", 0, -1, 90'000, last},
        {"1207 negative", 300, -1, -5, 0},
        {"start", 300, 0, 0, 0},
        {"end", 0, 1, 0, last},
        {"back", 400, 2, 150, 250},
        {"back past the start", 100, 2, 150, 0},
        {"forward", 200, 3, 150, 350},
        {"forward past the end", 200, 3, 5000, last},
        {"quarter", 0, 4, 2500, duration / 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Relative seeks need a known place to start from, and the file was played to its end just
        // before. For the rows "start" and "1207 negative" the start is 300, so a call that did
        // nothing would not pass for one that went to 0.
        ASSERT_EQ(settings.SetPosition(c.from), S_OK);
        if (c.type < 0) {
            ASSERT_EQ(settings.SetPosition(c.amount), S_OK);
        } else {
            const NuvraSeekRequest request{c.type, 0, c.amount};
            ASSERT_EQ(settings.Seek(&request), S_OK);
        }
        std::int64_t position = -1;
        ASSERT_EQ(settings.GetPosition(&position), S_OK);
        // The graph is stopped here, so the position stands still and can be compared exactly.
        EXPECT_EQ(position, c.expected);
        ASSERT_TRUE(RunToEnd(graph->FilterGraph()));
        // The share of the file after the landing place, in bytes. With 1000 ms and a landing at
        // 250, three quarters of `whole` should be heard. The tolerance of 5% is then 50 ms, about
        // two sound frames of 24 ms.
        const double left = static_cast<double>(whole) * static_cast<double>(duration - c.expected) /
                            static_cast<double>(duration);
        EXPECT_NEAR(static_cast<double>(sound->BytesRendered()), left, static_cast<double>(whole) * 0.05);
        // Stopping ends the renderer's count, so the next case measures its own playback, and the
        // next position is set on a stopped graph.
        ASSERT_EQ(b()->graphControl[2]->Stop(), S_OK);
    }
    // The types in the table end at 4, so 5 is the first one outside it.
    const NuvraSeekRequest unknown{5, 0, 0};
    EXPECT_EQ(settings.Seek(&unknown), E_INVALIDARG);
}

// On the virtual clock with renderers that wait for their samples' times: 1203 sets the rate 1204 reads
// back, and the file then plays at that rate: the position (1208) moves by the rate times the clock's time,
// the sound rendered keeps up with the position, the duration (1209) stays ffprobe's, and the end comes after
// the duration divided by the rate. A rate of 0 or below is refused and the rate stays.
class PlaybackOnTheVirtualClock : public PlaybackOnFiles {
  protected:
    // The base constructor has already put the virtual clock in place. The timing setting belongs
    // to the runtime and not to this fixture, so it outlasts the test unless it is put back; it is
    // changed here before a branch is built.
    PlaybackOnTheVirtualClock() : PlaybackOnFiles(win32::testing::System::ClockKind::Virtual) {
        dshow::SetRuntimeRenderTiming(false);
    }
    // Puts the setting back for the tests that follow. This body runs before the base destructor,
    // so the graph and the environment still exist at this point.
    ~PlaybackOnTheVirtualClock() override { dshow::SetRuntimeRenderTiming(true); }
    // The clock's time in whole milliseconds, fractions dropped. It is good for differences; its
    // starting point has no meaning here.
    static std::int64_t ClockMs() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(base::SystemClock().Now()).count();
    }
};

TEST_F(PlaybackOnTheVirtualClock, TheRateOf1203IsTheRateTheFilePlaysAt) {
    MakeFile(folder.Host("mp2.mpg"), "-c:v mpeg2video -c:a mp2 -f vob");
    Source("mp2.mpg");
    // Sound alone: the splitter stand-in hands every stream on from one thread, so a picture renderer
    // waiting for its time would hold the sound back.
    a()->videoStreamOn = 0;
    ASSERT_EQ(graph->AddBranch(kPlayChannelMpeg), S_OK);
    CSettingsCtl settings(a(), b());
    double rate = 0;
    ASSERT_EQ(settings.GetRate(&rate), S_OK);
    EXPECT_EQ(rate, 1.0);
    std::int64_t duration = -1;
    ASSERT_EQ(settings.GetDuration(&duration), S_OK);
    const double probed = std::stod(Probe(folder.Host("mp2.mpg"), "format", "duration")) * 1000;
    com::ComPtr<IRenderedAudio> sound;
    ASSERT_EQ(b()->audioRenderer->QueryInterface(IID_IRenderedAudio, sound.ReceiveVoid()), S_OK);
    // Borrowed from part B, without a reference of its own. It stays valid because the branch is
    // built once and not removed within this test.
    IMediaControl* control = b()->graphControl[2];
    // Each look moves the virtual clock on by 10 ms. Renderers waiting for their samples' times
    // would wait without end if nothing moved it.
    auto pass = [] { base::RunFor(std::chrono::milliseconds(10)); };

    // The whole file's sound, for the bytes a millisecond of it takes.
    ASSERT_TRUE(RunToEnd(graph->FilterGraph(), pass));
    // Turns byte counts into milliseconds of the file. 48,000 Hz mono sound of 16 bits, for
    // instance, would give 96 bytes for each.
    const double bytesPerMs = static_cast<double>(sound->BytesRendered()) / probed;
    ASSERT_GT(bytesPerMs, 0);
    ASSERT_EQ(control->Stop(), S_OK);

    // One rate above normal, one below, then back to 1.0, so normal speed is also reached by
    // setting it and not just as the starting value.
    for (double wanted : {2.0, 0.5, 1.0}) {
        SCOPED_TRACE(wanted);
        ASSERT_EQ(settings.SetRate(wanted), S_OK);
        ASSERT_EQ(settings.GetRate(&rate), S_OK);
        EXPECT_EQ(rate, wanted);
        // The run before ended at the end of the file, so without this the next one would have
        // nothing left to play.
        ASSERT_EQ(settings.SetPosition(0), S_OK);
        // Taken before Run, so that the time to the end below covers the whole playback, the two
        // measured stretches included.
        const std::int64_t started = ClockMs();
        ASSERT_EQ(control->Run(), S_OK);
        // A first stretch of 100 ms gets the graph going before the measurement starts. At rate 2
        // the position is then near 200, and near 600 after the next 200 ms.
        ASSERT_TRUE(base::RunFor(std::chrono::milliseconds(100)));
        std::int64_t from = -1;
        ASSERT_EQ(settings.GetPosition(&from), S_OK);
        const LONGLONG soundFrom = sound->BytesRendered();
        ASSERT_TRUE(base::RunFor(std::chrono::milliseconds(200)));
        std::int64_t to = -1;
        ASSERT_EQ(settings.GetPosition(&to), S_OK);
        // The window of 200 ms should move the position by 400, 100 and 200 ms for the three
        // rates. The tolerance of 1 leaves room for positions being whole milliseconds.
        EXPECT_NEAR(static_cast<double>(to - from), 200 * wanted, 1);
        // Sound comes in frames of 24 ms of the file.
        EXPECT_NEAR(static_cast<double>(sound->BytesRendered() - soundFrom) / bytesPerMs, 200 * wanted, 30);
        // The same check from the beginning of the file instead of over the window: after 300 ms
        // of clock at rate 0.5, both the position and the sound should stand near 150 ms.
        EXPECT_NEAR(static_cast<double>(sound->BytesRendered()) / bytesPerMs, static_cast<double>(to), 30);
        std::int64_t length = -1;
        ASSERT_EQ(settings.GetDuration(&length), S_OK);
        // The duration is time in the file, not time on the clock, so a rate of 2.0 must not halve
        // it.
        EXPECT_EQ(length, duration);
        EXPECT_NEAR(static_cast<double>(length), probed, 40);
        // The graph is already running and 300 ms into its playback, so this waits for the end
        // without starting it again.
        ASSERT_TRUE(AwaitEnd(graph->FilterGraph(), pass));
        // A file of 1000 ms should take 500, 2000 and 1000 ms of clock. The end is noticed at a
        // look, and looks are 10 ms apart, which is part of what the tolerance of 60 covers.
        EXPECT_NEAR(static_cast<double>(ClockMs() - started), probed / wanted, 60);
        ASSERT_EQ(control->Stop(), S_OK);
    }

    // The loop left the rate at 1.0, which is also the starting value. Setting 2.0 first tells a
    // rate that was kept from one that was reset by the refusal.
    ASSERT_EQ(settings.SetRate(2.0), S_OK);
    for (double refused : {0.0, -1.0}) {
        SCOPED_TRACE(refused);
        EXPECT_TRUE(FAILED(settings.SetRate(refused)));
        ASSERT_EQ(settings.GetRate(&rate), S_OK);
        EXPECT_EQ(rate, 2.0);
    }
}

// The play option reaches the audio effect as its 20-byte block when the branch is built and again by 1205
// while it plays; with the configuration's flag off the effect is left out and 1205 answers E_FAIL.
TEST_F(PlaybackOnFiles, PlayOptionsReachTheAudioEffect) {
    MakeFile(folder.Host("mp2.mpg"), "-c:v mpeg2video -c:a mp2 -f vob");
    Source("mp2.mpg");
    // Taking the log also empties it. It lives outside this fixture, so entries from earlier are
    // thrown away before counting starts.
    outside::TakeAudioOptionLog();
    CSettingsCtl settings(a(), b());
    // Written before the branch is built, because the build passes it on to the effect; it becomes
    // the first entry of the log.
    b()->playOption = 1;
    ASSERT_EQ(graph->AddBranch(kPlayChannelMpeg), S_OK);
    ASSERT_NE(b()->audioProcessor, nullptr);
    for (int option : {0, 1, 2}) {
        EXPECT_EQ(settings.SetPlayOption(option), S_OK);
    }
    const std::vector<QnAudioOption> log = outside::TakeAudioOptionLog();
    // One block from the build and three from the calls, in that order: 1, then 0, 1, 2. This is
    // an ASSERT because the loop below indexes `expected`, which has four entries.
    ASSERT_EQ(log.size(), 4u);
    const LONG expected[] = {1, 0, 1, 2};
    for (std::size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].size, 20u);
        EXPECT_EQ(log[i].option, expected[i]);
        // Combining the three words with OR gives 0 just when all of them are 0.
        EXPECT_EQ(log[i].reserved[0] | log[i].reserved[1] | log[i].reserved[2], 0u);
    }
    ASSERT_TRUE(RunToEnd(graph->FilterGraph()));
    ASSERT_EQ(graph->RemoveBranch(), S_OK);
    ExpectNothingLeft();

    // Changed between a removal and the next build, so the second graph is built without the
    // effect.
    a()->fileSourceAudioProcessor = 0;
    ASSERT_EQ(graph->AddBranch(kPlayChannelMpeg), S_OK);
    EXPECT_EQ(b()->audioProcessor, nullptr);
    // The decoder feeds the renderer directly, so the ACM wrapper is gone along with the effect.
    EXPECT_TRUE(Has(
        Now(), "MainConcept MPEG Audio Decoder.Audio Out -> Default DirectSound.Audio Input pin (rendered)"));
    EXPECT_EQ(settings.SetPlayOption(2), E_FAIL);
    // Covers the build and the refused call together: neither of them sent a block.
    EXPECT_TRUE(outside::TakeAudioOptionLog().empty());
}

// The audio effect sits behind the ACM wrapper; when the wrapper's sound does not suit it, the wrapper goes
// and the effect takes the decoder's sound straight, gets its option and plays. An effect that cannot be made
// or takes no sound at all, or a wrapper that cannot be made, fails the branch and leaves no graph.
TEST_F(PlaybackOnFiles, TheAudioEffectFallsBackToTheDecodersSound) {
    MakeFile(folder.Host("mp2.mpg"), "-c:v mpeg2video -c:a mp2 -f vob");
    Source("mp2.mpg");
    a()->videoStreamOn = 0;
    b()->playOption = 1;
    outside::TakeAudioOptionLog();
    {
        // The replacement wrapper is in force just while the branch is built, and the scope ends
        // before the cases below, which need the ordinary one or their own fault.
        ScopedClass<EightBitConverter> converter(CLSID_ACMWrapper);
        ASSERT_EQ(graph->AddBranch(kPlayChannelMpeg), S_OK);
    }
    EXPECT_EQ(Now(), (std::vector<std::string>{
                         "Async File Reader.Output -> MainConcept MPEG Splitter.Input",
                         "MainConcept MPEG Audio Decoder.Audio Out -> Quenlor Audio Processor.in0",
                         "MainConcept MPEG Splitter.Audio -> MainConcept MPEG Audio Decoder.Audio In",
                         "Quenlor Audio Processor.out0 -> Default DirectSound.Audio Input pin (rendered)"}));
    com::ComPtr<IBaseFilter> left;
    // A filter that was merely disconnected would not show in the list of connections, so the
    // graph is asked for it by name.
    EXPECT_EQ(graph->FilterGraph()->FindFilterByName(L"ACM Wrapper", left.Receive()), VFW_E_NOT_FOUND);
    EXPECT_NE(b()->audioProcessor, nullptr);
    const std::vector<QnAudioOption> log = outside::TakeAudioOptionLog();
    // One entry shows that the option was sent once in all, although the effect was tried in two
    // places.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].option, 1);
    ASSERT_TRUE(RunToEnd(graph->FilterGraph()));
    com::ComPtr<IRenderedAudio> sound;
    ASSERT_EQ(b()->audioRenderer->QueryInterface(IID_IRenderedAudio, sound.ReceiveVoid()), S_OK);
    EXPECT_GT(sound->BytesRendered(), 0);
    ASSERT_EQ(graph->RemoveBranch(), S_OK);
    ExpectNothingLeft();

    struct Case {
        const char* what;
        // Each fault is an object that is active while it lives. The holders have different types,
        // and a shared pointer to void keeps either one and still runs its proper destructor.
        // Returning it from a function delays the fault until its case runs.
        std::function<std::shared_ptr<void>()> fault;
        HRESULT expected;
    };
    const Case cases[] = {
        {"an effect that takes no sound",
         [] { return std::make_shared<ScopedClass<DeafEffect>>(CLSID_QnAudioProcessorDmo); },
         VFW_E_NO_ACCEPTABLE_TYPES},
        {"an effect that cannot be made",
         [] {
             return std::make_shared<com::testing::FailingFactory>(CLSID_QnAudioProcessorDmo,
                                                                   REGDB_E_CLASSNOTREG);
         },
         REGDB_E_CLASSNOTREG},
        {"a wrapper that cannot be made",
         [] { return std::make_shared<com::testing::FailingFactory>(CLSID_ACMWrapper, REGDB_E_CLASSNOTREG); },
         REGDB_E_CLASSNOTREG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Lives to the end of this round of the loop, so the class works normally again before the
        // next case sets its own fault.
        const std::shared_ptr<void> fault = c.fault();
        EXPECT_EQ(graph->AddBranch(kPlayChannelMpeg), c.expected);
        ExpectNothingLeft();
        // The play option is still 1, yet a failed build must not have sent it.
        EXPECT_TRUE(outside::TakeAudioOptionLog().empty());
    }
}

// The MPEG video decoder's deinterlacing word (byte offset 8 of its settings) is turned off.
TEST_F(PlaybackOnFiles, TheVideoDecodersDeinterlacingIsTurnedOff) {
    MakeFile(folder.Host("mp2.mpg"), "-c:v mpeg2video -c:a mp2 -f vob");
    Source("mp2.mpg");
    ASSERT_EQ(graph->AddBranch(kPlayChannelMpeg), S_OK);
    com::ComPtr<IBaseFilter> decoder;
    // The decoder is looked up by its name in the graph, and its settings are read back from the
    // filter itself, so the check does not rely on what the adapter recorded.
    ASSERT_EQ(graph->FilterGraph()->FindFilterByName(L"MainConcept MPEG Video Decoder", decoder.Receive()),
              S_OK);
    com::ComPtr<IMcVideoDecoderSettings> settings;
    ASSERT_EQ(decoder->QueryInterface(IID_IMcVideoDecoderSettings, settings.ReceiveVoid()), S_OK);
    McVideoDecoderSettings block{};
    ASSERT_EQ(settings->GetSettings(&block), S_OK);
    EXPECT_EQ(block.deinterlace, 0u);
}

// Each refusal answers its error and leaves no graph and no branch behind.
TEST_F(PlaybackOnFiles, RefusalsLeaveNoGraph) {
    MakeFile(folder.Host("mp2.mpg"), "-c:v mpeg2video -c:a mp2 -f vob");
    ASSERT_EQ(RunTool("ffmpeg -v error -f lavfi -i sine=frequency=440:sample_rate=48000 -t 1 '" +
                      folder.Host("tone.wav").string() + "'")
                  .exitCode,
              0);
    dshow_test::WriteBytes(folder.Host("notes.txt"),
                           {'n', 'o', 't', ' ', 'a', ' ', 'f', 'i', 'l', 'm', '\n'});

    Source("tone.wav");
    // An exact code is expected where the adapter refuses by its own rules. Where the check is
    // just FAILED, the code itself is left open.
    EXPECT_EQ(graph->AddBranch(kPlayChannelMpeg), E_FAIL) << "not an MPEG stream";
    ExpectNothingLeft();
    EXPECT_TRUE(FAILED(graph->AddBranch(kPlayChannelAvi))) << "the AVI splitter refuses it";
    ExpectNothingLeft();
    Source("notes.txt");
    EXPECT_TRUE(FAILED(graph->AddBranch(kPlayChannelRenderFile)));
    ExpectNothingLeft();
    EXPECT_TRUE(FAILED(graph->AddBranch(kPlayChannelWindowsMedia)));
    ExpectNothingLeft();
    Source("missing.mpg");
    EXPECT_TRUE(FAILED(graph->AddBranch(kPlayChannelMpeg)));
    ExpectNothingLeft();

    Source("mp2.mpg");
    // The file itself is fine, so the refusal comes from the time-shift words alone: they ask for
    // a recording in progress, and this fixture has none. They are cleared again below so that the
    // later refusals have their own causes.
    b()->timeShift[0] = b()->timeShift[1] = 1;
    EXPECT_EQ(graph->AddBranch(kPlayChannelMpeg), E_FAIL) << "time shift follows a writer";
    ExpectNothingLeft();
    b()->timeShift[0] = b()->timeShift[1] = 0;
    {
        // The error of the class that cannot be made has to come back unchanged. The block ends
        // the fault before the checks that follow.
        com::testing::FailingFactory absent(CLSID_McMpegAudioDecoder, REGDB_E_CLASSNOTREG);
        EXPECT_EQ(graph->AddBranch(kPlayChannelMpeg), REGDB_E_CLASSNOTREG);
        ExpectNothingLeft();
    }
    // From here on each check spoils one setting and then restores it, so that a refusal cannot be
    // due to the one before.
    a()->videoStreamOn = a()->audioStreamOn = 0;
    EXPECT_EQ(graph->AddBranch(kPlayChannelMpeg), E_FAIL) << "both streams off";
    a()->videoStreamOn = a()->audioStreamOn = 1;
    a()->availableFileSource[kPlayChannelMpeg] = 0;
    EXPECT_EQ(graph->AddBranch(kPlayChannelMpeg), E_FAIL) << "unavailable";
    a()->availableFileSource[kPlayChannelMpeg] = 1;
    // Channels 4 and -1 lie just outside the range of 0 to 3; they have to be refused before they
    // are used as an index.
    EXPECT_EQ(graph->AddBranch(4), E_FAIL);
    EXPECT_EQ(graph->AddBranch(-1), E_FAIL);
    ExpectNothingLeft();

    // The same object builds normally after all those refusals. Asking for another channel is then
    // an error, unlike asking again for the one already built, which answers S_OK, and the built
    // graph has to come through untouched.
    ASSERT_EQ(graph->AddBranch(kPlayChannelMpeg), S_OK);
    const std::vector<std::string> built = Now();
    EXPECT_EQ(graph->AddBranch(kPlayChannelRenderFile), E_FAIL) << "one file at a time";
    EXPECT_EQ(Now(), built);
    EXPECT_EQ(b()->builtFileSource[kPlayChannelMpeg].Load(), 1);
    ASSERT_EQ(graph->RemoveBranch(), S_OK);
    ExpectNothingLeft();
    // Removing with nothing built counts as success, so callers need not ask first.
    EXPECT_EQ(graph->RemoveBranch(), S_OK) << "nothing built";
}

// Through the adapter's commands on the card: the file of 1201, the branch of 406 with its state word, its
// rate, duration and status while the graphs run by 410, and its removal.
class PlaybackThroughCommands : public AdapterFixture {
  protected:
    void SetUp() override {
        // The outside classes are put in place before the adapter is started and opened.
        outside::RegisterOutsideMediaClasses();
        ASSERT_EQ(outside::InstallOutsideMedia(), S_OK);
        Start({Board::DualCx2584x});
        ASSERT_EQ(Open(0), S_OK);
    }
    // Commands take the addresses of their arguments, so `channel` is a copy made for this call.
    // The word starts at -1, which is none of the expected combinations of state flags.
    std::int32_t BranchState(int channel) {
        int type = NUVRA_GRAPH_FILESRC;
        std::int32_t word = -1;
        EXPECT_EQ(Send(0, NUVRA_CMD_GET_BRANCH_STATE, &type, &channel, &word), S_OK);
        return word;
    }
    FakeIicRegistration iic{fakeBus};
    dshow_test::TempFolder folder;
};

TEST_F(PlaybackThroughCommands, AFileBranchByCommand) {
    MakeFile(folder.Host("mp2.mpg"), "-c:v mpeg2video -c:a mp2 -f vob");
    // Chosen before the branch is built.
    int nullRenderer = 0;
    ASSERT_EQ(Send(0, NUVRA_CMD_SET_VIDEO_RENDERER, &nullRenderer), S_OK);
    const std::wstring wide = folder.Windows("mp2.mpg");
    // The command takes a narrow string, so the path is copied character by character. The
    // zero-filled array supplies the terminator after the last one.
    char file[260] = {};
    std::copy(wide.begin(), wide.end(), file);  // the path is plain ASCII
    ASSERT_EQ(Send(0, NUVRA_CMD_SET_SOURCE_FILE, file), S_OK);
    std::int64_t duration = -1;
    EXPECT_EQ(Send(0, NUVRA_CMD_GET_DURATION, &duration), E_FAIL) << "no graph yet";
    double rate = 2.0;
    EXPECT_EQ(Send(0, NUVRA_CMD_SET_RATE, &rate), E_FAIL) << "no graph yet";

    int type = NUVRA_GRAPH_FILESRC;
    int channel = kPlayChannelMpeg;
    // The third argument of this command is 0 to add a branch and 1 to remove it.
    int add = 0;
    int remove = 1;
    ASSERT_EQ(Send(0, NUVRA_CMD_SET_BRANCH, &type, &channel, &add), S_OK);
    EXPECT_EQ(BranchState(channel), NUVRA_STATE_ENABLED | NUVRA_STATE_BUILT);
    ASSERT_EQ(Send(0, NUVRA_CMD_SET_RATE, &rate), S_OK);
    // Cleared so that the 2.0 expected below has to come from the command and not from the value
    // sent before.
    rate = 0;
    ASSERT_EQ(Send(0, NUVRA_CMD_GET_RATE, &rate), S_OK);
    EXPECT_EQ(rate, 2.0);
    ASSERT_EQ(Send(0, NUVRA_CMD_GET_DURATION, &duration), S_OK);
    EXPECT_NEAR(static_cast<double>(duration),
                std::stod(Probe(folder.Host("mp2.mpg"), "format", "duration")) * 1000, 40);
    int run = NUVRA_GS_RUN;
    // Acts on the graphs together, not on this branch alone; the running flag then joins the two
    // that were already set.
    ASSERT_EQ(Send(0, NUVRA_CMD_SET_ALL_STATE, &run), S_OK);
    EXPECT_EQ(BranchState(channel), NUVRA_STATE_ENABLED | NUVRA_STATE_BUILT | NUVRA_STATE_RUNNING);
    NuvraRecordStatus status{};
    ASSERT_EQ(Send(0, NUVRA_CMD_GET_RECORD_STATUS, &status), S_OK);
    EXPECT_EQ(status.playing, 1);
    // Compared exactly with the answer of 1209, as both describe the same file in the same unit.
    EXPECT_EQ(status.playDuration, duration);
    int stop = NUVRA_GS_STOP;
    ASSERT_EQ(Send(0, NUVRA_CMD_SET_ALL_STATE, &stop), S_OK);

    ASSERT_EQ(Send(0, NUVRA_CMD_SET_BRANCH, &type, &channel, &remove), S_OK);
    // Removal changes built to not built, while the enabled flag stays as it was.
    EXPECT_EQ(BranchState(channel), NUVRA_STATE_ENABLED | NUVRA_STATE_NOTBUILT);
    EXPECT_EQ(Send(0, NUVRA_CMD_GET_DURATION, &duration), E_FAIL) << "the graph went with the branch";
}

// Time-shift playback of the adapter's own recording on the streaming card: channel 3 reads the file the
// record branch still writes through the own reader, which follows the recording's writer, and the own
// splitter; 1209 is then the recorded time.
class TimeShiftPlayback : public LiveGraphFixture {
  protected:
    void SetUp() override {
        // Set before the base class's SetUp runs, so that the setup sees it.
        streaming = true;
        LiveGraphFixture::SetUp();
        RegisterFilterStandIns();
        ASSERT_EQ(InstallFilterStandIns(), S_OK);
        StoreSmallRecord();
        // Playback has to name the very file that the record branch writes, since following a
        // writer makes sense for that file alone.
        std::wcscpy(b()->wideSourceFile, folder.Windows("record.mpg").c_str());
        // All four words are written in one copy. The first two turn time shift on, the same pair
        // that the refusal test above sets.
        const std::int32_t timeShift[4] = {1, 1, 0, 0};
        std::memcpy(b()->timeShift, timeShift, sizeof timeShift);
        b()->recordLimit = std::int64_t{1} << 30;  // a ring far larger than the test writes
        capture = std::make_unique<CMpegCaptureGraph>(a(), b(), *core);
        playback = std::make_unique<CFileSourceGraph>(a(), b());
    }
    // Playback goes first because its reader follows the writer that belongs to the capture graph.
    void ReleaseGraphs() override {
        playback.reset();
        capture.reset();
    }
    std::unique_ptr<CMpegCaptureGraph> capture;
    std::unique_ptr<CFileSourceGraph> playback;
};

TEST_F(TimeShiftPlayback, ChannelThreeFollowsTheRecordingsWriter) {
    // Time shift and the file name are already set at this point, so what is lacking is the
    // recording. The same call succeeds further down, once one is running.
    EXPECT_EQ(playback->AddBranch(kPlayChannelMpeg), E_FAIL) << "no recording to follow yet";
    EXPECT_EQ(playback->FilterGraph(), nullptr);
    ASSERT_EQ(capture->AddBranch(NUVRA_CH_HW_REC), S_OK);
    IMediaControl* live = b()->graphControl[0];
    // The recording runs and is fed before the playback branch is built, so that the reader and
    // the splitter find a stream in the file.
    ASSERT_TRUE(SUCCEEDED(live->Run()));
    Stream(1500);
    ASSERT_EQ(playback->AddBranch(kPlayChannelMpeg), S_OK);
    const std::vector<std::string> lines = Connections(playback->FilterGraph());
    EXPECT_TRUE(Has(lines, "Quenlor File Reader.Output -> Quenlor MPEG2 Splitter.Input"));
    EXPECT_TRUE(Has(lines, "Quenlor MPEG2 Splitter.Video -> MainConcept MPEG Video Decoder.Video In"));
    EXPECT_TRUE(Has(lines, "Quenlor MPEG2 Splitter.Audio -> MainConcept MPEG Audio Decoder.Audio In"));
    // Set while the branch reads through the own reader, and empty again after the removal below.
    EXPECT_NE(b()->fileReaderControl, nullptr);
    CSettingsCtl settings(a(), b());
    // The two starting values differ, so two results that were left unwritten could not pass for
    // equal.
    std::int64_t duration = -1;
    std::int64_t recorded = -2;
    ASSERT_EQ(settings.GetDuration(&duration), S_OK);
    // Read right after the duration, with no streaming asked for in between, which is what lets
    // the two be compared exactly.
    ASSERT_EQ(settings.GetRecordTime(&recorded), S_OK);
    EXPECT_EQ(duration, recorded) << "in time shift the duration is the recorded time";
    EXPECT_GT(duration, 0);
    // The order of the end matters: the reader leaves first, then the recording is finished while
    // its graph still runs, and that graph is stopped last.
    ASSERT_EQ(playback->RemoveBranch(), S_OK);
    EXPECT_EQ(b()->fileReaderControl, nullptr);
    ASSERT_EQ(capture->FinishRecord(), S_OK);
    ASSERT_EQ(live->Stop(), S_OK);
}

}  // namespace
}  // namespace nuvra::testing
