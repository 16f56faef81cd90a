// The system filters on small fixtures: tees, the file writer and its refusals, the async reader's
// sniffing, the thin renderers, the overlay mixer, the ACM wrapper and the AVI decompressor.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/dshow/filters/renderer_interfaces.h"
#include "platform/dshow/filters/stream_sniffer.h"
#include "platform/dshow/testing/kit.h"
#include "platform/dshow/tests/media_files.h"
#include "platform/dshow/tests/system_filter_helpers.h"

namespace {

using dshow::testing::RecordingSink;
using dshow::testing::ScriptedSource;
using dshow::testing::SimpleType;
using namespace dshow_test;

TEST(SmartTee, CaptureGetsTheSamplePreviewACopyWithoutTimes) {
    dshow::testing::Environment env;
    auto graph = env.NewGraph();
    auto source = ScriptedSource::Create(SimpleType(MEDIATYPE_Video, MEDIASUBTYPE_YUY2));
    auto tee = CreateFilter(CLSID_SmartTee);
    auto capture = RecordingSink::Create();
    auto preview = RecordingSink::Create();
    ASSERT_EQ(graph->AddFilter(source.get(), L"Source"), S_OK);
    ASSERT_EQ(graph->AddFilter(tee.get(), L"Smart Tee"), S_OK);
    ASSERT_EQ(graph->AddFilter(capture.get(), L"Capture"), S_OK);
    ASSERT_EQ(graph->AddFilter(preview.get(), L"Preview"), S_OK);
    // Outputs wait for the input's type.
    EXPECT_FAILED(graph->ConnectDirect(PinOf(tee.get(), L"Capture"), PinOf(capture.get(), L"In"), nullptr));
    ASSERT_EQ(graph->ConnectDirect(PinOf(source.get(), L"Output"), PinOf(tee.get(), L"Input"), nullptr),
              S_OK);
    ASSERT_EQ(graph->ConnectDirect(PinOf(tee.get(), L"Capture"), PinOf(capture.get(), L"In"), nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(PinOf(tee.get(), L"Preview"), PinOf(preview.get(), L"In"), nullptr), S_OK);
    // The order counts here as well: the input comes first, then capture, then preview.
    EXPECT_EQ(PinNames(tee.get()), (std::vector<std::wstring>{L"Input", L"Capture", L"Preview"}));

    auto control = graph.As<IMediaControl>();
    ASSERT_EQ(control->Run(), S_OK);
    ASSERT_EQ(source->Push({1, 2, 3, 4}, 100, 200), S_OK);
    ASSERT_EQ(source->Push({5, 6}, 200, 300), S_OK);
    control->Stop();

    // Both branches are read after Stop, and each must have received both samples.
    const auto captured = capture->Samples();
    const auto previewed = preview->Samples();
    ASSERT_EQ(captured.size(), 2u);
    ASSERT_EQ(previewed.size(), 2u);
    EXPECT_EQ(captured[0].data, (std::vector<BYTE>{1, 2, 3, 4}));
    EXPECT_EQ(captured[1].start, 200);
    EXPECT_EQ(previewed[1].data, (std::vector<BYTE>{5, 6}));
    // This sample went in with times 100 and 200. Both are gone on the preview side, while the
    // capture side still has the start of 200 on its second sample.
    EXPECT_FALSE(previewed[0].start);
    EXPECT_FALSE(previewed[0].stop);
}

TEST(InfiniteTee, NewOutputWhenTheLastConnectsAndEveryOutputGetsTheSample) {
    dshow::testing::Environment env;
    auto graph = env.NewGraph();
    auto source = ScriptedSource::Create(SimpleType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM));
    auto tee = CreateFilter(CLSID_InfTee);
    auto first = RecordingSink::Create();
    auto second = RecordingSink::Create();
    ASSERT_EQ(graph->AddFilter(source.get(), L"Source"), S_OK);
    ASSERT_EQ(graph->AddFilter(tee.get(), L"Tee"), S_OK);
    ASSERT_EQ(graph->AddFilter(first.get(), L"First"), S_OK);
    ASSERT_EQ(graph->AddFilter(second.get(), L"Second"), S_OK);
    ASSERT_EQ(graph->ConnectDirect(PinOf(source.get(), L"Output"), PinOf(tee.get(), L"Input"), nullptr),
              S_OK);
    EXPECT_EQ(PinNames(tee.get()), (std::vector<std::wstring>{L"Input", L"Output1"}));
    // PinOf gives null for an unknown name, so this shows that no spare output exists while
    // Output1 is still free.
    EXPECT_EQ(PinOf(tee.get(), L"Output2"), nullptr);
    // This connection has to come before the next one, since it is what makes Output2 appear.
    ASSERT_EQ(graph->ConnectDirect(PinOf(tee.get(), L"Output1"), PinOf(first.get(), L"In"), nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(PinOf(tee.get(), L"Output2"), PinOf(second.get(), L"In"), nullptr), S_OK);
    // With two outputs in use a third stands ready, so there is one free output at any point of
    // this sequence.
    EXPECT_EQ(PinNames(tee.get()), (std::vector<std::wstring>{L"Input", L"Output1", L"Output2", L"Output3"}));

    auto control = graph.As<IMediaControl>();
    ASSERT_EQ(control->Run(), S_OK);
    ASSERT_EQ(source->Push({9, 8, 7}, 0, 10), S_OK);
    // The end of the stream must reach the outputs too; the last call recorded by the second sink
    // shows that it did, after the sample.
    ASSERT_EQ(source->PushEndOfStream(), S_OK);
    control->Stop();
    // at() throws if the sink got nothing, which fails the test instead of reading past the end of
    // an empty list.
    EXPECT_EQ(first->Samples().at(0).data, (std::vector<BYTE>{9, 8, 7}));
    EXPECT_EQ(second->Samples().at(0).start, 0);
    EXPECT_EQ(second->Calls().back(), "EndOfStream");
}

// ----- File writer -----

struct WriterGraph {
    // Holds a reference to the graph and both filters, so the connected chain stays alive after
    // MakeWriterGraph has returned.
    com::ComPtr<IGraphBuilder> graph;
    com::ComPtr<ScriptedSource> source;
    com::ComPtr<IBaseFilter> writer;
};

// Connects a byte stream source to a file writer that already has its name and mode.
// AM_FILE_OVERWRITE starts with an empty file, and 0 keeps the bytes that are there. The checks
// are EXPECT and not ASSERT because ASSERT cannot be used in a function that returns a value.
WriterGraph MakeWriterGraph(dshow::testing::Environment& env, const std::wstring& file, DWORD mode) {
    WriterGraph g{env.NewGraph(), ScriptedSource::Create(SimpleType(MEDIATYPE_Stream, GUID_NULL)),
                  CreateFilter(CLSID_FileWriter)};
    EXPECT_EQ(g.graph->AddFilter(g.source.get(), L"Source"), S_OK);
    EXPECT_EQ(g.graph->AddFilter(g.writer.get(), L"Writer"), S_OK);
    auto sink = g.writer.As<IFileSinkFilter2>();
    EXPECT_EQ(sink->SetFileName(file.c_str(), nullptr), S_OK);
    EXPECT_EQ(sink->SetMode(mode), S_OK);
    EXPECT_EQ(g.graph->ConnectDirect(PinOf(g.source.get(), L"Output"), PinOf(g.writer.get(), L"In"), nullptr),
              S_OK);
    return g;
}

// The characters without the terminating zero, so Text("abcd") has 4 bytes and compares equal to
// the content of a file.
std::vector<BYTE> Text(const char* text) {
    return std::vector<BYTE>(text, text + std::strlen(text));
}

// On this stream type the start and stop of a sample are byte offsets in the file, not times.
TEST(FileWriter, WritesAtTheOffsetOfEachStartTime) {
    dshow::testing::Environment env;
    // Windows gives the path as the filters take it and Host the path as the test's own file
    // helpers take it; both lead to the same file.
    TempFolder folder;
    auto g = MakeWriterGraph(env, folder.Windows("out.bin"), AM_FILE_OVERWRITE);
    auto control = g.graph.As<IMediaControl>();
    ASSERT_EQ(control->Run(), S_OK);
    EXPECT_EQ(g.source->Push(Text("abcd"), 0, 4), S_OK);
    // Goes back to offset 2 and replaces "cd", so the file holds "abXY" before "ef" is added at 4
    // and "gh" follows at 6.
    EXPECT_EQ(g.source->Push(Text("XY"), 2, 4), S_OK);
    EXPECT_EQ(g.source->Push(Text("ef"), 4, 6), S_OK);
    EXPECT_EQ(g.source->Push(Text("gh")), S_OK);  // no time: after the one before
    ASSERT_EQ(g.source->PushEndOfStream(), S_OK);
    LONG code = 0;
    // A timeout of 0 does not wait, so this also demands that completion was already signalled
    // when PushEndOfStream returned.
    EXPECT_EQ(g.graph.As<IMediaEventEx>()->WaitForCompletion(0, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    control->Stop();
    EXPECT_EQ(ReadBytes(folder.Host("out.bin")), Text("abXYefgh"));
}

TEST(FileWriter, RefusesOffsetsBeforeOrPastTheFile) {
    // The file has 6 bytes when the bad sample arrives. Offset -1 lies before it and 7 leaves a
    // gap of one byte; 6 would simply append.
    for (const LONGLONG bad : {-1LL, 7LL}) {
        // A new graph and folder for each offset, because the writer accepts nothing more after
        // its first refusal.
        dshow::testing::Environment env;
        TempFolder folder;
        auto g = MakeWriterGraph(env, folder.Windows("out.bin"), AM_FILE_OVERWRITE);
        auto control = g.graph.As<IMediaControl>();
        ASSERT_EQ(control->Run(), S_OK);
        EXPECT_EQ(g.source->Push(Text("abcdef"), 0, 6), S_OK);
        EXPECT_FAILED(g.source->Push(Text("zz"), bad, bad + 2)) << bad;
        // Offset 6 is the end of the file and would be fine on its own; it fails only because of
        // the refusal before it.
        EXPECT_FAILED(g.source->Push(Text("later"), 6, 11)) << "refused until stopped";
        control->Stop();
        // Neither the refused bytes nor the later ones may have reached the file.
        EXPECT_EQ(ReadBytes(folder.Host("out.bin")), Text("abcdef")) << bad;
        EXPECT_EQ(NextEventCode(g.graph.get()), EC_ERRORABORT) << bad;
    }
}

TEST(FileWriter, KeepsTheFileWithoutOverwriteAndNamesIt) {
    dshow::testing::Environment env;
    TempFolder folder;
    WriteBytes(folder.Host("keep.bin"), Text("0123456789"));
    auto g = MakeWriterGraph(env, folder.Windows("keep.bin"), 0);
    auto control = g.graph.As<IMediaControl>();
    ASSERT_EQ(control->Run(), S_OK);
    // Replaces the "89" at the end of the ten bytes. The next sample starts at 10, exactly the
    // length of the file, and makes it grow to 12.
    EXPECT_EQ(g.source->Push(Text("ab"), 8, 10), S_OK);
    EXPECT_EQ(g.source->Push(Text("cd"), 10, 12), S_OK);
    control->Stop();
    EXPECT_EQ(ReadBytes(folder.Host("keep.bin")), Text("01234567abcd"));
    // GetCurFile allocates the string for its caller, who must return it with CoTaskMemFree after
    // comparing.
    LPOLESTR name = nullptr;
    ASSERT_EQ(g.writer.As<IFileSinkFilter>()->GetCurFile(&name, nullptr), S_OK);
    EXPECT_EQ(std::wstring(name), folder.Windows("keep.bin"));
    CoTaskMemFree(name);
}

// ----- Async reader -----

struct SniffCase {
    // Becomes part of the test's name, so it must be unique among the cases and made of letters
    // and digits.
    const char* name;
    std::vector<BYTE> head;
    // GUID_NULL stands for a head that is not recognised.
    GUID subtype;
};

// Googletest finds this function by the argument's type and prints the name of a case instead of
// its raw bytes.
void PrintTo(const SniffCase& c, std::ostream* os) {
    *os << c.name;
}

// A 14-byte pack header after garbageBefore filler bytes. The cases below differ in fifth, the
// byte after 0, 0, 1, 0xBA: 0x44 must give the MPEG-2 program subtype and 0x21 the MPEG-1 system
// subtype. Pack(0x44, 100) is 114 bytes long with its header at index 100.
std::vector<BYTE> Pack(BYTE fifth, size_t garbageBefore = 0) {
    std::vector<BYTE> bytes(garbageBefore, 0x55);
    const BYTE pack[] = {0, 0, 1, 0xBA, fifth, 0, 4, 0, 4, 1, 1, 0x89, 0xC3, 0xF8};
    bytes.insert(bytes.end(), std::begin(pack), std::end(pack));
    return bytes;
}

// Eight leading bytes put form at offset 8, where a RIFF file carries its form type. Riff("AVI
// LIST") is 16 bytes long.
std::vector<BYTE> Riff(const char* form) {
    std::vector<BYTE> bytes = {'R', 'I', 'F', 'F', 0x10, 0, 0, 0};
    const auto rest = Text(form);
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    return bytes;
}

class SniffTest : public ::testing::TestWithParam<SniffCase> {};

TEST_P(SniffTest, SubtypeFromTheFirstBytes) {
    EXPECT_EQ(dshow::filters::SniffSubtype(GetParam().head), GetParam().subtype);
}

// Pairs of cases mark the limits. Garbage of 100 bytes is skipped, but garbage as long as
// kSniffBudget puts the whole header outside the range searched. A start code with no byte after
// it cannot be told apart and gives GUID_NULL, as do a RIFF head without a form and one whose form
// is not AVI.
INSTANTIATE_TEST_SUITE_P(
    Cases, SniffTest,
    ::testing::Values(SniffCase{"Mpeg2Pack", Pack(0x44), MEDIASUBTYPE_MPEG2_PROGRAM},
                      SniffCase{"Mpeg1Pack", Pack(0x21), MEDIASUBTYPE_MPEG1System},
                      SniffCase{"PackAfterGarbage", Pack(0x44, 100), MEDIASUBTYPE_MPEG2_PROGRAM},
                      SniffCase{"PackBeyondTheBudget", Pack(0x44, dshow::filters::kSniffBudget), GUID_NULL},
                      SniffCase{"StartCodeAtTheVeryEnd", {0x55, 0, 0, 1, 0xBA}, GUID_NULL},
                      SniffCase{"RiffAvi", Riff("AVI LIST"), MEDIASUBTYPE_Avi},
                      SniffCase{"RiffWave", Riff("WAVEfmt "), GUID_NULL},
                      SniffCase{"ShortRiff", Text("RIFF"), GUID_NULL}, SniffCase{"Empty", {}, GUID_NULL}),
    [](const ::testing::TestParamInfo<SniffCase>& row) { return std::string(row.param.name); });

TEST(AsyncReader, LoadsSniffsAndReads) {
    dshow::testing::Environment env;
    TempFolder folder;
    // The header takes offsets 0 to 13 and the counting bytes follow, so offset 14 + i holds i and
    // the file has 114 bytes in all.
    auto bytes = Pack(0x44);
    for (int i = 0; i < 100; ++i) {
        bytes.push_back(static_cast<BYTE>(i));
    }
    WriteBytes(folder.Host("in.mpg"), bytes);
    auto reader = CreateFilter(CLSID_AsyncReader);
    // Without a file there is no pin; the output appears with a successful Load.
    EXPECT_TRUE(PinNames(reader.get()).empty());
    // A failed Load must leave the filter usable, as the next line loads an existing file into the
    // same one.
    EXPECT_FAILED(reader.As<IFileSourceFilter>()->Load(folder.Windows("missing.mpg").c_str(), nullptr));
    ASSERT_EQ(reader.As<IFileSourceFilter>()->Load(folder.Windows("in.mpg").c_str(), nullptr), S_OK);
    // A pointer without a reference, valid here because reader is held until the end of the test.
    IPin* output = PinOf(reader.get(), L"Output");
    ASSERT_TRUE(output);
    EXPECT_EQ(FirstType(output).subtype, MEDIASUBTYPE_MPEG2_PROGRAM);
    EXPECT_EQ(FirstType(output).majortype, MEDIATYPE_Stream);

    com::ComPtr<IAsyncReader> async;
    // The interface is asked of the output pin and not of the filter.
    ASSERT_EQ(output->QueryInterface(IID_IAsyncReader, async.ReceiveVoid()), S_OK);
    LONGLONG total = 0;
    LONGLONG available = 0;
    ASSERT_EQ(async->Length(&total, &available), S_OK);
    EXPECT_EQ(total, static_cast<LONGLONG>(bytes.size()));
    BYTE buffer[4] = {};
    // Offsets 14 to 17 hold 0, 1, 2 and 3, so the last byte of the buffer shows that the read
    // began at the right place.
    EXPECT_EQ(async->SyncRead(14, 4, buffer), S_OK);
    EXPECT_EQ(buffer[3], 3);
    // Only 2 of the 4 bytes asked for are left at this offset. A short read at the end of the file
    // is reported as S_FALSE, which is a success code, and not as an error.
    EXPECT_EQ(async->SyncRead(total - 2, 4, buffer), S_FALSE);
}

// ----- Renderers -----

TEST(AudioRenderers, PcmCountedVolumeStoredClockOffered) {
    dshow::testing::Environment env;
    // Both audio renderers must behave alike, so each goes through the same steps in a graph of
    // its own.
    for (const CLSID& clsid : {CLSID_DSoundRender, CLSID_AudioRender}) {
        auto graph = env.NewGraph();
        auto source = ScriptedSource::Create(PcmType(48000, 2));
        auto renderer = CreateFilter(clsid);
        ASSERT_EQ(graph->AddFilter(source.get(), L"Source"), S_OK);
        ASSERT_EQ(graph->AddFilter(renderer.get(), L"Renderer"), S_OK);
        EXPECT_EQ(PinNames(renderer.get()), std::vector<std::wstring>{L"Audio Input pin (rendered)"});
        ASSERT_EQ(graph->ConnectDirect(PinOf(source.get(), L"Output"),
                                       PinOf(renderer.get(), L"Audio Input pin (rendered)"), nullptr),
                  S_OK);
        EXPECT_TRUE(renderer.As<IReferenceClock>());
        auto audio = renderer.As<IBasicAudio>();
        EXPECT_EQ(audio->put_Volume(-2500), S_OK);
        // Volume goes from -10000 up to 0 and balance from -10000 to 10000, so 1 and -10001 lie
        // just outside.
        EXPECT_EQ(audio->put_Volume(1), E_INVALIDARG);
        EXPECT_EQ(audio->put_Balance(-10001), E_INVALIDARG);
        EXPECT_EQ(audio->put_Balance(300), S_OK);
        LONG volume = 0;
        LONG balance = 0;
        audio->get_Volume(&volume);
        audio->get_Balance(&balance);
        // The refused volume came after the accepted one, so this also shows that a refusal leaves
        // the stored value alone.
        EXPECT_EQ(volume, -2500);
        EXPECT_EQ(balance, 300);

        auto control = graph.As<IMediaControl>();
        ASSERT_EQ(control->Run(), S_OK);
        // At 48000 Hz in stereo 192 bytes are 48 frames of 4 bytes, which last 1 ms or 10000
        // units.
        ASSERT_EQ(source->Push(std::vector<BYTE>(192, 0), 0, 10000), S_OK);
        ASSERT_EQ(source->Push(std::vector<BYTE>(64, 0), 10000, 20000), S_OK);
        // 192 + 64 makes 256. The second sample is stamped as 1 ms but holds only a third of that,
        // so the count must come from the bytes and not from the times.
        EXPECT_EQ(renderer.As<IRenderedAudio>()->BytesRendered(), 256);
        control->Stop();
    }
}

TEST(AudioRenderers, RefuseWhatIsNotPcm) {
    dshow::testing::Environment env;
    auto graph = env.NewGraph();
    auto source = ScriptedSource::Create(SimpleType(MEDIATYPE_Audio, MEDIASUBTYPE_DOLBY_AC3));
    auto renderer = CreateFilter(CLSID_DSoundRender);
    ASSERT_EQ(graph->AddFilter(source.get(), L"Source"), S_OK);
    ASSERT_EQ(graph->AddFilter(renderer.get(), L"Renderer"), S_OK);
    // ConnectDirect puts no decoder in between, so the refusal is the answer of the two pins
    // themselves. The major type is audio in both cases; the subtype makes the difference.
    EXPECT_FAILED(graph->ConnectDirect(PinOf(source.get(), L"Output"),
                                       PinOf(renderer.get(), L"Audio Input pin (rendered)"), nullptr));
}

TEST(VideoRenderers, PinNamesAndStreams) {
    dshow::testing::Environment env;
    auto vr = CreateFilter(CLSID_VideoRenderer);
    EXPECT_EQ(PinNames(vr.get()), std::vector<std::wstring>{L"Input"});
    // As gives a null pointer for an interface the object lacks, which sets this renderer apart
    // from the mixing ones below.
    EXPECT_FALSE(vr.As<IVMRFilterConfig>());
    auto vmr7 = CreateFilter(CLSID_VideoMixingRenderer);
    EXPECT_EQ(PinNames(vmr7.get()), std::vector<std::wstring>{L"VMR Input0"});
    // Three streams give three inputs, numbered from 0.
    ASSERT_EQ(vmr7.As<IVMRFilterConfig>()->SetNumberOfStreams(3), S_OK);
    EXPECT_EQ(PinNames(vmr7.get()), (std::vector<std::wstring>{L"VMR Input0", L"VMR Input1", L"VMR Input2"}));
    // The number can no longer be changed after the call above, and the pins made for it stay.
    EXPECT_EQ(vmr7.As<IVMRFilterConfig>()->SetNumberOfStreams(2), VFW_E_WRONG_STATE);
    auto vmr9 = CreateFilter(CLSID_VideoMixingRenderer9);
    // The VMR-9 has configuration interfaces of its own, with a 9 at the end of their names.
    ASSERT_EQ(vmr9.As<IVMRFilterConfig9>()->SetNumberOfStreams(2), S_OK);
    EXPECT_EQ(vmr9.As<IVMRAspectRatioControl9>()->SetAspectRatioMode(VMR_ARMODE_LETTER_BOX), S_OK);

    com::ComPtr<IOverlay> overlay;
    // The overlay and stream control interfaces belong to the input pin, so both are asked of the
    // pin and not of the renderer.
    ASSERT_EQ(PinOf(vmr7.get(), L"VMR Input0")->QueryInterface(IID_IOverlay, overlay.ReceiveVoid()), S_OK);
    HWND window = nullptr;
    EXPECT_EQ(overlay->GetWindowHandle(&window), S_OK);
    EXPECT_NE(window, nullptr);
    com::ComPtr<IVMRVideoStreamControl> stream;
    ASSERT_EQ(
        PinOf(vmr7.get(), L"VMR Input0")->QueryInterface(IID_IVMRVideoStreamControl, stream.ReceiveVoid()),
        S_OK);
    DDCOLORKEY key{0x10, 0x100010};
    EXPECT_EQ(stream->SetColorKey(&key), S_OK);
    // Cleared first, so the value checked below can only come from GetColorKey.
    DDCOLORKEY back{};
    EXPECT_EQ(stream->GetColorKey(&back), S_OK);
    EXPECT_EQ(back.dwColorSpaceHighValue, 0x100010u);

    auto window_ = vmr7.As<IVideoWindow>();
    // The arguments are left, top, width and height; four different numbers would show a swap.
    EXPECT_EQ(window_->SetWindowPosition(1, 2, 300, 400), S_OK);
    LONG l = 0, t = 0, w = 0, h = 0;
    EXPECT_EQ(window_->GetWindowPosition(&l, &t, &w, &h), S_OK);
    EXPECT_EQ(w, 300);
    EXPECT_EQ(window_->put_Owner(0x1234), S_OK);
}

TEST(VideoRenderers, CurrentImageIsA32BitBottomUpDibOfTheLastPicture) {
    dshow::testing::Environment env;
    auto graph = env.NewGraph();
    // 2 x 2 YUY2, top-down: white on the top row, black on the bottom row.
    auto source = ScriptedSource::Create(VideoType(MEDIASUBTYPE_YUY2, 2, 2, 16));
    // The source offers 2 x 2 pixels at 2 bytes each, so a picture is 8 bytes with 4 bytes to a
    // row.
    auto vmr = CreateFilter(CLSID_VideoMixingRenderer);
    ASSERT_EQ(graph->AddFilter(source.get(), L"Source"), S_OK);
    ASSERT_EQ(graph->AddFilter(vmr.get(), L"VMR"), S_OK);
    ASSERT_EQ(graph->ConnectDirect(PinOf(source.get(), L"Output"), PinOf(vmr.get(), L"VMR Input0"), nullptr),
              S_OK);
    auto video = vmr.As<IBasicVideo2>();
    LONG size = 0;
    // The size cannot be asked for either until a picture has arrived.
    EXPECT_EQ(video->GetCurrentImage(&size, nullptr), E_UNEXPECTED) << "no picture yet";
    auto control = graph.As<IMediaControl>();
    ASSERT_EQ(control->Run(), S_OK);
    // YUY2 stores two pixels as brightness, U, brightness, V. With both colour values at the
    // neutral 128 only brightness counts: 235 is white and 16 is black.
    ASSERT_EQ(source->Push({235, 128, 235, 128, 16, 128, 16, 128}, 0, 1), S_OK);
    control->Stop();

    // A null buffer asks for the size alone. The picture is still there after Stop.
    ASSERT_EQ(video->GetCurrentImage(&size, nullptr), S_OK);
    // 40 bytes of header and four pixels of 4 bytes make 56.
    ASSERT_EQ(size, 40 + 2 * 2 * 4);
    // Made of LONG because GetCurrentImage takes a pointer to LONG. 56 / 4 + 1 gives 15 elements;
    // the extra one would cover a size that is not a multiple of 4.
    std::vector<LONG> image(static_cast<size_t>(size) / sizeof(LONG) + 1);
    // One byte less than needed must be refused, although the buffer itself is large enough; the
    // stated size decides.
    LONG small = size - 1;
    EXPECT_EQ(video->GetCurrentImage(&small, image.data()), E_OUTOFMEMORY);
    ASSERT_EQ(video->GetCurrentImage(&size, image.data()), S_OK);
    BITMAPINFOHEADER header{};
    std::memcpy(&header, image.data(), sizeof(header));
    EXPECT_EQ(header.biBitCount, 32);
    // A positive height means that the rows run from bottom to top.
    EXPECT_EQ(header.biHeight, 2);
    const auto* pixels = reinterpret_cast<const BYTE*>(image.data()) + 40;
    EXPECT_EQ(pixels[0], 0) << "first row of the DIB is the bottom, black";
    // A row has 2 pixels of 4 bytes, so byte 8 begins the second row.
    EXPECT_EQ(pixels[8], 254) << "second row is the top, white (235 gives 254)";
    LONG width = 0;
    LONG height = 0;
    EXPECT_EQ(video->GetVideoSize(&width, &height), S_OK);
    EXPECT_EQ(width, 2);
}

TEST(OverlayMixer, PassesInput0OnAndStoresSettings) {
    dshow::testing::Environment env;
    auto graph = env.NewGraph();
    auto source = ScriptedSource::Create(VideoType(MEDIASUBTYPE_RGB32, 2, 2, 32));
    auto mixer = CreateFilter(CLSID_OverlayMixer);
    auto sink = RecordingSink::Create();
    ASSERT_EQ(graph->AddFilter(source.get(), L"Source"), S_OK);
    ASSERT_EQ(graph->AddFilter(mixer.get(), L"Overlay Mixer"), S_OK);
    ASSERT_EQ(graph->AddFilter(sink.get(), L"Sink"), S_OK);
    EXPECT_EQ(PinNames(mixer.get()), (std::vector<std::wstring>{L"Input0", L"Output"}));
    ASSERT_EQ(graph->ConnectDirect(PinOf(source.get(), L"Output"), PinOf(mixer.get(), L"Input0"), nullptr),
              S_OK);
    // Connecting the last free input adds another. The new one is listed before the output.
    EXPECT_EQ(PinNames(mixer.get()), (std::vector<std::wstring>{L"Input0", L"Input1", L"Output"}));
    ASSERT_EQ(graph->ConnectDirect(PinOf(mixer.get(), L"Output"), PinOf(sink.get(), L"In"), nullptr), S_OK);

    com::ComPtr<IMixerPinConfig2> config;
    // Mixer settings are kept by the input pin, so the interface comes from Input0.
    ASSERT_EQ(PinOf(mixer.get(), L"Input0")->QueryInterface(IID_IMixerPinConfig2, config.ReceiveVoid()),
              S_OK);
    EXPECT_EQ(config->SetAspectRatioMode(AM_ARMODE_CROP), S_OK);
    AM_ASPECT_RATIO_MODE mode{};
    EXPECT_EQ(config->GetAspectRatioMode(&mode), S_OK);
    EXPECT_EQ(mode, AM_ARMODE_CROP);
    DDCOLORCONTROL colour{};
    // The structure states its own size, which has to be filled in before the call.
    colour.dwSize = sizeof(colour);
    // Reads the present values first, so the structure passed back holds valid numbers in all
    // fields but the two changed below.
    ASSERT_EQ(config->GetOverlaySurfaceColorControls(&colour), S_OK);
    colour.dwFlags = DDCOLOR_GAMMA;
    colour.lGamma = 260;
    // Changed on purpose without its flag. The mixer has to ignore it, and the brightness read
    // back must still be 750.
    colour.lBrightness = 1;
    ASSERT_EQ(config->SetOverlaySurfaceColorControls(&colour), S_OK);
    DDCOLORCONTROL back{};
    back.dwSize = sizeof(back);
    ASSERT_EQ(config->GetOverlaySurfaceColorControls(&back), S_OK);
    EXPECT_EQ(back.lGamma, 260);
    EXPECT_EQ(back.lBrightness, 750) << "only the flagged control changes";

    auto control = graph.As<IMediaControl>();
    ASSERT_EQ(control->Run(), S_OK);
    // 2 x 2 pixels at 32 bits take 16 bytes, one full picture.
    ASSERT_EQ(source->Push(std::vector<BYTE>(16, 7), 0, 1), S_OK);
    control->Stop();
    EXPECT_EQ(sink->Samples().size(), 1u);
}

TEST(Transforms, AcmWrapperPassesPcmAndAviDecompressorMakesRgb) {
    dshow::testing::Environment env;
    {
        // Each half of the test has its own block, so the first graph and its filters are released
        // before the second is built.
        auto graph = env.NewGraph();
        auto source = ScriptedSource::Create(PcmType(44100, 2));
        auto acm = CreateFilter(CLSID_ACMWrapper);
        auto sink = RecordingSink::Create();
        ASSERT_EQ(graph->AddFilter(source.get(), L"Source"), S_OK);
        ASSERT_EQ(graph->AddFilter(acm.get(), L"ACM"), S_OK);
        ASSERT_EQ(graph->AddFilter(sink.get(), L"Sink"), S_OK);
        ASSERT_EQ(graph->ConnectDirect(PinOf(source.get(), L"Output"), PinOf(acm.get(), L"Input"), nullptr),
                  S_OK);
        ASSERT_EQ(graph->ConnectDirect(PinOf(acm.get(), L"Output"), PinOf(sink.get(), L"In"), nullptr), S_OK);
        ASSERT_EQ(graph.As<IMediaControl>()->Run(), S_OK);
        ASSERT_EQ(source->Push({1, 2, 3, 4}, 0, 10), S_OK);
        graph.As<IMediaControl>()->Stop();
        // The input is PCM already and the sink names no type of its own, so the wrapper has
        // nothing to convert and the bytes must come through unchanged.
        EXPECT_EQ(sink->Samples().at(0).data, (std::vector<BYTE>{1, 2, 3, 4}));
    }
    {
        auto graph = env.NewGraph();
        auto source = ScriptedSource::Create(VideoType(MEDIASUBTYPE_YUY2, 2, 1, 16));
        auto dec = CreateFilter(CLSID_AVIDec);
        // The sink is given an RGB24 type, so the decompressor has to convert the YUY2 picture
        // instead of handing it on.
        auto sink = RecordingSink::Create(VideoType(MEDIASUBTYPE_RGB24, 2, 1, 24));
        ASSERT_EQ(graph->AddFilter(source.get(), L"Source"), S_OK);
        ASSERT_EQ(graph->AddFilter(dec.get(), L"AVI Decompressor"), S_OK);
        ASSERT_EQ(graph->AddFilter(sink.get(), L"Sink"), S_OK);
        ASSERT_EQ(
            graph->ConnectDirect(PinOf(source.get(), L"Output"), PinOf(dec.get(), L"XForm In"), nullptr),
            S_OK);
        ASSERT_EQ(graph->ConnectDirect(PinOf(dec.get(), L"XForm Out"), PinOf(sink.get(), L"In"), nullptr),
                  S_OK);
        ASSERT_EQ(graph.As<IMediaControl>()->Run(), S_OK);
        // One row of two pixels, the first black with brightness 16 and the second white with 235.
        ASSERT_EQ(source->Push({16, 128, 235, 128}, 0, 10), S_OK);
        graph.As<IMediaControl>()->Stop();
        const auto out = sink->Samples().at(0).data;
        ASSERT_EQ(out.size(), 8u) << "one row of 6 bytes padded to 8";
        EXPECT_EQ(out[0], 0);
        // A pixel takes 3 bytes in RGB24, so byte 3 is the first of the white pixel.
        EXPECT_EQ(out[3], 254);
    }
}

}  // namespace

// ----- DMO Wrapper -----

struct COM_INTERFACE(ITestDmoOption, IUnknown, "{5E1A7B20-3F9C-4D6E-8A41-0C2B9D7E6F50}") {
    // An interface the wrapper cannot know by itself; reaching it through the wrapper proves that
    // queries are passed on to the hosted object.
    virtual HRESULT SetOption(DWORD value) = 0;
};

namespace {

// The class id under which the test registers the factory and which it later passes to Init.
constexpr CLSID kInvertingDmo = com::GuidLiteral("{5E1A7B20-3F9C-4D6E-8A41-0C2B9D7E6F51}");

// A media object that inverts PCM bytes, one output per input, and takes an option.
class InvertingDmo final : public com::ObjectBase<InvertingDmo, IMediaObject, ITestDmoOption> {
  public:
    // Allows the object to live inside an outer one. The test's identity check depends on this: a
    // query on the option interface has to lead back to the wrapper.
    static constexpr bool kAggregatable = true;
    HRESULT SetOption(DWORD value) override {
        option = value;
        return S_OK;
    }
    HRESULT GetStreamCount(DWORD* inputs, DWORD* outputs) override {
        *inputs = *outputs = 1;
        return S_OK;
    }
    HRESULT GetInputStreamInfo(DWORD, DWORD* flags) override {
        *flags = 0;
        return S_OK;
    }
    HRESULT GetOutputStreamInfo(DWORD, DWORD* flags) override {
        *flags = 0;
        return S_OK;
    }
    // Lists no input types, so a caller has to propose one through SetInputType.
    HRESULT GetInputType(DWORD, DWORD, DMO_MEDIA_TYPE*) override { return DMO_E_NO_MORE_ITEMS; }
    HRESULT GetOutputType(DWORD, DWORD index, DMO_MEDIA_TYPE* type) override {
        // There is one output type, and it exists only once an input type is set, because the
        // output has the format of the input.
        if (index > 0 || !input_.IsValid()) {
            return DMO_E_NO_MORE_ITEMS;
        }
        return CopyMediaType(type, &input_);
    }
    HRESULT SetInputType(DWORD, const DMO_MEDIA_TYPE* type, DWORD flags) override {
        // Only major type and subtype are checked; any rate and channel count will do.
        if (type->majortype != MEDIATYPE_Audio || type->subtype != MEDIASUBTYPE_PCM) {
            return VFW_E_TYPE_NOT_ACCEPTED;
        }
        // A test-only call answers the question and leaves the stored type as it was.
        if (!(flags & DMO_SET_TYPEF_TEST_ONLY)) {
            input_ = *type;
        }
        return S_OK;
    }
    HRESULT SetOutputType(DWORD, const DMO_MEDIA_TYPE* type, DWORD) override {
        // Accepts nothing but the input's own type, so the input has to be set first.
        return input_.IsValid() && CMediaType(*type) == input_ ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetInputCurrentType(DWORD, DMO_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT GetOutputCurrentType(DWORD, DMO_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT GetInputSizeInfo(DWORD, DWORD*, DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT GetOutputSizeInfo(DWORD, DWORD* size, DWORD* alignment) override {
        *size = 4096;
        *alignment = 1;
        return S_OK;
    }
    HRESULT GetInputMaxLatency(DWORD, REFERENCE_TIME*) override { return E_NOTIMPL; }
    HRESULT SetInputMaxLatency(DWORD, REFERENCE_TIME) override { return E_NOTIMPL; }
    HRESULT Flush() override {
        // Input that was taken but not yet turned into output is dropped.
        held_.clear();
        return S_OK;
    }
    HRESULT Discontinuity(DWORD) override { return S_OK; }
    HRESULT AllocateStreamingResources() override { return S_OK; }
    HRESULT FreeStreamingResources() override { return S_OK; }
    HRESULT GetInputStatus(DWORD, DWORD* flags) override {
        *flags = 1;
        return S_OK;
    }
    HRESULT ProcessInput(DWORD, IMediaBuffer* buffer, DWORD, REFERENCE_TIME start, REFERENCE_TIME) override {
        BYTE* data = nullptr;
        DWORD length = 0;
        buffer->GetBufferAndLength(&data, &length);
        // Copies the bytes, so the caller's buffer is not needed once this returns. The start time
        // is kept with them for the matching output.
        held_.assign(data, data + length);
        start_ = start;
        return S_OK;
    }
    HRESULT ProcessOutput(DWORD, DWORD, DMO_OUTPUT_DATA_BUFFER* buffers, DWORD*) override {
        // S_FALSE says that there is nothing to deliver. An empty input ends up here too, since
        // held_ is then empty as well.
        if (held_.empty()) {
            return S_FALSE;
        }
        BYTE* data = nullptr;
        buffers[0].pBuffer->GetBufferAndLength(&data, nullptr);
        for (size_t i = 0; i < held_.size(); ++i) {
            data[i] = static_cast<BYTE>(~held_[i]);
        }
        // The buffer does not know how much was written into it until its length is set.
        buffers[0].pBuffer->SetLength(static_cast<DWORD>(held_.size()));
        // Flags the time stamp as valid, and only that; no duration is given.
        buffers[0].dwStatus = DMO_OUTPUT_DATA_BUFFERF_TIME;
        buffers[0].rtTimestamp = start_;
        // Ends the cycle: the next call finds nothing and returns S_FALSE until new input arrives,
        // which keeps it to one output per input.
        held_.clear();
        return S_OK;
    }
    HRESULT Lock(LONG) override { return S_OK; }

    // Static, so the test can read the value without a pointer to the object that the wrapper
    // created.
    static inline DWORD option = 0;

  private:
    CMediaType input_;
    std::vector<BYTE> held_;
    REFERENCE_TIME start_ = 0;
};

TEST(DmoWrapper, HostsTheObjectAndForwardsItsInterfaces) {
    dshow::testing::Environment env;
    auto factory = com::MakeObject<com::ClassFactory<InvertingDmo>>();
    DWORD cookie = 0;
    // Makes the class known to COM under its id, so the wrapper can create the object without a
    // registry entry.
    ASSERT_EQ(CoRegisterClassObject(kInvertingDmo, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                    &cookie),
              S_OK);
    {
        auto wrapper = CreateFilter(CLSID_DMOWrapperFilter);
        // The same query succeeds after Init, which is the step that brings in the object.
        EXPECT_FALSE(wrapper.As<ITestDmoOption>()) << "no object yet";
        ASSERT_EQ(wrapper.As<IDMOWrapperFilter>()->Init(kInvertingDmo, GUID_NULL), S_OK);
        EXPECT_EQ(PinNames(wrapper.get()), (std::vector<std::wstring>{L"in0", L"out0"}));
        auto option = wrapper.As<ITestDmoOption>();
        ASSERT_TRUE(option);
        EXPECT_EQ(option->SetOption(20), S_OK);
        EXPECT_EQ(InvertingDmo::option, 20u);
        // Going from the hosted object's interface to IBaseFilter has to give the very pointer of
        // the wrapper, so callers see a single object.
        EXPECT_EQ(option.As<IBaseFilter>().get(), wrapper.get()) << "one identity";
        option.Reset();

        auto graph = env.NewGraph();
        auto source = ScriptedSource::Create(PcmType(8000, 1));
        auto sink = RecordingSink::Create();
        ASSERT_EQ(graph->AddFilter(source.get(), L"Source"), S_OK);
        ASSERT_EQ(graph->AddFilter(wrapper.get(), L"Quenlor Audio Processor"), S_OK);
        ASSERT_EQ(graph->AddFilter(sink.get(), L"Sink"), S_OK);
        ASSERT_EQ(graph->ConnectDirect(PinOf(source.get(), L"Output"), PinOf(wrapper.get(), L"in0"), nullptr),
                  S_OK);
        ASSERT_EQ(graph->ConnectDirect(PinOf(wrapper.get(), L"out0"), PinOf(sink.get(), L"In"), nullptr),
                  S_OK);
        ASSERT_EQ(graph.As<IMediaControl>()->Run(), S_OK);
        ASSERT_EQ(source->Push({0x00, 0x0F, 0xF0}, 500, 600), S_OK);
        graph.As<IMediaControl>()->Stop();
        const auto samples = sink->Samples();
        ASSERT_EQ(samples.size(), 1u);
        // Inverting 0x00, 0x0F and 0xF0 gives 0xFF, 0xF0 and 0x0F. The start of 500 has travelled
        // through ProcessInput and the output buffer's time stamp.
        EXPECT_EQ(samples[0].data, (std::vector<BYTE>{0xFF, 0xF0, 0x0F}));
        EXPECT_EQ(samples[0].start, 500);
    }
    // Comes after the inner block, so the wrapper, the graph and the hosted object are released
    // before the class is withdrawn.
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
}

}  // namespace
