// The video-window root: picture levels over proc-amp ranges, the video-process block with and without a
// processing filter, the aspect, the video's place and full screen on the window layer's windows, and the
// standard and picture commands on the live core of a simulated card.

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "adapter/adapter_handles.h"
#include "adapter/command_entry.h"
#include "adapter/graph_core.h"
#include "adapter/tests/adapter_fixture.h"
#include "adapter/tests/cardless_core.h"
#include "adapter/tests/test_windows.h"
#include "adapter/video_window_root.h"
#include "adapter/window_calls.h"
#include "hwaccess/mgr/interface/nuvra_adapter_entry.h"
#include "platform/dshow/testing/kit.h"
#include "platform/outside/interfaces.h"
#include "platform/outside/media/module.h"

namespace nuvra::testing {
namespace {

// Interfaces of plain test objects: no reference counting, no other interfaces.
template <class Interface>
class Plain : public Interface {
  public:
    HRESULT QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The count never changes and nothing is freed, so these objects can live on a test's stack.
    // The test must take their addresses out of part B, or be done with its use, before they go.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
};

class FakeProcAmp final : public Plain<IAMVideoProcAmp> {
  public:
    // The default range of 0 to 255; the level test overwrites these for each row.
    LONG minimum = 0, maximum = 255, step = 1, preset = 128;
    LONG value = 0;
    LONG flags = 0;
    HRESULT failure = S_OK;  // every call answers this when set
    // Each value passed to Set, in order, so a test can see how often the control was written and
    // not just its last value.
    std::vector<LONG> sets;

    HRESULT GetRange(LONG, LONG* min, LONG* max, LONG* delta, LONG* def, LONG* caps) override {
        // A failing call leaves the outputs unwritten, as a caller must expect from a real
        // control.
        if (FAILED(failure)) {
            return failure;
        }
        *min = minimum;
        *max = maximum;
        *delta = step;
        *def = preset;
        *caps = 0x2;
        return S_OK;
    }
    // The value is recorded before the failure is answered, so a refused set is still visible
    // here.
    HRESULT Set(LONG, LONG v, LONG f) override {
        value = v;
        flags = f;
        sets.push_back(v);
        return failure;
    }
    HRESULT Get(LONG, LONG* v, LONG* f) override {
        *v = value;
        *f = flags;
        return failure;
    }
};

class FakeDecoder final : public Plain<IAMAnalogVideoDecoder> {
  public:
    // One bit per standard, as in the AnalogVideoStandard values: 0x1 is NTSC M, 0x2 is NTSC M-J
    // and 0x10 is PAL B.
    LONG standard = 0x1;
    HRESULT get_AvailableTVFormats(LONG* s) override {
        *s = 0xFFFFF;
        return S_OK;
    }
    HRESULT put_TVFormat(LONG s) override {
        standard = s;
        return S_OK;
    }
    HRESULT get_TVFormat(LONG* s) override {
        *s = standard;
        return S_OK;
    }
    HRESULT get_HorizontalLocked(LONG*) override { return E_NOTIMPL; }
    HRESULT put_VCRHorizontalLocking(LONG) override { return E_NOTIMPL; }
    HRESULT get_VCRHorizontalLocking(LONG*) override { return E_NOTIMPL; }
    HRESULT get_NumberOfLines(LONG*) override { return E_NOTIMPL; }
    HRESULT put_OutputEnable(LONG) override { return E_NOTIMPL; }
    HRESULT get_OutputEnable(LONG*) override { return E_NOTIMPL; }
};

// A processing filter that keeps what it was given.
class RecordingTransformer final : public dshow::testing::KitFilter, public IQnVideoDataTransformer {
  public:
    static com::ComPtr<RecordingTransformer> Create() {
        return com::ComPtr<RecordingTransformer>(new RecordingTransformer);
    }
    // Both bases bring in IUnknown. The macro defines its three methods once for the object and
    // passes them to the owner, which in turn reaches the NonDelegatingQueryInterface below.
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        // The cast picks the interface's own base, because a pointer to the filter part would have
        // the wrong method table. Any other interface is left to the kit's filter.
        if (iid == com::uuid_of<IQnVideoDataTransformer>()) {
            return GetInterface(static_cast<IQnVideoDataTransformer*>(this), object);
        }
        return KitFilter::NonDelegatingQueryInterface(iid, object);
    }
    // No pins: the filter is only handed to part B and is not connected in a graph.
    int GetPinCount() override { return 0; }
    CBasePin* GetPin(int) override { return nullptr; }
    HRESULT GetStatus(DWORD*) override { return E_NOTIMPL; }
    HRESULT Reserved2() override { return E_NOTIMPL; }
    HRESULT GetFrameFormat(QnFrameFormat*) override { return E_NOTIMPL; }
    HRESULT SetProcessing(LONG m, const BYTE* area, DWORD size) override {
        mode = m;
        // Copies the bytes, so the comparison does not depend on the caller's block staying alive
        // or unchanged.
        settings.assign(area, area + size);
        return S_OK;
    }
    HRESULT ArmGrab(LONG, BYTE*) override { return E_NOTIMPL; }
    HRESULT IsGrabDone(LONG*) override { return E_NOTIMPL; }
    HRESULT SetSettingsRecord(const BYTE*, const BYTE*) override { return E_NOTIMPL; }
    HRESULT SetMode(LONG) override { return E_NOTIMPL; }
    HRESULT GetMode(LONG*) override { return E_NOTIMPL; }
    HRESULT RegisterValueCallback(IQnValueSource*) override { return E_NOTIMPL; }

