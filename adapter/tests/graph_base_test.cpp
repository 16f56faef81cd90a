// The generic graph base with the graph kit's sources: render paths by renderer kinds, creation failures,
// the owner window, the record writers, the recorded stream formats and the rate tables.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "adapter/graph_base.h"
#include "adapter/tests/graph_lines.h"
#include "adapter/tests/test_windows.h"
#include "adapter/window_calls.h"
#include "platform/dshow/testing/kit.h"
#include "platform/dshow/tests/media_files.h"
#include "platform/dshow/tests/system_filter_helpers.h"
#include "platform/outside/interfaces.h"
#include "platform/outside/media/module.h"

namespace nuvra {
namespace {

using dshow_test::FilterNames;

using dshow::testing::ScriptedSource;

using testing::Connections;

// Exercises CGraphBase on a graph that holds two scripted sources, one for video and one for
// audio. The tests write settings into the two parts of a shared CAdapterConfig, call the base,
// and then read the results from the same parts and from the graph's filters and connections.
// Building and removing go in pairs, and a failed build is expected to leave the graph as it was.
// The writer's configuration is checked twice: against a logging object that shows the exact
// calls, and against the outside writer with a real file. The fixture removes what a test left and
// compares the count of outside objects with its starting value.
CMediaType Rgb32() {
    CMediaType mt = dshow::testing::SimpleType(MEDIATYPE_Video, MEDIASUBTYPE_RGB32);
    mt.SetFormatType(&FORMAT_VideoInfo);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih->bmiHeader.biWidth = 8;
    vih->bmiHeader.biHeight = 4;
    vih->bmiHeader.biPlanes = 1;
    vih->bmiHeader.biBitCount = 32;
    // 8 pixels by 4 rows by 4 bytes gives 128. At 32 bits a pixel each row already ends on a
    // four-byte boundary, so there is no padding to add.
    vih->bmiHeader.biSizeImage = 8 * 4 * 4;
    mt.SetSampleSize(vih->bmiHeader.biSizeImage);
    return mt;
}

CMediaType Pcm() {
    CMediaType mt = dshow::testing::SimpleType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
    mt.SetFormatType(&FORMAT_WaveFormatEx);
    auto* wave = reinterpret_cast<WAVEFORMATEX*>(mt.AllocFormatBuffer(sizeof(WAVEFORMATEX)));
    wave->wFormatTag = WAVE_FORMAT_PCM;
    wave->nChannels = 2;
    wave->nSamplesPerSec = 48000;
    wave->wBitsPerSample = 16;
    // The derived fields have to agree with the ones above: 2 channels of 16 bits make 4 bytes a
    // block, and 48000 blocks a second make 192000 bytes.
    wave->nBlockAlign = 4;
    wave->nAvgBytesPerSec = 192000;
    mt.SetSampleSize(4);
    return mt;
}

// A writer that logs every call the base makes, by position and arguments.
class LoggingWriter final : public IQnFileWriter {
  public:
    // Offers no other interface, so the tests place the object in the configuration directly
    // instead of having it queried from a filter.
    HRESULT QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The references are counted but never delete the object, which lives on a test's stack.
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    // The getters log and answer S_OK without writing to their out parameter, so a caller relying
    // on the value would see whatever it had put there.
    HRESULT GetWrittenLength(LONGLONG*) override { return Log("GetWrittenLength"); }
    HRESULT GetRecordedAmount(LONGLONG*) override { return Log("GetRecordedAmount"); }
    HRESULT SetFileName(LPCWSTR path) override {
        // Narrows one wide character at a time, which is enough for the plain ASCII paths used
        // with this writer.
        return Log("SetFileName " + std::string(path, path + std::wcslen(path)));
    }
    HRESULT GetWriteOffset(LONGLONG*) override { return Log("GetWriteOffset"); }
    HRESULT SetLimit(DWORD low, LONG high) override {
        // Logs the high half first: a limit of 1 GiB reads 0:1073741824, and a value past 32 bits
        // shows a high half above zero.
        return Log("SetLimit " + std::to_string(high) + ":" + std::to_string(low));
    }
    HRESULT GetCurrentLength(LONGLONG*) override { return Log("GetCurrentLength"); }
    HRESULT GetLiveFlag(DWORD*) override { return Log("GetLiveFlag"); }
    HRESULT SetTimeShiftOff(int off) override { return Log("SetTimeShiftOff " + std::to_string(off)); }
    HRESULT Close() override { return Log("Close"); }
    HRESULT Enable(int enable) override { return Log("Enable " + std::to_string(enable)); }
    HRESULT GetBitRate(LONGLONG*) override { return Log("GetBitRate"); }
    HRESULT PeekBuffer(BYTE**, DWORD*, DWORD*, DWORD*) override { return Log("PeekBuffer"); }
    // The reserved methods don't log, so a call to one of them would not show in the list.
    HRESULT Reserved13() override { return E_NOTIMPL; }
    HRESULT Reserved14() override { return E_NOTIMPL; }
    HRESULT Reserved15() override { return E_NOTIMPL; }
    HRESULT SetMode(int mode) override { return Log("SetMode " + std::to_string(mode)); }
    HRESULT Reserved17() override { return E_NOTIMPL; }
    HRESULT SetParameter(int key, int* value) override {
        // Logs the value pointed to rather than the address, so the pointer must not be null.
        return Log("SetParameter " + std::to_string(key) + " " + std::to_string(*value));
    }

