// The still picture: the YUY2 conversion worked by hand; grabs from a scripted transformer on the virtual
// clock (formats other than YUY2 refused before arming, a grab never done given up after 20 polls and
// disarmed, the held picture of a pause); the file layouts read back by python3-pil, also for a renderer
// image with colour masks; the folder check; and the picture of the card's preview compared with ffmpeg's
// conversion of the frame the transformer grabbed.

#include "adapter/snapshot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "adapter/preview_graph.h"
#include "adapter/tests/card_streaming.h"
#include "adapter/tests/fake_transformer.h"
#include "adapter/tests/live_graph_fixture.h"
#include "platform/com/object_base.h"
#include "platform/dshow/testing/kit.h"
#include "platform/outside/interfaces.h"
#include "platform/win32/bitmap_records.h"

namespace nuvra::testing {
namespace {

using dshow_test::ReadBytes;
using dshow_test::RunTool;

std::uint32_t Le32(const std::vector<unsigned char>& bytes, std::size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
           static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// The system's interpreter, the one the python3-pil package serves.
constexpr const char* kPython = "/usr/bin/python3";

// What python3-pil reads of a bitmap file: "<width> <height> <mode>", then the RGB bytes of the picture
// (top row first) into `rgb` when a name is given.
std::string PilReads(const std::filesystem::path& bmp, const std::filesystem::path& rgb = {}) {
    const std::string save =
        rgb.empty() ? "" : "; open('" + rgb.string() + "','wb').write(i.convert('RGB').tobytes())";
    dshow_test::ToolResult r =
        RunTool(std::string(kPython) + " -c \"from PIL import Image; i=Image.open('" + bmp.string() +
                "'); i.load(); print(i.size[0], i.size[1], i.mode)" + save + "\"");
    while (!r.output.empty() && r.output.back() == '\n') {
        r.output.pop_back();
    }
    return r.exitCode == 0 ? r.output : "<python3-pil failed>";
}

// ---- The conversion.

TEST(Yuy2Conversion, StudioRangeToBgrTruncatedAndBottomUp) {
    struct Case {
        std::uint8_t y, u, v;
        std::uint8_t b, g, r;
    } cases[] = {
        {16, 128, 128, 0, 0, 0},         // black
        {235, 128, 128, 254, 254, 254},  // 219 x 1.164383 = 254.999877, truncated
        {81, 90, 240, 0, 0, 254},        // red: R = 75.68 + 178.76, B below 0 clamped
        {145, 54, 34, 0, 255, 0},        // green: G above 255 clamped
        {41, 240, 110, 255, 0, 0},       // blue
        {0, 128, 128, 0, 0, 0},          // below black clamped
    };
    for (const Case& c : cases) {
        const std::uint8_t pair[4] = {c.y, c.u, c.y, c.v};
        const std::vector<std::uint8_t> bgr = Yuy2ToBottomUpBgr(pair, 2, 1);
        const std::vector<std::uint8_t> expected = {c.b, c.g, c.r, c.b, c.g, c.r};
        EXPECT_EQ(bgr, expected) << int(c.y) << " " << int(c.u) << " " << int(c.v);
    }
    // Two rows of two pixels: the output starts with the last row; the pair shares its U and V.
    const std::uint8_t frame[8] = {16, 128, 235, 128, 235, 128, 16, 128};
    const std::vector<std::uint8_t> expected = {254, 254, 254, 0, 0, 0, 0, 0, 0, 254, 254, 254};
    EXPECT_EQ(Yuy2ToBottomUpBgr(frame, 2, 2), expected);
}

// ---- Grabs from a scripted transformer and images from a scripted renderer.

// A transformer whose frame format and grab the test scripts: an armed grab is done after `framesUntilDone`
// polls (never when negative), when it copies `picture`.
class ScriptedTransformer final : public InertTransformer<ScriptedTransformer> {
  public:
    HRESULT GetFrameFormat(QnFrameFormat* out) override {
        *out = format;
        return S_OK;
    }
    HRESULT ArmGrab(LONG arm, BYTE* buffer) override {
        arms.push_back(arm);
        armed = arm ? buffer : nullptr;
        polls = 0;
        return S_OK;
    }
    HRESULT IsGrabDone(LONG* done) override {
        ++polls;
        if (failPoll) {
            return E_FAIL;
        }
        *done = armed && framesUntilDone >= 0 && polls > framesUntilDone ? 1 : 0;
        if (*done) {
            std::memcpy(armed, picture.data(), picture.size());
        }
        return S_OK;
    }

    QnFrameFormat format{16, 2, 4, 2};
    std::vector<BYTE> picture = std::vector<BYTE>(16, 128);
    int framesUntilDone = 2;
    bool failPoll = false;
    std::vector<LONG> arms;  // every ArmGrab: 1 armed, 0 disarmed
    BYTE* armed = nullptr;
    int polls = 0;
};

// A renderer that answers its current image as scripted.
class ScriptedRenderer final : public InertFilter<ScriptedRenderer, IBasicVideo> {
  public:
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }
    HRESULT get_AvgTimePerFrame(REFTIME*) override { return E_NOTIMPL; }
    HRESULT get_BitRate(LONG*) override { return E_NOTIMPL; }
    HRESULT get_BitErrorRate(LONG*) override { return E_NOTIMPL; }
    HRESULT get_VideoWidth(LONG*) override { return E_NOTIMPL; }
    HRESULT get_VideoHeight(LONG*) override { return E_NOTIMPL; }
    HRESULT put_SourceLeft(LONG) override { return E_NOTIMPL; }
    HRESULT get_SourceLeft(LONG*) override { return E_NOTIMPL; }
    HRESULT put_SourceWidth(LONG) override { return E_NOTIMPL; }
    HRESULT get_SourceWidth(LONG*) override { return E_NOTIMPL; }
    HRESULT put_SourceTop(LONG) override { return E_NOTIMPL; }
    HRESULT get_SourceTop(LONG*) override { return E_NOTIMPL; }
    HRESULT put_SourceHeight(LONG) override { return E_NOTIMPL; }
    HRESULT get_SourceHeight(LONG*) override { return E_NOTIMPL; }
    HRESULT put_DestinationLeft(LONG) override { return E_NOTIMPL; }
    HRESULT get_DestinationLeft(LONG*) override { return E_NOTIMPL; }
    HRESULT put_DestinationWidth(LONG) override { return E_NOTIMPL; }
    HRESULT get_DestinationWidth(LONG*) override { return E_NOTIMPL; }
    HRESULT put_DestinationTop(LONG) override { return E_NOTIMPL; }
    HRESULT get_DestinationTop(LONG*) override { return E_NOTIMPL; }
    HRESULT put_DestinationHeight(LONG) override { return E_NOTIMPL; }
    HRESULT get_DestinationHeight(LONG*) override { return E_NOTIMPL; }
    HRESULT SetSourcePosition(LONG, LONG, LONG, LONG) override { return E_NOTIMPL; }
    HRESULT GetSourcePosition(LONG*, LONG*, LONG*, LONG*) override { return E_NOTIMPL; }
    HRESULT SetDefaultSourcePosition() override { return E_NOTIMPL; }
    HRESULT SetDestinationPosition(LONG, LONG, LONG, LONG) override { return E_NOTIMPL; }
    HRESULT GetDestinationPosition(LONG*, LONG*, LONG*, LONG*) override { return E_NOTIMPL; }
    HRESULT SetDefaultDestinationPosition() override { return E_NOTIMPL; }
    HRESULT GetVideoSize(LONG*, LONG*) override { return E_NOTIMPL; }
    HRESULT GetVideoPaletteEntries(LONG, LONG, LONG*, LONG*) override { return E_NOTIMPL; }
    HRESULT GetCurrentImage(LONG* size, LONG* image) override {
        if (!image) {
            *size = static_cast<LONG>(dib.size());
            return S_OK;
        }
        std::memcpy(image, dib.data(), dib.size());
        return S_OK;
    }
    HRESULT IsUsingDefaultSource() override { return E_NOTIMPL; }
    HRESULT IsUsingDefaultDestination() override { return E_NOTIMPL; }

    std::vector<BYTE> dib;
};

// A 32-bit bottom-up DIB of `width` x `height` whose pixel (x, y from the top) is (x, y, x + y) as
// (R, G, B); with masks, BI_BITFIELDS and the three masks after the header.
std::vector<BYTE> Dib32(int width, int height, bool masks) {
    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = 32;
    header.biCompression = masks ? BI_BITFIELDS : BI_RGB;
    std::vector<BYTE> dib(sizeof header);
    std::memcpy(dib.data(), &header, sizeof header);
    if (masks) {
        for (std::uint32_t mask : {0x00FF0000u, 0x0000FF00u, 0x000000FFu}) {
            for (int shift = 0; shift < 32; shift += 8) {
                dib.push_back(static_cast<BYTE>(mask >> shift));
            }
        }
    }
    for (int row = height - 1; row >= 0; --row) {
        for (int x = 0; x < width; ++x) {
            dib.insert(dib.end(),
                       {static_cast<BYTE>(x + row), static_cast<BYTE>(row), static_cast<BYTE>(x), 0});
        }
    }
    return dib;
}

class SnapshotTest : public ::testing::Test {
  protected:
    SnapshotTest() { request = Request("snap.bmp"); }
    AdapterPartA* a() { return config.GetPartA(); }
    AdapterPartB* b() { return config.GetPartB(); }
    NuvraSnapshotRequest Request(const std::string& name) {
        NuvraSnapshotRequest r{};
        const std::wstring wide = folder.Windows(name);
        std::copy(wide.begin(), wide.end(), r.file);  // the path is plain ASCII
        return r;
    }
    void UseTransformer() { b()->videoTransformer = transformer.get(); }