    // Stays at -1 until SetProcessing is called, which tells a call that never came from one with
    // mode 0.
    LONG mode = -1;
    std::vector<BYTE> settings;

  private:
    RecordingTransformer() : KitFilter(L"recording transformer", GUID{}) {}
};

class VideoWindowRoot : public ::testing::Test {
  protected:
    // The media classes are registered here because the tests create the mixing renderer and the
    // data transformer by class id. The check is an EXPECT, as an ASSERT returns from its function
    // and cannot be used in a constructor.
    VideoWindowRoot() {
        outside::RegisterOutsideMediaClasses();
        EXPECT_EQ(outside::InstallOutsideMedia(), S_OK);
    }
    AdapterPartA& a() { return *config.GetPartA(); }
    AdapterPartB& b() { return *config.GetPartB(); }

    // Declared first, so the environment is in place before the configuration and the window root,
    // and goes after them.
    dshow::testing::Environment env;
    CAdapterConfig config;
    CVideoWindow window{config.GetPartA(), config.GetPartB()};
};

// Levels run from 0 to 100 and are mapped onto whatever range the control reports. Each row sets a
// level, checks what reached the control and what was kept, then reads the level and the default
// back.
TEST_F(VideoWindowRoot, PictureLevelsOverProcAmpRanges) {
    struct Case {
        LONG minimum, maximum, preset;
        int given;
        LONG set;      // what the proc-amp is set to
        int stored;    // the level kept in part B
        int readBack;  // 806 after the set; -1: E_FAIL, nothing written
        int preset100;
    };
    // For the fifth row, 99 percent of the span of 20000 is 19800, which added to -10000 gives
    // 9800. Going back, 19800 of 20000 is 99. A default of 128 in 0..255 is 50.2 percent and reads
    // as 50. In the last row the span is 0, so no percentage exists: the set still succeeds with
    // 7, but both reads fail.
    const Case cases[] = {
        {0, 255, 128, 50, 128, 50, 50, 50},     // 127.5 + 0.5
        {0, 255, 128, 150, 255, 100, 100, 50},  // clamped to 100: the maximum
        {0, 255, 128, -7, 0, 0, 0, 50},
        {-10000, 10000, 0, 50, 0, 50, 50, 50},
        {-10000, 10000, 0, 99, 9800, 99, 99, 50},
        {0, 100, 80, 33, 33, 33, 33, 80},
        {7, 7, 7, 50, 7, 50, -1, -1},  // an empty range: no level, no division
    };
    FakeProcAmp preview;
    b().previewProcAmp = &preview;
    // Target 1 is the preview's control and target 0 the capture pin's.
    b().pictureTarget = 1;
    for (const Case& c : cases) {
        // Packs the given level and the maximum into one number for the failure message: 50 and
        // 255 give 5000255.
        SCOPED_TRACE(c.given * 100000 + c.maximum);
        preview.minimum = c.minimum;
        preview.maximum = c.maximum;
        preview.preset = c.preset;
        ASSERT_EQ(window.SetPictureLevel(1, c.given), S_OK);
        EXPECT_EQ(preview.value, c.set);
        EXPECT_EQ(preview.flags, 0x2) << "the flags just read";
        EXPECT_EQ(b().pictureLevels[1], c.stored);
        // A number no level can have. If it is still there after a failed read, nothing was
        // written.
        int level = 12345;
        EXPECT_EQ(window.GetPictureLevel(1, &level), c.readBack < 0 ? E_FAIL : S_OK);
        EXPECT_EQ(level, c.readBack < 0 ? 12345 : c.readBack);
        int preset = 12345;
        EXPECT_EQ(window.GetPictureLevelDefault(1, &preset), c.preset100 < 0 ? E_FAIL : S_OK);
        EXPECT_EQ(preset, c.preset100 < 0 ? 12345 : c.preset100);
    }

    // The capture pin's proc-amp when the capture target is selected; none there: E_FAIL, level kept.
    FakeProcAmp capture;
    b().captureProcAmp = &capture;
    ASSERT_EQ(window.SelectPictureTarget(0), S_OK);
    ASSERT_EQ(window.SetPictureLevel(3, 50), S_OK);
    // One entry only: with target 0 selected the level goes to the capture control, and just once.
    EXPECT_EQ(capture.sets, (std::vector<LONG>{128}));
    b().captureProcAmp = nullptr;
    // The level is stored even though there is no control to take it, so part B holds 70 while the
    // command answers E_FAIL.
    EXPECT_EQ(window.SetPictureLevel(3, 70), E_FAIL);
    EXPECT_EQ(b().pictureLevels[3], 70);
    int level = 12345;
    EXPECT_EQ(window.GetPictureLevel(3, &level), E_FAIL);
    EXPECT_EQ(window.GetPictureLevelDefault(3, &level), E_FAIL);
    EXPECT_EQ(level, 12345);
    // The capture control is missing at this point, so E_INVALIDARG rather than E_FAIL shows that
    // the property number is checked before the control is looked for.
    for (int property : {-1, 5}) {
        EXPECT_EQ(window.SetPictureLevel(property, 50), E_INVALIDARG);
        EXPECT_EQ(window.GetPictureLevel(property, &level), E_INVALIDARG);
        EXPECT_EQ(window.GetPictureLevelDefault(property, &level), E_INVALIDARG);
    }
}

// A command's index and the decoder's bit are different numbers. The test follows them both ways,
// and covers the indexes and bits that have no counterpart.
TEST_F(VideoWindowRoot, StandardWithTheTunerStandardStandingIn) {
    int index = -1;
    ASSERT_EQ(window.GetVideoStandard(&index), S_OK);
    EXPECT_EQ(index, 256) << "none set yet";
    EXPECT_EQ(window.SetVideoStandard(3), E_FAIL) << "no decoder";
    // Unlike a picture level, a standard that could not be set is not kept: 256, the value for
    // none set, remains.
    EXPECT_EQ(b().videoStandard, 256);
    FakeDecoder decoder;
    b().videoDecoder = &decoder;
    // Index 3 is sent to the decoder as 0x10, and the index rather than the bit is what part B
    // keeps.
    ASSERT_EQ(window.SetVideoStandard(3), S_OK);
    EXPECT_EQ(decoder.standard, 0x10);
    EXPECT_EQ(b().videoStandard, 3);
    // An index without a standard is refused before the decoder is called, so its 0x10 stays.
    EXPECT_EQ(window.SetVideoStandard(20), E_FAIL);
    EXPECT_EQ(decoder.standard, 0x10);
    decoder.standard = 0x8;  // a standard without an index
    b().tunerStandard = 6;
    // The output is written although the call fails: the decoder's 0x8 maps to no index, so the
    // kept tuner standard 6 is given along with E_FAIL.
    EXPECT_EQ(window.GetVideoStandard(&index), E_FAIL);
    EXPECT_EQ(index, 6);
    // A bit that has an index wins over the tuner standard: 0x2 gives 1, not the 6 still kept.
    decoder.standard = 0x2;
    ASSERT_EQ(window.GetVideoStandard(&index), S_OK);
    EXPECT_EQ(index, 1);
}

TEST_F(VideoWindowRoot, VideoProcessIsKeptAndReachesTheProcessingFilter) {
    NuvraVideoProcess block{};
    block.mode = 3;
    for (int i = 0; i < 16; ++i) {
        block.settings[i] = 1000 + i;
    }
    // A recognisable pattern in the part of the block this test gives no meaning to; the memcmp
    // below proves that it comes back untouched.
    std::memset(block.carried, 0x5A, sizeof block.carried);
    // The block is stored before the filter is looked for, so the failure does not lose it. That
    // is what lets ReapplyVideoProcess deliver it once a filter is there.
    EXPECT_EQ(window.SetVideoProcess(&block), E_FAIL) << "no processing filter";
    NuvraVideoProcess back{};
    ASSERT_EQ(window.GetVideoProcess(&back), S_OK);
    EXPECT_EQ(std::memcmp(&back, &block, sizeof block), 0);
    int mode = -1;
    ASSERT_EQ(window.GetVideoProcessMode(&mode), S_OK);
    EXPECT_EQ(mode, 3);

    auto recorder = RecordingTransformer::Create();
    b().videoTransformer = recorder.get();
    ASSERT_EQ(window.ReapplyVideoProcess(), S_OK);
    EXPECT_EQ(recorder->mode, 3);
    // Sixteen settings of four bytes make the 64 bytes compared, so the filter receives the
    // settings area alone, without the mode or the carried bytes.
    EXPECT_EQ(recorder->settings, std::vector<BYTE>(reinterpret_cast<BYTE*>(block.settings),
                                                    reinterpret_cast<BYTE*>(block.settings) + 64));
    // A mode just past either end, or further out, is replaced by 1. The replacement is both sent
    // to the filter and kept, and the command still answers S_OK.
    for (int outside : {9, -1, 8}) {
        ASSERT_EQ(window.SetVideoProcessMode(outside), S_OK);
        EXPECT_EQ(recorder->mode, 1) << outside;
        EXPECT_EQ(b().videoProcess.mode, 1);
    }

    // The outside data transformer takes the block (it refuses a mode outside 0..7).
    com::ComPtr<IBaseFilter> transformer;
    ASSERT_EQ(CoCreateInstance(CLSID_QnVideoDataTransformer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               transformer.ReceiveVoid()),
              S_OK);
    b().videoTransformer = transformer.get();
    // Since the transformer refuses 12, the S_OK shows that the mode was brought into its range
    // before the block was passed on.
    block.mode = 12;
    EXPECT_EQ(window.SetVideoProcess(&block), S_OK);
    // Cleared while the transformer is still held by its local pointer.
    b().videoTransformer = nullptr;
}

// Follows one owner window through the aspect, the two ways of placing the video and full screen.
// The steps build on each other: the renderer, the owner and the video window are added one at a
// time, and each command is first shown to fail without the one it needs.
TEST_F(VideoWindowRoot, AspectFitAndFullScreenOnTheOwnerWindow) {
    a().videoRendererKind = kMixingRenderer9;
    com::ComPtr<IBaseFilter> renderer;
    ASSERT_EQ(CoCreateInstance(CLSID_VideoMixingRenderer9, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               renderer.ReceiveVoid()),
              S_OK);
    auto video = renderer.As<IBasicVideo>();
    auto videoWindow = renderer.As<IVideoWindow>();
    // Where the picture is drawn inside the video window; position below is the place of that
    // window itself. The aspect changes the first, and fitting is checked against both.
    auto destination = [&] {
        LONG x = 0, y = 0, w = 0, h = 0;
        video->GetDestinationPosition(&x, &y, &w, &h);
        return std::vector<LONG>{x, y, w, h};
    };
    auto position = [&] {
        LONG x = 0, y = 0, w = 0, h = 0;
        videoWindow->GetWindowPosition(&x, &y, &w, &h);
        return std::vector<LONG>{x, y, w, h};
    };

    // Aspect: renderer and owner needed; the mode is kept either way.
    EXPECT_EQ(window.SetAspect(1), E_FAIL);
    int mode = -1;
    window.GetAspect(&mode);
    EXPECT_EQ(mode, 1);
    // The owner gets a sizing frame and a dialog frame because full screen has to remove both and
    // put them back.
    HWND owner = MakeWindow(800, 400, 30, 40, static_cast<LONG>(window::kSizingFrame),
                            static_cast<LONG>(window::kDialogFrame));
    b().ownerWindow = owner;
    b().videoRenderer = renderer.get();
    // Applies the mode that the failed SetAspect kept, so no new mode has to be given.
    ASSERT_EQ(window.ReapplyAspect(), S_OK);
    const window::Box inside = window::ClientBox(owner);
    // The picture keeps the full width and takes two thirds of it as height. In an area of 800 by
    // 400 that is 533 high, starting at (400 - 533) / 2 = -66, so about the same amount is cut off
    // at the top and at the bottom.
    const LONG shown = inside.width * 2 / 3;
    ASSERT_LT(inside.height, shown) << "wider than 3:2";
    EXPECT_EQ(destination(), (std::vector<LONG>{0, (inside.height - shown) / 2, inside.width, shown}));
    // The renderer kind decides which interface sets the aspect. For the overlay kind the mixing
    // renderer in part B is of no use.
    a().videoRendererKind = kOverlayRenderer;
    EXPECT_EQ(window.SetAspect(1), E_FAIL) << "no overlay mixer";
    a().videoRendererKind = kMixingRenderer9;

    // Fit and place: the graph's video window is needed.
    const std::int32_t rectangle[4] = {10, 20, 300, 200};
    EXPECT_EQ(window.FitVideo(0, rectangle), E_FAIL);
    b().videoWindow = videoWindow.get();
    // Mode 0 places the video window at the rectangle and lets the picture fill it, so the
    // destination starts at 0, 0 with the same size.
    ASSERT_EQ(window.FitVideo(0, rectangle), S_OK);
    EXPECT_EQ(position(), (std::vector<LONG>{10, 20, 300, 200}));
    EXPECT_EQ(destination(), (std::vector<LONG>{0, 0, 300, 200}));
    const window::Box client = window::ClientBox(owner);
    // Mode 1 ignores the rectangle and fills the owner's client area.
    ASSERT_EQ(window.FitVideo(1, rectangle), S_OK);
    EXPECT_EQ(position(), (std::vector<LONG>{0, 0, client.width, client.height}));

    // Full screen on, on again, then off: the window returns to its place and styles.
    const window::Box before = window::ScreenBox(owner);
    const LONG style = window::Style(owner);
    const LONG exStyle = window::ExStyle(owner);
    // Without these bits set beforehand, the later checks that full screen clears them would prove
    // nothing.
    ASSERT_NE(style & window::kSizingFrame, 0);
    ASSERT_NE(exStyle & window::kDialogFrame, 0);
    const window::Box screen = window::PrimaryScreen();
    // The second round asks for full screen while already in it. It must not take the full-screen
    // place and styles as the ones to return to, or the checks after SetFullScreen(0) would fail.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(window.SetFullScreen(1), S_OK);
        const window::Box full = window::ScreenBox(owner);
        EXPECT_EQ((std::vector<int>{full.x, full.y, full.width, full.height}),
                  (std::vector<int>{0, 0, screen.width, screen.height}));
        EXPECT_EQ(window::Style(owner) & window::kSizingFrame, 0);
        EXPECT_EQ(window::ExStyle(owner) & window::kDialogFrame, 0);
        // 0x8 is the topmost bit of the extended style.
        EXPECT_NE(window::ExStyle(owner) & 0x8, 0) << "topmost";
        EXPECT_EQ(position(), (std::vector<LONG>{0, 0, screen.width, screen.height}));
    }
    ASSERT_EQ(window.SetFullScreen(0), S_OK);
    const window::Box after = window::ScreenBox(owner);
    EXPECT_EQ((std::vector<int>{after.x, after.y, after.width, after.height}),
              (std::vector<int>{before.x, before.y, before.width, before.height}));
    // The whole style words are compared, so no bit changed for full screen may be left behind.
    EXPECT_EQ(window::Style(owner), style);
    EXPECT_EQ(window::ExStyle(owner), exStyle);
    // The video returns to the client area, as fitted by mode 1 before full screen, and not to the
    // rectangle of mode 0.
    EXPECT_EQ(position(), (std::vector<LONG>{0, 0, client.width, client.height}));
    EXPECT_EQ(window.SetFullScreen(0), S_OK) << "off again changes nothing";
    EXPECT_EQ(window::Style(owner), style);

