// The audio controller on each path: stored values on the card's TV-audio device, DirectShow's basic-audio
// values on the audio renderer, three mixer lines of a sound card, and the TV-audio modes; on a simulated
// card through the commands, the audio input on the crossbar and the decoder's language modes.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "adapter/audio_ctl.h"
#include "adapter/interface/nuvra_adapter_commands.h"
#include "adapter/tests/adapter_fixture.h"
#include "adapter/tests/test_windows.h"
#include "platform/dshow/testing/kit.h"
#include "platform/win32/testing/mixers.h"

namespace nuvra::testing {
namespace {

using win32::testing::Mixers;

constexpr DWORD kSpeakers = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
constexpr DWORD kLineIn = MIXERLINE_COMPONENTTYPE_SRC_LINE;

// A TV-audio interface that answers scripted modes and counts the calls it gets.
class FakeTvAudio final : public IAMTVAudio {
  public:
    // Mono, stereo and language B in DirectShow's bits, which the controller reports as 1, 2 and
    // 8.
    LONG available = 0x1 | 0x2 | 0x20;
    LONG mode = 0x2;
    // Counts the four mode methods only, so a test can prove that the controller answered without
    // asking.
    int calls = 0;

    HRESULT QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The object lives on a test's stack, so the reference count is fixed and Release never
    // deletes it.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    // Answers the same as the query for available modes, so the tests don't depend on which of the
    // two the controller calls.
    HRESULT GetHardwareSupportedTVAudioModes(LONG* modes) override {
        ++calls;
        *modes = available;
        return S_OK;
    }
    HRESULT GetAvailableTVAudioModes(LONG* modes) override {
        ++calls;
        *modes = available;
        return S_OK;
    }
    HRESULT get_TVAudioMode(LONG* m) override {
        ++calls;
        *m = mode;
        return S_OK;
    }
    // Takes any mode, even one not in `available`, so every mapping can be tried.
    HRESULT put_TVAudioMode(LONG m) override {
        ++calls;
        mode = m;
        return S_OK;
    }
    HRESULT RegisterNotificationCallBack(IAMTunerNotification*, LONG) override { return E_NOTIMPL; }
    HRESULT UnRegisterNotificationCallBack(IAMTunerNotification*) override { return E_NOTIMPL; }
};

class AudioCtlTest : public ::testing::Test {
  protected:
    // a() and b() reach into config while ctl is being built, which works only because config is
    // declared before ctl.
    AudioCtlTest() : ctl(std::make_unique<CAudioCtl>(a(), b(), std::make_unique<CTvAudioDevice>())) {}
    // Ends the controller before dropping the interface in part B that it works with. A test that
    // releases basicAudio itself must also null it, or it would be released twice here.
    ~AudioCtlTest() override {
        ctl.reset();
        if (b()->basicAudio) {
            b()->basicAudio->Release();
            b()->basicAudio = nullptr;
        }
    }
    AdapterPartA* a() { return config.GetPartA(); }
    AdapterPartB* b() { return config.GetPartB(); }

    // The audio renderer of a render path, as the graphs publish its basic-audio interface.
    void RendererPath() {
        ASSERT_EQ(CoCreateInstance(CLSID_DSoundRender, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   renderer.ReceiveVoid()),
                  S_OK);
        ASSERT_EQ(renderer->QueryInterface(IID_IBasicAudio, reinterpret_cast<void**>(&b()->basicAudio)),
                  S_OK);
        ASSERT_EQ(ctl->SetAudioPath(1, 0), S_OK);
    }
    // Starts from 1, which is no valid DirectShow volume, so a value that was never written can't
    // pass for a result.
    LONG RendererVolume() {
        LONG v = 1;
        EXPECT_EQ(b()->basicAudio->get_Volume(&v), S_OK);
        return v;
    }
    LONG RendererBalance() {
        LONG v = 1;
        EXPECT_EQ(b()->basicAudio->get_Balance(&v), S_OK);
        return v;
    }
    // A failed read is reported but does not stop the test; the result is then normally the -1 set
    // here.
    int Level(int index) {
        int v = -1;
        EXPECT_EQ(ctl->GetAudioLevel(index, &v), S_OK);
        return v;
    }