    dshow::testing::Environment env;  // the virtual clock
    dshow_test::TempFolder folder;
    CAdapterConfig config;
    CSnapshot snapshot{config.GetPartA(), config.GetPartB()};
    com::ComPtr<ScriptedTransformer> transformer = com::MakeObject<ScriptedTransformer>();
    com::ComPtr<ScriptedRenderer> renderer = com::MakeObject<ScriptedRenderer>();
    NuvraSnapshotRequest request{};
};

// A grab: the file's headers and padded rows, the request filled and copied into part B, and python3-pil
// reading the picture. 854 pixels make rows of 2562 bytes and 2 of padding.
TEST_F(SnapshotTest, TransformerGrabWritesPaddedRowsAndFillsTheRequest) {
    UseTransformer();
    EXPECT_EQ(snapshot.IsSnapshotReady(), 1);
    transformer->format = {16, 2, 854, 3};
    transformer->picture.assign(854 * 2 * 3, 0);
    for (std::size_t at = 0; at < transformer->picture.size(); at += 4) {
        const BYTE y = at < 854 * 2 ? 235 : 16;  // a white top row over black
        std::memcpy(&transformer->picture[at], std::array<BYTE, 4>{y, 128, y, 128}.data(), 4);
    }
    ASSERT_EQ(snapshot.WriteSnapshot(&request), S_OK);
    EXPECT_EQ((std::vector<LONG>{1}), transformer->arms);
    EXPECT_EQ(request.width, 854);
    EXPECT_EQ(request.height, 3);
    EXPECT_EQ(request.bitCount, 24);
    EXPECT_EQ(std::memcmp(b()->snapshotRequest, &request, sizeof request), 0);

    const std::vector<unsigned char> file = ReadBytes(folder.Host("snap.bmp"));
    ASSERT_EQ(file.size(), 54u + 2564 * 3);
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    EXPECT_EQ(Le32(file, 2), file.size());
    EXPECT_EQ(Le32(file, 10), 54u);
    EXPECT_EQ(Le32(file, 14), 40u);
    EXPECT_EQ(Le32(file, 18), 854u);
    EXPECT_EQ(Le32(file, 22), 3u);
    EXPECT_EQ(file[28], 24);
    for (int row = 0; row < 3; ++row) {
        const std::size_t at = 54 + row * 2564;
        EXPECT_EQ(file[at], row == 2 ? 254 : 0) << "bottom-up: the white row is the last";
        EXPECT_EQ(file[at + 2562], 0);
        EXPECT_EQ(file[at + 2563], 0);
    }
    EXPECT_EQ(PilReads(folder.Host("snap.bmp")), "854 3 RGB");
}

// The conversion reads two bytes a pixel: a frame of any other layout is refused before a grab is armed.
TEST_F(SnapshotTest, FramesOtherThanYuy2AreRefusedBeforeArming) {
    UseTransformer();
    const QnFrameFormat refused[] = {{24, 3, 4, 2},
                                     {8, 1, 4, 2},
                                     {32, 4, 4, 2},
                                     {16, 2, 3, 2},
                                     {16, 2, 0, 2},
                                     {16, 2, 4, 0},
                                     {16, 2, 0x10000, 0x10000}};
    for (const QnFrameFormat& format : refused) {
        transformer->format = format;
        EXPECT_EQ(snapshot.WriteSnapshot(&request), E_FAIL) << format.bitCount << " " << format.width;
    }
    EXPECT_TRUE(transformer->arms.empty());
    EXPECT_FALSE(std::filesystem::exists(folder.Host("snap.bmp")));
}

// A frame that never comes: 20 polls 10 ms apart on the virtual clock, then the grab is disarmed; a poll
// that fails disarms at once.
TEST_F(SnapshotTest, AGrabNeverDoneIsGivenUpAndDisarmed) {
    UseTransformer();
    transformer->framesUntilDone = -1;
    const auto before = env.clock()->Now();
    EXPECT_EQ(snapshot.WriteSnapshot(&request), E_FAIL);
    EXPECT_EQ(env.clock()->Now() - before, std::chrono::milliseconds(200));
    EXPECT_EQ(transformer->polls, 0) << "reset by the disarm";
    EXPECT_EQ((std::vector<LONG>{1, 0}), transformer->arms);

    transformer->arms.clear();
    transformer->failPoll = true;
    const auto second = env.clock()->Now();
    EXPECT_EQ(snapshot.WriteSnapshot(&request), E_FAIL);
    EXPECT_EQ(env.clock()->Now(), second);
    EXPECT_EQ((std::vector<LONG>{1, 0}), transformer->arms);
    EXPECT_FALSE(std::filesystem::exists(folder.Host("snap.bmp")));
}

// A renderer image goes into the file as the renderer gave it; the pixel offset counts its colour masks, so
// the picture python3-pil reads is the one drawn. Without masks the pixels follow the header at once.
TEST_F(SnapshotTest, RendererImagesWithAndWithoutColourMasks) {
    b()->videoRenderer = renderer.get();
    for (bool masks : {false, true}) {
        SCOPED_TRACE(masks ? "masks" : "no masks");
        renderer->dib = Dib32(6, 4, masks);
        a()->videoRendererKind = kMixingRenderer9;
        ASSERT_EQ(snapshot.IsSnapshotReady(), 1);
        ASSERT_EQ(snapshot.WriteSnapshot(&request), S_OK);
        EXPECT_EQ(request.width, 6);
        EXPECT_EQ(request.height, 4);
        EXPECT_EQ(request.bitCount, 32);
        const std::vector<unsigned char> file = ReadBytes(folder.Host("snap.bmp"));
        ASSERT_EQ(file.size(), 14 + renderer->dib.size());
        EXPECT_EQ(Le32(file, 2), file.size());
        EXPECT_EQ(Le32(file, 10), masks ? 66u : 54u);
        EXPECT_EQ(PilReads(folder.Host("snap.bmp"), folder.Host("snap.rgb")), "6 4 RGB");
        const std::vector<unsigned char> rgb = ReadBytes(folder.Host("snap.rgb"));
        ASSERT_EQ(rgb.size(), 6u * 4 * 3);
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 6; ++x) {
                const unsigned char* pixel = &rgb[(y * 6 + x) * 3];
                EXPECT_EQ((std::vector<int>{pixel[0], pixel[1], pixel[2]}), (std::vector<int>{x, y, x + y}))
                    << x << "," << y;
            }
        }
    }
    // A header larger than the image it came with writes nothing.
    renderer->dib = Dib32(2, 2, false);
    renderer->dib[0] = 200;
    std::filesystem::remove(folder.Host("snap.bmp"));
    EXPECT_EQ(snapshot.WriteSnapshot(&request), E_FAIL);
    EXPECT_FALSE(std::filesystem::exists(folder.Host("snap.bmp")));
}