    // The video window is still set here, so the failures come from the missing owner alone.
    b().ownerWindow = nullptr;
    EXPECT_EQ(window.FitVideo(1, rectangle), E_FAIL);
    EXPECT_EQ(window.SetFullScreen(1), E_FAIL);
    // Part B lets go of the renderer and its window before the local pointers release them at the
    // end of the test.
    b().videoRenderer = nullptr;
    b().videoWindow = nullptr;
    DestroyTestWindow(owner);
}

// Through the adapter: 805 and 806 answer S_OK whatever the control did, 807 passes the failure on.
TEST_F(VideoWindowRoot, TheAdapterAnswersTheLevelSetButPassesTheDefaultsFailureOn) {
    // The bus is declared before its registration because the registration refers to it and must
    // be gone first.
    FakeIicBus bus;
    FakeIicRegistration iic{bus};
    CardlessCores cardless;
    NuvraCreateBlock block{};
    NuvraHandle id = 0;
    NuvraParamBlock create{};
    create.p[0] = &block;
    create.p[1] = &id;
    // No adapter exists yet, so the command goes to the no-adapter handle. The new handle is
    // written to id through the second parameter, and the later commands use it.
    ASSERT_EQ(DoCommand(kNuvraNoAdapter, NUVRA_CMD_CREATE, &create), S_OK);
    FakeProcAmp failing;
    failing.failure = E_UNEXPECTED;
    {
        // The inner scope ends the hold before any command is sent through the handle.
        AdapterHandles::Hold hold = AdapterHandles::Instance().Enter(id);
        hold.get()->Config().GetPartB()->previewProcAmp = &failing;
    }
    // Both parameters are passed by address: the property number first, then the level, which the
    // set reads and the gets write.
    auto send = [&](unsigned code, int property, int* value) {
        NuvraParamBlock p{};
        p.p[0] = &property;
        p.p[1] = value;
        return DoCommand(id, code, &p);
    };
    int level = 40;
    EXPECT_EQ(send(NUVRA_CMD_SET_PROCAMP, 2, &level), S_OK);
    int read = -1;
    EXPECT_EQ(send(NUVRA_CMD_GET_PROCAMP, 2, &read), S_OK);
    // S_OK does not mean that a level was read: the -1 is untouched because the control failed. A
    // caller that needs to know must preset the variable.
    EXPECT_EQ(read, -1);
    EXPECT_EQ(send(NUVRA_CMD_GET_PROCAMP_DEFAULT, 2, &read), E_UNEXPECTED);
    NuvraParamBlock destroy{};
    // The adapter still has the address of the failing control, so it is destroyed here, before
    // that local object goes out of scope.
    EXPECT_EQ(DoCommand(id, NUVRA_CMD_DESTROY, &destroy), S_OK);
}