    std::vector<std::string> calls;
    // Counted from zero and from the last clearing of calls, so 2 means the third call.
    std::optional<std::size_t> failAt;  // the call of this number answers E_FAIL
    ULONG refs = 1;

  private:
    HRESULT Log(std::string call) {
        // The call is stored before the comparison, so the failing call is in the list as well and
        // the list's size tells where the caller stopped.
        calls.push_back(std::move(call));
        return failAt && *failAt == calls.size() - 1 ? E_FAIL : S_OK;
    }
};

class GraphBaseTest : public ::testing::Test {
  protected:
    // The names given to the sources here are the ones the expected connection strings and filter
    // lists are written with.
    GraphBaseTest() {
        outside::RegisterOutsideMediaClasses();
        EXPECT_EQ(outside::InstallOutsideMedia(), S_OK);
        base.SetGraph(graph.get());
        EXPECT_EQ(graph->AddFilter(video.get(), L"Video"), S_OK);
        EXPECT_EQ(graph->AddFilter(audio.get(), L"Audio"), S_OK);
    }
    // The removals also run for tests that built nothing or failed halfway, and their results are
    // ignored. They come before the count because filters still in the graph would be counted as
    // left over.
    ~GraphBaseTest() override {
        base.RemoveRenderPaths();
        base.RemoveFileWriter();
        base.RemoveDumpFilter();
        EXPECT_EQ(outside::OutsideObjectsActive(), outsideObjects);
    }
    // Short ways into the configuration that the base was given pointers to: a change made through
    // them is seen by the next call on the base, and what the base stores can be read back.
    AdapterPartA& a() { return *config.GetPartA(); }
    AdapterPartB& b() { return *config.GetPartB(); }