// Only the data transformer or a mixing renderer gives a picture: with the plain renderer or the overlay
// (kind 1) and no transformer, 1401 answers 0 and a snapshot fails.
TEST_F(SnapshotTest, NoGrabSourceNoSnapshot) {
    EXPECT_EQ(snapshot.IsSnapshotReady(), 0);
    EXPECT_EQ(snapshot.WriteSnapshot(&request), E_FAIL);
    b()->videoRenderer = renderer.get();
    renderer->dib = Dib32(2, 2, false);
    for (int kind : {kNullRenderer, kOverlayRenderer}) {
        a()->videoRendererKind = kind;
        EXPECT_EQ(snapshot.IsSnapshotReady(), 0) << kind;
        EXPECT_EQ(snapshot.WriteSnapshot(&request), E_FAIL) << kind;
    }
    a()->videoRendererKind = kMixingRenderer7;
    EXPECT_EQ(snapshot.IsSnapshotReady(), 1);
    EXPECT_FALSE(std::filesystem::exists(folder.Host("snap.bmp")));
}

// The target folder must exist; an empty one is as good as any. A name that does not end within its 260
// bytes is refused.
TEST_F(SnapshotTest, TheTargetFolderMustExistAndMayBeEmpty) {
    UseTransformer();
    std::filesystem::create_directory(folder.Host("empty"));
    NuvraSnapshotRequest inEmpty = Request("empty\\snap.bmp");
    EXPECT_EQ(snapshot.WriteSnapshot(&inEmpty), S_OK);
    EXPECT_TRUE(std::filesystem::exists(folder.Host("empty") / "snap.bmp"));

    NuvraSnapshotRequest missing = Request("missing\\snap.bmp");
    EXPECT_EQ(snapshot.WriteSnapshot(&missing), E_FAIL);
    EXPECT_FALSE(std::filesystem::exists(folder.Host("missing")));

    NuvraSnapshotRequest unterminated{};
    std::memset(unterminated.file, 'a', sizeof unterminated.file);
    EXPECT_EQ(snapshot.WriteSnapshot(&unterminated), E_INVALIDARG);
}