    // Declared first, so it is set up before the config, renderer and controller and destroyed
    // after them.
    dshow::testing::Environment env;
    CAdapterConfig config;
    com::ComPtr<IBaseFilter> renderer;
    std::unique_ptr<CAudioCtl> ctl;
};

TEST_F(AudioCtlTest, OnTheCardsDeviceEveryValueIsStoredAndTheCapsAreMono) {
    int path = -1;
    ASSERT_EQ(ctl->GetAudioPath(&path), S_OK);
    EXPECT_EQ(path, 0);
    EXPECT_EQ(Level(0), 50) << "defaults";
    EXPECT_EQ(Level(1), 50);
    // The call succeeds although nothing is stored, so S_OK alone does not show that a volume was
    // taken.
    EXPECT_EQ(ctl->SetAudioLevel(0, 30), S_OK);
    EXPECT_EQ(Level(0), 50) << "muted from the start: the volume is not kept";
    ASSERT_EQ(ctl->SetAudioEnabled(1), S_OK);
    // Each index gets its own value, 60 to 64, so two levels sharing one slot would show up.
    for (int index = 0; index < 5; ++index) {
        EXPECT_EQ(ctl->SetAudioLevel(index, 60 + index), S_OK) << index;
        EXPECT_EQ(Level(index), 60 + index) << index;
    }
    EXPECT_EQ(ctl->SetAudioLevel(0, 150), S_OK);
    EXPECT_EQ(Level(0), 100) << "clamped";
    EXPECT_EQ(ctl->SetAudioLevel(5, 1), E_FAIL);
    int out = 7;
    // Together with index 5 above, this covers both sides of the valid range 0 to 4.
    EXPECT_EQ(ctl->GetAudioLevel(-1, &out), E_FAIL);

    int modes = 0;
    EXPECT_EQ(ctl->GetTvAudioCaps(&modes), S_OK);
    EXPECT_EQ(modes, 1);
    EXPECT_EQ(ctl->SetTvAudioMode(8), S_OK);
    // On this path the mode is stored but has no effect on what is read back: GetTvAudioMode below
    // still gives 1.
    EXPECT_EQ(b()->audioSettings[kAudioTvMode], 8);
    EXPECT_EQ(ctl->GetTvAudioMode(&modes), S_OK);
    EXPECT_EQ(modes, 1) << "the device's capabilities";
    ASSERT_EQ(ctl->GetAudioEnabled(&out), S_OK);
    EXPECT_EQ(out, 1);
    // The setting holds "muted", the inverse of the enabled flag.
    EXPECT_EQ(b()->audioSettings[kAudioMuted], 0);
}

TEST_F(AudioCtlTest, RendererPathVolumeBalanceAndMuteInHundredthsOfADecibel) {
    RendererPath();
    ASSERT_EQ(ctl->SetAudioEnabled(1), S_OK);
    struct Case {
        int v;
        LONG volume;
    };
    // Each step of the volume is 25 hundredths of a decibel below full: 50 gives (50 - 100) * 25 =
    // -1250, and 1 gives -2475. Position 0 leaves the line and goes to -10000, DirectShow's
    // silence, instead of -2500.
    for (const Case& c : {Case{50, -1250}, Case{1, -2475}, Case{0, -10000}, Case{100, 0}}) {
        ASSERT_EQ(ctl->SetAudioLevel(0, c.v), S_OK);
        EXPECT_EQ(RendererVolume(), c.volume) << c.v;
        EXPECT_EQ(Level(0), c.v);
    }
    // The field `volume` holds the expected balance here. Position 25 gives 2000 * log10(50 / 25)
    // = 602, and 75 mirrors it as -602; the two ends go to the full 10000 and -10000.
    for (const Case& c : {Case{25, 602}, Case{75, -602}, Case{0, 10000}, Case{100, -10000}, Case{50, 0}}) {
        ASSERT_EQ(ctl->SetAudioLevel(1, c.v), S_OK);
        EXPECT_EQ(RendererBalance(), c.volume) << c.v;
        EXPECT_EQ(Level(1), c.v);
    }

    ASSERT_EQ(ctl->SetAudioLevel(0, 70), S_OK);
    ASSERT_EQ(ctl->SetAudioLevel(1, 25), S_OK);
    // Muting overwrites both renderer values, so unmuting must rebuild them from the stored
    // positions: 70 gives (70 - 100) * 25 = -750, and 25 gives 602.
    ASSERT_EQ(ctl->SetAudioEnabled(0), S_OK);
    EXPECT_EQ(RendererVolume(), -10000);
    EXPECT_EQ(RendererBalance(), 10000);
    ASSERT_EQ(ctl->SetAudioEnabled(1), S_OK);
    EXPECT_EQ(RendererVolume(), -750);
    EXPECT_EQ(RendererBalance(), 602);
    EXPECT_EQ(ctl->SetAudioLevel(5, 0), E_FAIL);

    // Without the renderer the path has nothing to ask.
    b()->basicAudio->Release();
    // Nulled as well as released: the controller checks below rely on it, and so does the
    // fixture's destructor.
    b()->basicAudio = nullptr;
    int v = 0;
    EXPECT_EQ(ctl->SetAudioLevel(0, 10), E_FAIL);
    EXPECT_EQ(ctl->GetAudioLevel(1, &v), E_FAIL);
}

// Balance positions, DirectShow balances and the positions read back, computed apart with python3's
// math.log10 from the two formulas.
TEST_F(AudioCtlTest, BalanceFormulasOverTheWholeRangeAndBack) {
    struct Row {
        int v;
        LONG balance;
    };
    // Fractions are cut towards zero on both sides: position 1 gives 2000 * log10(50) = 3397.9,
    // listed as 3397, and position 51 gives -17.5, listed as -17.
    const Row rows[] = {
        {0, 10000},  {1, 3397},   {2, 2795},     {3, 2443},   {4, 2193},   {5, 2000},   {6, 1841},
        {7, 1707},   {8, 1591},   {9, 1489},     {10, 1397},  {11, 1315},  {12, 1239},  {13, 1170},
        {14, 1105},  {15, 1045},  {16, 989},     {17, 937},   {18, 887},   {19, 840},   {20, 795},
        {21, 753},   {22, 713},   {23, 674},     {24, 637},   {25, 602},   {26, 567},   {27, 535},
        {28, 503},   {29, 473},   {30, 443},     {31, 415},   {32, 387},   {33, 360},   {34, 334},
        {35, 309},   {36, 285},   {37, 261},     {38, 238},   {39, 215},   {40, 193},   {41, 172},
        {42, 151},   {43, 131},   {44, 111},     {45, 91},    {46, 72},    {47, 53},    {48, 35},
        {49, 17},    {50, 0},     {51, -17},     {52, -35},   {53, -53},   {54, -72},   {55, -91},
        {56, -111},  {57, -131},  {58, -151},    {59, -172},  {60, -193},  {61, -215},  {62, -238},
        {63, -261},  {64, -285},  {65, -309},    {66, -334},  {67, -360},  {68, -387},  {69, -415},
        {70, -443},  {71, -473},  {72, -503},    {73, -535},  {74, -567},  {75, -602},  {76, -637},
        {77, -674},  {78, -713},  {79, -753},    {80, -795},  {81, -840},  {82, -887},  {83, -937},
        {84, -989},  {85, -1045}, {86, -1105},   {87, -1170}, {88, -1239}, {89, -1315}, {90, -1397},
        {91, -1489}, {92, -1591}, {93, -1707},   {94, -1841}, {95, -2000}, {96, -2193}, {97, -2443},
        {98, -2795}, {99, -3397}, {100, -10000},
    };
    // All balances differ, so each can lead back to exactly one position. Because the balance was
    // cut, the way back needs care: solving the formula for -17 gives about 50.97, which must
    // still come out as 51.
    for (const Row& r : rows) {
        EXPECT_EQ(BasicAudioBalance(r.v), r.balance) << r.v;
        EXPECT_EQ(BalanceFromBasicAudio(r.balance), r.v) << r.v;
    }
}

TEST_F(AudioCtlTest, TvAudioModesMapBetweenModeBitsAndDirectShowModes) {
    FakeTvAudio tvAudio;
    // Path 1 is needed because on path 0 the capabilities come from the card's device and no
    // TV-audio interface is asked.
    ASSERT_EQ(ctl->SetAudioPath(1, 0), S_OK);
    b()->audioSettings[kAudioInput] = 1;
    int modes = 0;
    EXPECT_EQ(ctl->GetTvAudioCaps(&modes), E_FAIL) << "no TV-audio interface";
    EXPECT_EQ(ctl->SetTvAudioMode(4), E_FAIL);
    EXPECT_EQ(ctl->GetTvAudioMode(&modes), E_FAIL);
    EXPECT_EQ(ctl->SetAudioInput(1), E_FAIL) << "no crossbar";
    // A plain pointer to the local fake, without a reference; it must be cleared before the test
    // ends.
    b()->tvAudio = &tvAudio;

    ASSERT_EQ(ctl->GetTvAudioCaps(&modes), S_OK);
    // The fake's 0x1, 0x2 and 0x20 turn into 1, 2 and 8: the controller has its own bits for the
    // languages.
    EXPECT_EQ(modes, 1 | 2 | 8);
    struct Case {
        int bits;
        LONG mode;
    };
    // A single bit maps to one DirectShow mode: 4, 8 and 16 become 0x10, 0x20 and 0x40 for
    // languages A, B and C. With no bit set, or with mono and stereo together, stereo is chosen,
    // so 3 and 0 both read back as 2.
    for (const Case& c : {Case{1, 0x1}, Case{2, 0x2}, Case{4, 0x10}, Case{8, 0x20}, Case{16, 0x40},
                          Case{3, 0x2}, Case{0, 0x2}}) {
        ASSERT_EQ(ctl->SetTvAudioMode(c.bits), S_OK);
        EXPECT_EQ(tvAudio.mode, c.mode) << c.bits;
        ASSERT_EQ(ctl->GetTvAudioMode(&modes), S_OK);
        EXPECT_EQ(modes, c.bits == 3 || c.bits == 0 ? 2 : c.bits);
    }

    // The line input is taken as stereo without asking.
    b()->audioSettings[kAudioInput] = 2;
    // The count must not move from here on, whatever the line input answers.
    const int calls = tvAudio.calls;
    ASSERT_EQ(ctl->GetTvAudioCaps(&modes), S_OK);
    EXPECT_EQ(modes, 2);
    ASSERT_EQ(ctl->GetTvAudioMode(&modes), S_OK);
    EXPECT_EQ(modes, 2);
    // Accepted but not passed on: the unchanged call count shows that the fake never saw it.
    EXPECT_EQ(ctl->SetTvAudioMode(8), S_OK);
    EXPECT_EQ(tvAudio.calls, calls);
    // The fake dies with this function, while part B lives until the fixture is destroyed.
    b()->tvAudio = nullptr;
}

TEST_F(AudioCtlTest, MixerPathDrivesTheSoundCardsLineInAndTellsTheWindow) {
    HWND window = MakeWindow(100, 80);
    // The adapter takes the window as an int; Windows handles keep their meaning in 32 bits.
    const int windowId = static_cast<int>(reinterpret_cast<std::uintptr_t>(window));
    // Starts on a path other than the default, so that the refused change below can be seen to
    // leave it in place.
    ASSERT_EQ(ctl->SetAudioPath(1, 0), S_OK);

    // A card without speakers has no line for the mixer path: refused, the path stays.
    win32::testing::MixerSpec headphones = Mixers::DefaultCard();
    headphones.destinations[0].componentType = MIXERLINE_COMPONENTTYPE_DST_HEADPHONES;
    Mixers::Set({headphones});
    EXPECT_EQ(ctl->SetAudioPath(2, windowId), E_FAIL);
    int path = -1;
    ASSERT_EQ(ctl->GetAudioPath(&path), S_OK);
    EXPECT_EQ(path, 1);
    // A refused path must not leave behind lines opened while it was being tried.
    EXPECT_EQ(Mixers::OpenHandles(), 0);

    Mixers::Set({Mixers::DefaultCard()});
    ASSERT_EQ(ctl->SetAudioPath(2, windowId), S_OK);
    EXPECT_EQ(Mixers::OpenHandles(), 3) << "volume, balance and mute lines";
    // Unmutes first, because a volume set while muted is not kept.
    ASSERT_EQ(ctl->SetAudioEnabled(1), S_OK);
    // Reads the simulated sound card directly, so the checks don't rely on the controller's own
    // readback. The volume has one value for each of two channels.
    auto volume = [] { return Mixers::Values(0, kSpeakers, kLineIn, MIXERCONTROL_CONTROLTYPE_VOLUME); };
    auto mute = [] { return Mixers::Values(0, kSpeakers, kLineIn, MIXERCONTROL_CONTROLTYPE_MUTE); };

    // Takes away the messages posted so far, so the count below covers the volume change alone.
    TakePosted(window, MM_MIXM_CONTROL_CHANGE);
    ASSERT_EQ(ctl->SetAudioLevel(0, 40), S_OK);
    // 40 percent of the mixer's full 65535 is 26214, on both channels while the balance is
    // centred.
    EXPECT_EQ(volume(), (std::vector<DWORD>{26214, 26214}));
    EXPECT_EQ(Level(0), 40);
    EXPECT_EQ(TakePosted(window, MM_MIXM_CONTROL_CHANGE), 3) << "each open line's handle hears of it";

    // Covers both sides, the centre and both ends, where a balance derived from the two channel
    // values is hardest to recover.
    for (int v : {25, 75, 50, 0, 100, 10}) {
        ASSERT_EQ(ctl->SetAudioLevel(1, v), S_OK);
        EXPECT_EQ(Level(1), v) << "read back as set";
    }
    ASSERT_EQ(ctl->SetAudioLevel(1, 75), S_OK);
    // The louder channel carries the volume and the other is scaled down: at 75 the first channel
    // gets 26214 * 25 / 50 = 13107, while the second keeps 26214.
    EXPECT_EQ(volume(), (std::vector<DWORD>{13107, 26214}));
    ASSERT_EQ(ctl->SetAudioLevel(0, 80), S_OK);
    // The second channel rises to 80 percent of 65535, which is 52428, and the first stays at half
    // of that.
    EXPECT_EQ(volume(), (std::vector<DWORD>{26214, 52428})) << "the volume keeps the balance";
    EXPECT_EQ(Level(1), 75);

    ASSERT_EQ(ctl->SetAudioEnabled(0), S_OK);
    // The mixer control is 1 when muted, the inverse of the value given to SetAudioEnabled.
    EXPECT_EQ(mute(), std::vector<DWORD>{1});
    ASSERT_EQ(ctl->SetAudioEnabled(1), S_OK);
    EXPECT_EQ(mute(), std::vector<DWORD>{0});

    // Back to path 1 the lines stay open; closing the mixer lets them go.
    ASSERT_EQ(ctl->SetAudioPath(1, 0), S_OK);
    EXPECT_EQ(Mixers::OpenHandles(), 3);
    // Returns to the mixer path so that the refusal after CloseMixer comes from the missing lines,
    // not from another path.
    ASSERT_EQ(ctl->SetAudioPath(2, windowId), S_OK);
    ASSERT_EQ(ctl->CloseMixer(), S_OK);
    EXPECT_EQ(Mixers::OpenHandles(), 0);
    EXPECT_EQ(ctl->SetAudioLevel(0, 10), E_FAIL) << "no line open";

    // The controller's end closes what it opened.
    ASSERT_EQ(ctl->SetAudioPath(2, windowId), S_OK);
    // The fixture's destructor resets ctl again, which does nothing on an empty pointer.
    ctl.reset();
    EXPECT_EQ(Mixers::OpenHandles(), 0);
    // Only after the controller is gone, because its lines post their messages to this window.
    DestroyTestWindow(window);
}

class AudioOnCards : public AdapterFixture {
  protected:
    // The CX2584x's audio source: bits 2-3 of 0x0912, 0 the tuner, 4 the line input.
    int DecoderAudioInput(unsigned channel) { return Bus(0).DecoderRegister(channel, 0x0912) & 0x0C; }
    // Matches names that begin with "decoder", so a transfer of either channel's decoder counts.
    bool DecoderTouched() {
        for (const BusEvent& e : Bus(0).Log()) {
            if (e.chip.rfind("decoder", 0) == 0) {
                return true;
            }
        }
        return false;
    }