    dshow::testing::Environment env;
    // Members are built in the order of declaration, which matters here: the count is taken before
    // the graph and the sources exist, config comes before the base that points into its parts,
    // and env outlives the graph it made.
    long outsideObjects = outside::OutsideObjectsActive();
    CAdapterConfig config;
    CGraphBase base{config.GetPartA(), config.GetPartB()};
    com::ComPtr<IGraphBuilder> graph = env.NewGraph();
    com::ComPtr<ScriptedSource> video = ScriptedSource::Create(Rgb32());
    com::ComPtr<ScriptedSource> audio = ScriptedSource::Create(Pcm());
};

TEST_F(GraphBaseTest, RenderPathsByVideoAndAudioRendererKind) {
    const std::vector<std::string> sourcesOnly = Connections(graph.get());
    // One row for each video renderer kind, its connections parted by a bar. The row is split
    // again below, so a filter name containing a bar could not be used here.
    const char* videoRows[] = {
        "Video.Output -> Null Renderer.In",
        "Quenlor Video Data Transformer.XForm Out -> Overlay Mixer.Input0|Overlay Mixer.Output -> Video "
        "Renderer.Input|Video.Output -> Quenlor Video Data Transformer.XForm In",
        "Quenlor Video Data Transformer.XForm Out -> Video Mixing Renderer 7.VMR Input0|Video.Output -> "
        "Quenlor "
        "Video Data Transformer.XForm In",
        "Quenlor Video Data Transformer.XForm Out -> Video Mixing Renderer 9.VMR Input0|Video.Output -> "
        "Quenlor "
        "Video Data Transformer.XForm In",
    };
    const char* audioRows[] = {
        "ACM Wrapper (Preview).Output -> Default DirectSound.Audio Input pin (rendered)",
        "ACM Wrapper (Preview).Output -> Default WaveOut.Audio Input pin (rendered)",
        "ACM Wrapper (Preview).Output -> Device DirectSound.Audio Input pin (rendered)",
        "ACM Wrapper (Preview).Output -> Device WaveOut.Audio Input pin (rendered)",
    };
    a().videoTransformOn = 1;  // only a renderer kind other than 0 takes the transformer
    for (int videoKind = 0; videoKind < 4; ++videoKind) {
        for (int audioKind = 0; audioKind < 5; ++audioKind) {
            // The trace number holds both kinds: 23 means video kind 2 with audio kind 3.
            SCOPED_TRACE(videoKind * 10 + audioKind);
            a().videoRendererKind = videoKind;
            a().audioRendererKind = audioKind;
            const HRESULT hr =
                base.AddRenderPaths(true, true, video.get(), L"Output", audio.get(), L"Output", true);
            // Kind 4 lies past the last audio renderer. The video side is valid in these rounds,
            // yet the whole build must be undone: no filter stays in the graph and the stored
            // pointers are null again.
            if (audioKind == 4) {
                EXPECT_EQ(hr, E_FAIL);
                EXPECT_EQ(Connections(graph.get()), sourcesOnly);
                EXPECT_EQ(FilterNames(graph.get()), (std::vector<std::wstring>{L"Audio", L"Video"}));
                EXPECT_EQ(b().videoRenderer, nullptr);
                EXPECT_EQ(b().videoTransformer, nullptr);
                EXPECT_EQ(b().audioRenderer, nullptr);
                continue;
            }
            ASSERT_EQ(hr, S_OK);
            std::vector<std::string> expected;
            std::string rows = std::string(videoRows[videoKind]) + "|" + audioRows[audioKind] +
                               "|Audio.Output -> ACM Wrapper (Preview).Input";
            // Cuts the joined text at the bars. For the last piece find gives npos, so the length
            // passed to substr is far too large and is clamped to the end of the text; at is then
            // set to the size to end the loop. Video kind 1 with an audio path gives three plus
            // two pieces, five connections.
            for (std::size_t at = 0; at < rows.size();) {
                const std::size_t end = rows.find('|', at);
                expected.push_back(rows.substr(at, end - at));
                at = end == std::string::npos ? rows.size() : end + 1;
            }
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(Connections(graph.get()), expected);
            EXPECT_NE(b().videoRenderer, nullptr);
            // Video kind 0 goes straight to the null renderer although the transformer is switched
            // on, and the overlay mixer belongs to kind 1 alone.
            EXPECT_EQ(b().videoTransformer != nullptr, videoKind != 0);
            EXPECT_EQ(b().overlayMixer != nullptr, videoKind == 1);
            EXPECT_NE(b().audioRenderer, nullptr);
            // Each combination starts from the two bare sources, so a filter left over here would
            // upset the expected connections of the next round.
            ASSERT_EQ(base.RemoveRenderPaths(), S_OK);
            EXPECT_EQ(FilterNames(graph.get()), (std::vector<std::wstring>{L"Audio", L"Video"}));
            EXPECT_EQ(b().videoRenderer, nullptr);
            EXPECT_EQ(b().audioRenderer, nullptr);
        }
    }
}

TEST_F(GraphBaseTest, EachCreationFailureLeavesTheGraphAsItWas) {
    a().videoTransformOn = 1;
    a().videoRendererKind = kOverlayRenderer;
    const std::vector<std::string> before = Connections(graph.get());
    // The failing class changes from round to round while the settings stay, so the build breaks
    // off at different stages. Filters added before the failing one must be taken out again, and
    // the error of the failed creation must come back unchanged.
    for (const CLSID& absent : {CLSID_QnVideoDataTransformer, CLSID_OverlayMixer, CLSID_VideoRenderer,
                                CLSID_ACMWrapper, CLSID_DSoundRender}) {
        SCOPED_TRACE(base::FormatGuid(absent));
        // The failure lasts as long as this object, so it is declared inside the loop and each
        // round has one class missing.
        dshow::testing::FailCreation failing(absent, REGDB_E_CLASSNOTREG);
        EXPECT_EQ(base.AddRenderPaths(true, true, video.get(), L"Output", audio.get(), L"Output", true),
                  REGDB_E_CLASSNOTREG);
        EXPECT_EQ(Connections(graph.get()), before);
        EXPECT_EQ(FilterNames(graph.get()), (std::vector<std::wstring>{L"Audio", L"Video"}));
    }
    a().videoRendererKind = kMixingRenderer9;
    {
        dshow::testing::FailCreation failing(CLSID_VideoMixingRenderer9, REGDB_E_CLASSNOTREG);
        // A video-only build: the audio source and pin name may be null when the audio flag is
        // false.
        EXPECT_EQ(base.AddRenderPaths(true, false, video.get(), L"Output", nullptr, nullptr, false),
                  REGDB_E_CLASSNOTREG);
        EXPECT_EQ(FilterNames(graph.get()), (std::vector<std::wstring>{L"Audio", L"Video"}));
    }
    auto stream =
        ScriptedSource::Create(dshow::testing::SimpleType(MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_PROGRAM));
    ASSERT_EQ(graph->AddFilter(stream.get(), L"Stream"), S_OK);
    for (const CLSID& absent : {CLSID_QnFileWriter, CLSID_Dump}) {
        // Both adders are expected to keep the same rule: when the class is missing, the source
        // stays in the graph unconnected and no pointer to a filter or its control is stored.
        dshow::testing::FailCreation failing(absent, REGDB_E_CLASSNOTREG);
        const HRESULT hr = absent == CLSID_Dump ? base.AddDumpFilter(stream.get(), L"Output")
                                                : base.AddFileWriter(stream.get(), L"Output");
        EXPECT_EQ(hr, REGDB_E_CLASSNOTREG);
        EXPECT_EQ(FilterNames(graph.get()), (std::vector<std::wstring>{L"Audio", L"Stream", L"Video"}));
        EXPECT_EQ(b().fileWriter, nullptr);
        EXPECT_EQ(b().fileWriterControl, nullptr);
        EXPECT_EQ(b().dumpFilter, nullptr);
    }
}

TEST_F(GraphBaseTest, RenderPathsBuiltAndRemovedAHundredTimesLeaveNothing) {
    a().videoTransformOn = 1;
    a().videoRendererKind = kMixingRenderer9;
    a().audioRendererKind = 0;
    // One reference lost in a round would add up to a hundred objects by the end, which the count
    // against the fixture's baseline shows.
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(base.AddRenderPaths(true, true, video.get(), L"Output", audio.get(), L"Output", true),
                  S_OK);
        ASSERT_EQ(base.RemoveRenderPaths(), S_OK);
    }
    EXPECT_EQ(FilterNames(graph.get()), (std::vector<std::wstring>{L"Audio", L"Video"}));
    EXPECT_EQ(outside::OutsideObjectsActive(), outsideObjects);
}

TEST_F(GraphBaseTest, OwnerWindowAttachedAndDetached) {
    a().videoRendererKind = kMixingRenderer9;
    ASSERT_EQ(base.AddRenderPaths(true, false, video.get(), L"Output", nullptr, nullptr, false), S_OK);
    HWND owner = testing::MakeWindow(640, 360);
    ASSERT_EQ(base.AttachOwnerWindow(owner), S_OK);
    ASSERT_NE(b().videoWindow, nullptr);
    OAHWND held = 0;
    b().videoWindow->get_Owner(&held);
    EXPECT_EQ(held, static_cast<OAHWND>(reinterpret_cast<LONG_PTR>(owner)));
    // The position starts at -1 and the size at 0, so the expected 0, 0, 640 and 360 cannot be
    // leftovers of these initial values.
    LONG style = 0, visible = 0, x = -1, y = -1, w = 0, h = 0;
    b().videoWindow->get_WindowStyle(&style);
    b().videoWindow->get_Visible(&visible);
    b().videoWindow->GetWindowPosition(&x, &y, &w, &h);
    EXPECT_EQ(style, 0x46000000);
    EXPECT_NE(visible, 0);
    // The video window starts at the owner's corner and takes its full client size, the 640 by 360
    // asked for above.
    EXPECT_EQ((std::vector<LONG>{x, y, w, h}), (std::vector<LONG>{0, 0, 640, 360}));
    // Taken from the graph before detaching, because the pointer in the configuration is null
    // afterwards and the hidden, ownerless state could not be read through it.
    com::ComPtr<IVideoWindow> graphWindow = graph.As<IVideoWindow>();
    ASSERT_EQ(base.DetachOwnerWindow(), S_OK);
    EXPECT_EQ(b().videoWindow, nullptr);
    graphWindow->get_Visible(&visible);
    graphWindow->get_Owner(&held);
    EXPECT_EQ(visible, 0);
    EXPECT_EQ(held, 0);

    // The graph was built without an audio path, and the interface is still obtained; it is
    // released again before the fixture takes the graph down.
    ASSERT_EQ(base.AcquireBasicAudio(), S_OK);
    EXPECT_NE(b().basicAudio, nullptr);
    ASSERT_EQ(base.ReleaseBasicAudio(), S_OK);
    EXPECT_EQ(b().basicAudio, nullptr);
    // The owner goes last, after the video window has let go of it.
    testing::DestroyTestWindow(owner);
}

TEST_F(GraphBaseTest, ConfigureAndFinishTheWriter) {
    LoggingWriter writer;
    // The configuration gets a plain pointer to a stack object, so it must be cleared before this
    // test returns.
    b().fileWriterControl = &writer;
    std::swprintf(b().wideRecordFile, kFileNameSize, L"C:\\rec.mpg");
    b().recordLimit = std::int64_t{1} << 30;  // 1 GiB of 1103
    b().encHardware[7] = 6000000;
    b().encHardware[23] = 224000;
    ASSERT_EQ(base.ConfigureWriter(kWriterHardwareRecord), S_OK);
    // The exact order is the point: name, limit, time shift and rate are set before Enable starts
    // the writer. The rate is the sum of the two hardware settings, 6000000 + 224000 = 6224000.
    EXPECT_EQ(writer.calls,
              (std::vector<std::string>{"SetFileName C:\\rec.mpg", "SetLimit 0:1073741824",
                                        "SetTimeShiftOff 1", "SetParameter 0 6224000", "Enable 1"}));

    // With the output option of 1603 and time shift on; the software MPEG channel's rate.
    writer.calls.clear();
    b().outputOption.enabled = 1;
    b().timeShift[0] = 1;
    b().timeShift[1] = 1;
    // With 0 in slot 11 the rate is taken from slot 14: 1500000 plus 256000 gives the 1756000
    // expected below.
    b().encSwMpeg[11] = 0;
    b().encSwMpeg[14] = 1500000;
    ASSERT_EQ(base.ConfigureWriter(kWriterSoftwareMpeg), S_OK);
    // The limit is logged as 214:2147483648, that is 214 times 4 GiB plus 2 GiB, or 858 GiB.
    // SetMode now comes between name and limit, and time shift is no longer off.
    EXPECT_EQ(writer.calls,
              (std::vector<std::string>{"SetFileName C:\\rec.mpg", "SetMode 2", "SetLimit 214:2147483648",
                                        "SetTimeShiftOff 0", "SetParameter 0 1756000", "Enable 1"}));
    // The larger limit is also written back to the configuration, replacing the 1 GiB set at the
    // start of the test.
    EXPECT_EQ(static_cast<std::int64_t>(b().recordLimit), kGrowingFileLimit) << "858 GiB";

    // An unknown channel is turned down before the writer is touched, so a bad value can't leave
    // it half configured.
    for (int channel : {3, 64, 0}) {
        writer.calls.clear();
        EXPECT_EQ(base.ConfigureWriter(channel), E_FAIL);
        EXPECT_TRUE(writer.calls.empty());
    }
    // The first failure stops it.
    writer.calls.clear();
    // With the output option still on, the third call is SetLimit. Its failure keeps the later
    // calls, Enable among them, from being made.
    writer.failAt = 2;
    EXPECT_EQ(base.ConfigureWriter(kWriterHardwareRecord), E_FAIL);
    EXPECT_EQ(writer.calls.size(), 3u);

    writer.calls.clear();
    writer.failAt.reset();
    // Finishing closes the file first and then puts the name, the enable state and the time shift
    // back to idle.
    ASSERT_EQ(base.FinishWriter(), S_OK);
    EXPECT_EQ(writer.calls,
              (std::vector<std::string>{"Close", "SetFileName ", "Enable 0", "SetTimeShiftOff 1"}));
    // Covers the case without a writer, and also keeps the fixture's RemoveFileWriter from
    // reaching the local object after it is gone.
    b().fileWriterControl = nullptr;
    EXPECT_EQ(base.ConfigureWriter(kWriterHardwareRecord), E_FAIL) << "no writer";
}

TEST_F(GraphBaseTest, TheOutsideWriterAndTheDumpFilterTakeTheRecordFile) {
    dshow_test::TempFolder folder;
    const std::wstring file = folder.Windows("record.mpg");
    // The path goes through a format of its own, so a percent sign in the temporary folder's name
    // would not be read as a conversion.
    std::swprintf(b().wideRecordFile, kFileNameSize, L"%ls", file.c_str());
    auto stream =
        ScriptedSource::Create(dshow::testing::SimpleType(MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_PROGRAM));
    ASSERT_EQ(graph->AddFilter(stream.get(), L"Stream"), S_OK);
    ASSERT_EQ(base.AddFileWriter(stream.get(), L"Output"), S_OK);
    EXPECT_EQ(Connections(graph.get()),
              (std::vector<std::string>{"Stream.Output -> Quenlor File Writer.Input"}));
    b().recordLimit = std::int64_t{1} << 20;
    ASSERT_EQ(base.ConfigureWriter(kWriterHardwareRecord), S_OK);
    // The graph is never run in this test, so the file must have been created by the configuration
    // itself and not by arriving data.
    EXPECT_TRUE(std::filesystem::exists(folder.Host("record.mpg")));
    // Finish needs the control pointer that RemoveFileWriter sets to null, so it has to come
    // first. The writer must also be gone before the dump filter is added, as both connect to the
    // stream's one output pin.
    ASSERT_EQ(base.FinishWriter(), S_OK);
    ASSERT_EQ(base.RemoveFileWriter(), S_OK);
    EXPECT_EQ(b().fileWriter, nullptr);
    EXPECT_EQ(b().fileWriterControl, nullptr);

    EXPECT_EQ(base.SetDumpFile(4), E_FAIL) << "no dump filter";
    ASSERT_EQ(base.AddDumpFilter(stream.get(), L"Output"), S_OK);
    EXPECT_EQ(Connections(graph.get()), (std::vector<std::string>{"Stream.Output -> MS File Dump.Input"}));
    // With a dump filter in place the channel is still checked: 3 is refused and 4 takes the
    // recorded path.
    EXPECT_EQ(base.SetDumpFile(3), E_FAIL);
    ASSERT_EQ(base.SetDumpFile(4), S_OK);
    LPOLESTR name = nullptr;
    ASSERT_EQ(com::ComPtr<IBaseFilter>(b().dumpFilter).As<IFileSinkFilter>()->GetCurFile(&name, nullptr),
              S_OK);
    EXPECT_EQ(std::wstring(name), file);
    // GetCurFile allocates the string for the caller, who frees it.
    CoTaskMemFree(name);
    ASSERT_EQ(base.RemoveDumpFilter(), S_OK);
    EXPECT_EQ(FilterNames(graph.get()), (std::vector<std::wstring>{L"Audio", L"Stream", L"Video"}));
}

TEST_F(GraphBaseTest, StreamFormatsAreKeptAsCopiesOfTheirOwn) {
    a().videoRendererKind = kMixingRenderer9;
    a().videoTransformOn = 0;
    a().audioRendererKind = 0;
    ASSERT_EQ(base.AddRenderPaths(true, true, video.get(), L"Output", audio.get(), L"Output", false), S_OK);
    // Recording again over an earlier result has to replace the formats and leave the same outcome
    // as a single call.
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(base.RecordStreamFormats(true, true, video.get(), L"Output", audio.get(), L"Output"), S_OK);
    }
    EXPECT_EQ(b().streamFormatValid, 1);
    EXPECT_EQ(b().streamFormat.videoPresent, 1);
    EXPECT_EQ(b().streamFormat.video.subtype, MEDIASUBTYPE_RGB32);
    ASSERT_EQ(b().streamFormat.video.cbFormat, sizeof(VIDEOINFOHEADER));
    EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER*>(b().streamFormat.video.pbFormat)->bmiHeader.biWidth, 8);
    EXPECT_EQ(b().streamFormat.audio.subtype, MEDIASUBTYPE_PCM);
    // The graph goes; the recorded formats stay readable.
    ASSERT_EQ(base.RemoveRenderPaths(), S_OK);
    EXPECT_EQ(reinterpret_cast<WAVEFORMATEX*>(b().streamFormat.audio.pbFormat)->nSamplesPerSec, 48000u);
    // A failed recording is not without effect: the audio flag drops to 0 as audio was not asked
    // for, while the video format keeps its former content.
    EXPECT_EQ(base.RecordStreamFormats(true, false, video.get(), L"Nowhere", nullptr, nullptr), E_FAIL);
    EXPECT_EQ(b().streamFormat.audioPresent, 0);
    EXPECT_EQ(b().streamFormat.video.subtype, MEDIASUBTYPE_RGB32) << "the last good format stays";

    // A configuration copied from this one keeps copies of its own: both can go.
    {
        CAdapterConfig copy;
        copy.CopyFrom(a(), b());
        ASSERT_NE(copy.GetPartB()->streamFormat.video.pbFormat, nullptr);
        // Different addresses with equal bytes show a deep copy. Sharing the block would have both
        // configurations free it, or leave this one with a dangling pointer once the copy goes.
        EXPECT_NE(copy.GetPartB()->streamFormat.video.pbFormat, b().streamFormat.video.pbFormat);
        EXPECT_EQ(std::memcmp(copy.GetPartB()->streamFormat.video.pbFormat, b().streamFormat.video.pbFormat,
                              sizeof(VIDEOINFOHEADER)),
                  0);
        // The pointer inside the copied part must lead to the copy's own block, not to the one of
        // the configuration it came from.
        EXPECT_EQ(copy.GetPartA()->createBlock, copy.GetCreateBlock());
    }
    // Read after the copy's scope has ended, so its destruction must have left the original format
    // block alone.
    EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER*>(b().streamFormat.video.pbFormat)->bmiHeader.biWidth, 8);
}