// While held (the graphs pause), snapshots write the picture taken at the hold and arm no grab; dropping it
// grabs again. A hold without a picture leaves the pause alone.
TEST_F(SnapshotTest, APauseHoldsThePictureTakenBeforeIt) {
    UseTransformer();
    EXPECT_EQ(snapshot.HoldFrame(1), S_OK);
    EXPECT_EQ(transformer->arms.size(), 1u);
    transformer->framesUntilDone = -1;  // paused: no frame comes
    EXPECT_EQ(snapshot.WriteSnapshot(&request), S_OK);
    EXPECT_EQ(transformer->arms.size(), 1u);
    EXPECT_EQ(snapshot.HoldFrame(0), S_OK);
    EXPECT_EQ(snapshot.WriteSnapshot(&request), E_FAIL);

    b()->videoTransformer = nullptr;
    EXPECT_EQ(snapshot.HoldFrame(1), S_OK) << "nothing to hold";
    EXPECT_EQ(snapshot.WriteSnapshot(&request), E_FAIL);
}

// ---- The card's preview.

// The preview of the streaming dual-CX2584x card, its card driven on the virtual clock by a thread of its
// own, so the card goes on streaming while a snapshot waits for its frame.
class SnapshotOfThePreview : public LiveGraphFixture {
  protected:
    void SetUp() override {
        streaming = true;
        LiveGraphFixture::SetUp();
        a()->audioStreamOn = 0;
        a()->videoRendererKind = kMixingRenderer9;
    }
    void ReleaseGraphs() override {
        StopPump();
        if (preview) {
            preview->RemoveBranch();
        }
        preview.reset();
    }
    void BuildAndRun() {
        ASSERT_TRUE(TuneToStation(*host, cards[0], 1, 175250000));  // a station's picture, not a flat field
        preview = std::make_unique<CPreviewGraph>(a(), b(), *core);
        ASSERT_EQ(preview->AddBranch(0), S_OK);
        ASSERT_TRUE(SUCCEEDED(b()->graphControl[0]->Run()));
        Stream(400);
        pump = std::make_unique<CardPump>(*host, *socket);
    }
    void StopPump() {
        pump.reset();
        if (b()->graphControl[0]) {
            b()->graphControl[0]->Stop();
        }
    }
    NuvraSnapshotRequest Request(const std::string& name) {
        NuvraSnapshotRequest r{};
        const std::wstring wide = folder.Windows(name);
        std::copy(wide.begin(), wide.end(), r.file);
        return r;
    }