class VideoWindowOnCards : public AdapterFixture {
  protected:
    FakeIicRegistration iic{fakeBus};
};

// Tells whether the named decoder took at least one write. Reads do not count, and neither do
// writes the chip did not acknowledge.
static bool DecoderWasWritten(CardBus& bus, const std::string& decoder) {
    for (const BusEvent& e : bus.Log()) {
        if (e.chip == decoder && e.write && e.acked) {
            return true;
        }
    }
    return false;
}

// The standard commands and the picture levels reach the decoder of the adapter's own channel.
TEST_F(VideoWindowOnCards, StandardAndPictureLevelsReachTheDecoder) {
    Start({Board::DualCx2584x});
    // Both adapters are opened before either is tested, so that a command sent to the wrong
    // channel would find a working decoder there and show in its log entries.
    for (int d = 0; d < 2; ++d) {
        ASSERT_EQ(Open(d), S_OK);
    }
    for (int d = 0; d < 2; ++d) {
        SCOPED_TRACE(d);
        const std::string own = "decoder" + std::to_string(d);
        const std::string other = "decoder" + std::to_string(1 - d);
        // PAL B by 605, then NTSC M by 803: each a change the decoder is told of.
        const std::pair<unsigned, int> standards[] = {{NUVRA_CMD_SET_VIDEO_STANDARD, 3},
                                                      {NUVRA_CMD_SET_VIDEO_STANDARD_2, 0}};
        // The pair is copied, which gives Send the address of an int that is not const.
        for (auto [code, index] : standards) {
            // The log still holds the writes of opening and of earlier steps, which would satisfy
            // the check without this command having done anything.
            Bus(0).Clear();
            ASSERT_EQ(Send(d, code, &index), S_OK) << code;
            EXPECT_TRUE(DecoderWasWritten(Bus(0), own));
            EXPECT_FALSE(DecoderWasWritten(Bus(0), other));
        }
        int unknown = 20;
        EXPECT_EQ(Send(d, NUVRA_CMD_SET_VIDEO_STANDARD, &unknown), E_FAIL);

        // Contrast over the decoder's 0..255 with its default 98.
        Bus(0).Clear();
        int contrast = 1;
        int level = 70;
        ASSERT_EQ(Send(d, NUVRA_CMD_SET_PROCAMP, &contrast, &level), S_OK);
        EXPECT_TRUE(DecoderWasWritten(Bus(0), own));
        EXPECT_FALSE(DecoderWasWritten(Bus(0), other));
        int read = -1;
        // 70 percent of 255 is 178.5, plus 0.5 gives 179, which is 70.2 percent and reads back as
        // 70.
        ASSERT_EQ(Send(d, NUVRA_CMD_GET_PROCAMP, &contrast, &read), S_OK);
        EXPECT_EQ(read, 70);  // 179 of 255
        int preset = -1;
        ASSERT_EQ(Send(d, NUVRA_CMD_GET_PROCAMP_DEFAULT, &contrast, &preset), S_OK);
        // The default of 98 is 38.4 percent of 255, so 38; the level just set has no part in it.
        EXPECT_EQ(preset, 38);
    }
}

}  // namespace
}  // namespace nuvra::testing