TEST_F(GraphBaseTest, CaptionDecodersGoToTheRenderersFreeInputsTransparent) {
    a().videoRendererKind = kMixingRenderer9;
    a().videoTransformOn = 0;
    a().vbiClosedCaptions = 1;
    a().vbiTeletext = 1;
    com::ComPtr<IBaseFilter> line21;
    com::ComPtr<IBaseFilter> wst;
    ASSERT_EQ(CoCreateInstance(CLSID_Line21Decoder, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               line21.ReceiveVoid()),
              S_OK);
    ASSERT_EQ(graph->AddFilter(line21.get(), L"Line 21 Decoder"), S_OK);
    auto captions = ScriptedSource::Create(
        dshow::testing::SimpleType(MEDIATYPE_AUXLine21Data, MEDIASUBTYPE_Line21_BytePair));
    ASSERT_EQ(graph->AddFilter(captions.get(), L"Captions"), S_OK);
    // The decoder's input is connected by the test; ConnectCaptionDecoders is left to join its
    // output to the renderer.
    ASSERT_EQ(base.ConnectPins(graph.get(), captions.get(), L"Output", line21.get(), L"XForm In", true),
              S_OK);
    // A borrowed pointer: the local ComPtr remains the owner, so it is cleared below before the
    // fixture's cleanup.
    b().line21Decoder = line21.get();
    ASSERT_EQ(base.AddRenderPaths(true, false, video.get(), L"Output", nullptr, nullptr, false), S_OK);
    // One stream for the picture and one for each of the two caption settings.
    EXPECT_EQ(a().overlayStreamCount, 3);
    ASSERT_EQ(base.ConnectCaptionDecoders(), S_OK);
    const auto connections = Connections(graph.get());
    // Input0 is taken by the picture, so the decoder is expected at the next free input. The
    // search through the list leaves the remaining connections unchecked.
    EXPECT_NE(std::find(connections.begin(), connections.end(),
                        "Line 21 Decoder.XForm Out -> Video Mixing Renderer 9.VMR Input1"),
              connections.end())
        << ::testing::PrintToString(connections);
    // Starts as the opposite of the expected mode, so a getter that wrote nothing would fail the
    // check.
    AM_LINE21_DRAWBGMODE mode = AM_L21_DRAWBGMODE_Opaque;
    line21.As<IAMLine21Decoder>()->GetDrawBackgroundMode(&mode);
    EXPECT_EQ(mode, AM_L21_DRAWBGMODE_Transparent);
    b().line21Decoder = nullptr;
    // The render paths go first, then the two filters this test added itself, which the fixture's
    // removals don't cover.
    base.RemoveRenderPaths();
    graph->RemoveFilter(line21.get());
    graph->RemoveFilter(captions.get());
}