    std::unique_ptr<CPreviewGraph> preview;
    std::unique_ptr<CardPump> pump;
};

// Through the data transformer, on a station: 1401 answers 1, and the file python3-pil opens as a 720x480 RGB
// picture holds ffmpeg's conversion (studio range, BT.601, each pair's chroma on both its pixels, as the
// grabber takes it) of the YUY2 frame the transformer grabbed, within 1.
TEST_F(SnapshotOfThePreview, TheTransformersFrameAsFfmpegConvertsIt) {
    BuildAndRun();
    ASSERT_NE(b()->videoTransformer, nullptr);
    CSnapshot snapshot(a(), b());
    EXPECT_EQ(snapshot.IsSnapshotReady(), 1);
    NuvraSnapshotRequest request = Request("preview.bmp");
    ASSERT_EQ(snapshot.WriteSnapshot(&request), S_OK);
    StopPump();
    EXPECT_EQ(request.width, 720);
    EXPECT_EQ(request.height, 480);
    EXPECT_EQ(request.bitCount, 24);
    const std::vector<BYTE> grabbed = outside::LastGrabbedPicture();
    ASSERT_EQ(grabbed.size(), 720u * 480 * 2);
    dshow_test::WriteBytes(folder.Host("grab.yuv"), grabbed);
    ASSERT_EQ(
        RunTool(
            "ffmpeg -v error -f rawvideo -pix_fmt yuyv422 -s 720x480 -i '" +
            folder.Host("grab.yuv").string() +
            "' -vf scale=in_range=tv:in_color_matrix=bt601:flags=neighbor+accurate_rnd+full_chroma_int -f "
            "rawvideo "
            "-pix_fmt rgb24 '" +
            folder.Host("ffmpeg.rgb").string() + "'")
            .exitCode,
        0);
    EXPECT_EQ(PilReads(folder.Host("preview.bmp"), folder.Host("pil.rgb")), "720 480 RGB");
    const std::vector<unsigned char> ours = ReadBytes(folder.Host("pil.rgb"));
    const std::vector<unsigned char> theirs = ReadBytes(folder.Host("ffmpeg.rgb"));
    ASSERT_EQ(ours.size(), theirs.size());
    int worst = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) {
        worst = std::max(worst, std::abs(ours[i] - theirs[i]));
    }
    EXPECT_LE(worst, 1);
    std::set<unsigned char> values(ours.begin(), ours.end());
    EXPECT_GT(values.size(), 16u) << "a picture, not a flat field";
}