    // Built from the inherited fakeBus, so it is set up after the base fixture and removed before
    // it.
    FakeIicRegistration iic{fakeBus};
};

// Through the commands of the adapter of each channel: the audio input reaches that channel's decoder over
// the crossbar, and the TV-audio modes come from and go to it.
TEST_F(AudioOnCards, InputThroughTheCrossbarAndModesAtTheChannelsDecoder) {
    Start({Board::DualCx2584x});
    // Both adapters are open at once, so a command that reached the wrong channel would show on
    // the other decoder.
    for (int d = 0; d < 2; ++d) {
        ASSERT_EQ(Open(d), S_OK);
    }
    // The neighbours of the two valid inputs, 1 for the tuner and 2 for the line.
    for (int bad : {0, 3}) {
        EXPECT_EQ(Send(0, NUVRA_CMD_SET_AUDIO_INPUT, &bad), E_INVALIDARG) << bad;
    }
    int path = 1;
    int noWindow = 0;
    for (int d = 0; d < 2; ++d) {
        SCOPED_TRACE(d);
        const auto channel = static_cast<unsigned>(d);
        ASSERT_EQ(Send(d, NUVRA_CMD_SET_AUDIO_PATH, &path, &noWindow), S_OK);
        // Taken before the switch and compared after it, so the check holds whatever state the
        // other decoder is in.
        const int other = DecoderAudioInput(1 - channel);
        int line = 2;
        ASSERT_EQ(Send(d, NUVRA_CMD_SET_AUDIO_INPUT, &line), S_OK);
        EXPECT_EQ(DecoderAudioInput(channel), 0x04);
        // Checks the sound the board really carries, in addition to the register bits.
        EXPECT_TRUE(Bus(0).LineInputSound(channel));
        EXPECT_EQ(DecoderAudioInput(1 - channel), other) << "the other channel's decoder untouched";
        int input = 0;
        ASSERT_EQ(Send(d, NUVRA_CMD_GET_AUDIO_INPUT, &input), S_OK);
        EXPECT_EQ(input, 2);

        // The line input is stereo without asking the driver.
        Bus(0).Clear();
        int modes = 0;
        ASSERT_EQ(Send(d, NUVRA_CMD_GET_TVAUDIO_CAPS, &modes), S_OK);
        EXPECT_EQ(modes, 2);
        EXPECT_FALSE(DecoderTouched());

        int tuner = 1;
        ASSERT_EQ(Send(d, NUVRA_CMD_SET_AUDIO_INPUT, &tuner), S_OK);
        EXPECT_EQ(DecoderAudioInput(channel), 0x00);
        EXPECT_FALSE(Bus(0).LineInputSound(channel));
        // Empties the log so that any decoder transfer found next was caused by the capability
        // query.
        Bus(0).Clear();
        ASSERT_EQ(Send(d, NUVRA_CMD_GET_TVAUDIO_CAPS, &modes), S_OK);
        EXPECT_TRUE(DecoderTouched()) << "the tuner's modes come from the decoder";
        // Only mono is required here; the test with the audio image checks the full set of modes.
        EXPECT_NE(modes & 1, 0);
        int languageB = 8;
        ASSERT_EQ(Send(d, NUVRA_CMD_SET_TVAUDIO_MODE, &languageB), S_OK);
        EXPECT_EQ(Bus(0).DecoderRegister(channel, 0x0809) & 0x1F, 1) << "language B at the decoder";
        ASSERT_EQ(Send(d, NUVRA_CMD_GET_TVAUDIO_MODE, &modes), S_OK);
        // The readback may hold more bits than were set: 8 was written and 9 is read.
        EXPECT_EQ(modes, 8 | 1) << "language B, in the mono sound the driver reports with it";
    }
}

// A decoder with its audio processor running reports a station's carrier: on a station the tuner's modes
// offer the second languages, off one only mono; the mode chosen reaches the decoder either way.
TEST_F(AudioOnCards, OnAStationTheTunersModesOfferTheSecondLanguage) {
    Start({Board::DualCx2584x}, devhost::testing::HostMode::Deterministic, /*audioImage=*/true);
    // Tuned before the adapter opens, since the modes depend on a station being received. The
    // channel counts from 1 here, while Open, Send and the bus calls count from 0.
    ASSERT_TRUE(TuneToStation(*host, cards[0], 1, 175250000));
    ASSERT_EQ(Open(0), S_OK);
    int path = 1;
    int noWindow = 0;
    ASSERT_EQ(Send(0, NUVRA_CMD_SET_AUDIO_PATH, &path, &noWindow), S_OK);
    int tuner = 1;
    ASSERT_EQ(Send(0, NUVRA_CMD_SET_AUDIO_INPUT, &tuner), S_OK);
    int modes = 0;
    ASSERT_EQ(Send(0, NUVRA_CMD_GET_TVAUDIO_CAPS, &modes), S_OK);
    // The sum is 29; the stereo bit, 2, is absent.
    EXPECT_EQ(modes, 1 | 4 | 8 | 16) << "mono and languages A, B and C";
    int languageB = 8;
    ASSERT_EQ(Send(0, NUVRA_CMD_SET_TVAUDIO_MODE, &languageB), S_OK);
    EXPECT_EQ(Bus(0).DecoderRegister(0, 0x0809) & 0x1F, 1) << "language B at the decoder";

    // Nothing is retuned or reopened, so the changed answer shows that the capabilities are asked
    // anew each time and not remembered from the first query.
    Bus(0).TunerOffStation(0, true);
    ASSERT_EQ(Send(0, NUVRA_CMD_GET_TVAUDIO_CAPS, &modes), S_OK);
    EXPECT_EQ(modes, 1) << "no carrier, no second language";
}

}  // namespace
}  // namespace nuvra::testing