TEST_F(GraphBaseTest, RateTables) {
    // The index is the code. Code 14 is past the last distinct entry and gives 29.97, the same
    // value a negative code falls back to below.
    const double frames[] = {2, 5, 8, 10, 12, 15, 23.976, 24, 25, 29.97, 30, 50, 59.94, 60, 29.97};
    for (int code = 0; code < 15; ++code) {
        double rate = 0;
        ASSERT_EQ(base.FrameRate(code, &rate), S_OK);
        EXPECT_DOUBLE_EQ(rate, frames[code]) << code;
    }
    double rate = 0;
    base.FrameRate(-1, &rate);
    EXPECT_DOUBLE_EQ(rate, 29.97);
    // Index 3 gives 48000 just as index 2 does.
    const LONG samples[] = {32000, 44100, 48000, 48000};
    for (int index = 0; index < 4; ++index) {
        LONG hz = 0;
        ASSERT_EQ(base.SampleRate(index, &hz), S_OK);
        EXPECT_EQ(hz, samples[index]);
    }
    // A 1 in slot 11 takes the rate from slot 12: 4000000 + 256000 = 4256000. Slot 14 holds 1 so
    // that reading the wrong slot would show at once.
    b().encSwMpeg[11] = 1;
    b().encSwMpeg[12] = 4000000;
    b().encSwMpeg[14] = 1;
    LONG bits = 0;
    ASSERT_EQ(base.SoftwareMpegRate(&bits), S_OK);
    EXPECT_EQ(bits, 4256000);
    a().vbiClosedCaptions = 1;
    a().vbiTeletext = 1;
    // With true the two caption settings count beside the picture, 1 + 1 + 1 = 3; with false they
    // are ignored although still set, and 1 is left.
    base.CountOverlayStreams(true);
    EXPECT_EQ(a().overlayStreamCount, 3);
    base.CountOverlayStreams(false);
    EXPECT_EQ(a().overlayStreamCount, 1);
}

}  // namespace
}  // namespace nuvra