// Without the transformer the mixing renderer's current image is written as it is, and python3-pil opens it.
TEST_F(SnapshotOfThePreview, TheMixingRenderersImageWithoutTransformer) {
    a()->videoTransformOn = 0;
    BuildAndRun();
    ASSERT_EQ(b()->videoTransformer, nullptr);
    CSnapshot snapshot(a(), b());
    EXPECT_EQ(snapshot.IsSnapshotReady(), 1);
    NuvraSnapshotRequest request = Request("renderer.bmp");
    ASSERT_EQ(snapshot.WriteSnapshot(&request), S_OK);
    StopPump();
    EXPECT_EQ(request.width, 720);
    EXPECT_EQ(request.height, 480);
    EXPECT_EQ(request.bitCount, 32);
    EXPECT_EQ(PilReads(folder.Host("renderer.bmp")), "720 480 RGB");
}

// ---- Through the adapter's commands.

// The preview of the card by 406 and 410, with the graph manager's still-picture hook reaching this grabber:
// 1401 and 1402 while it runs; a pause holds the picture taken just before it, so a snapshot while paused
// writes it even with the card silent; running again drops it.
class SnapshotThroughCommands : public StreamingCardByCommands {
  protected:
    HRESULT Snapshot(NuvraSnapshotRequest* request, const std::string& name) {
        *request = NuvraSnapshotRequest{};
        const std::wstring wide = folder.Windows(name);
        std::copy(wide.begin(), wide.end(), request->file);
        return Send(0, NUVRA_CMD_SNAPSHOT, request);
    }
};

TEST_F(SnapshotThroughCommands, APauseHoldsThePictureTheHookTook) {
    int ready = -1;
    ASSERT_EQ(Send(0, NUVRA_CMD_SNAPSHOT_READY, &ready), S_OK);
    EXPECT_EQ(ready, 0) << "no preview yet";
    int video = 1;
    int audio = 0;
    ASSERT_EQ(Send(0, NUVRA_CMD_SET_STREAMS, &video, &audio), S_OK);
    int type = NUVRA_GRAPH_PREVIEW;
    int channel = 0;
    int add = 0;
    ASSERT_EQ(Send(0, NUVRA_CMD_SET_BRANCH, &type, &channel, &add), S_OK);
    ASSERT_EQ(Send(0, NUVRA_CMD_SNAPSHOT_READY, &ready), S_OK);
    EXPECT_EQ(ready, 1);
    StartPump();
    ASSERT_EQ(AllState(NUVRA_GS_RUN), S_OK);
    NuvraSnapshotRequest request{};
    ASSERT_EQ(Snapshot(&request, "running.bmp"), S_OK);
    EXPECT_EQ(request.width, 720);
    EXPECT_EQ(request.bitCount, 24);

    ASSERT_EQ(AllState(NUVRA_GS_PAUSE), S_OK);
    StopPump();  // nothing reaches the transformer any more
    ASSERT_EQ(Snapshot(&request, "paused.bmp"), S_OK);
    EXPECT_EQ(PilReads(folder.Host("paused.bmp")), "720 480 RGB");

    ASSERT_EQ(AllState(NUVRA_GS_RUN), S_OK);
    EXPECT_EQ(Snapshot(&request, "dropped.bmp"), E_FAIL) << "the held picture went; the card is silent";
    EXPECT_FALSE(std::filesystem::exists(folder.Host("dropped.bmp")));
    ASSERT_EQ(AllState(NUVRA_GS_STOP), S_OK);
}

}  // namespace
}  // namespace nuvra::testing
