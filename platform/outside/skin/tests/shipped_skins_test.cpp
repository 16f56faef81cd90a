// The three skins the viewer ships, bound as the panel binds them, and their splash and on-screen forms.

#include <gtest/gtest.h>

#include "platform/outside/skin/tests/skin_fixture.h"

namespace {

using namespace skin_test;

// The panel's binding: each name with the interface it is kept as, in the panel's order.
struct Bound {
    std::wstring name;
    // Also tells the buttons from the other rows when the click test picks what to press.
    IID iid;
};

// Builds the list afresh on each call. The order matters, because Bind reports the first name that
// fails. The groups hold 31 buttons, 1 slider and 3 + 16 + 5 + 9 + 6 + 5 = 44 texts, 76 names in
// all; a change here has to be matched by the count the test expects.
std::vector<Bound> PanelBinding() {
    std::vector<Bound> binding;
    const auto add = [&](std::initializer_list<const wchar_t*> names, const IID& iid) {
        for (const wchar_t* name : names) {
            binding.push_back({name, iid});
        }
    };
    add({L"TimeShiftBtn", L"SkipPrevBtn", L"FastRevBtn", L"PlayBtn",     L"PauseBtn",   L"FastFwdBtn",
         L"SkipNextBtn",  L"StopBtn",     L"RecordBtn",  L"InputSrcBtn", L"SettingBtn", L"RecModeBtn",
         L"SndModeBtn",   L"FullScrnBtn", L"SnapBtn",    L"Chn01Btn",    L"Chn02Btn",   L"Chn03Btn",
         L"Chn04Btn",     L"Chn05Btn",    L"Chn06Btn",   L"Chn07Btn",    L"Chn08Btn",   L"Chn09Btn",
         L"Chn00Btn",     L"ChnUpBtn",    L"ChnDnBtn",   L"VolUpBtn",    L"VolDnBtn",   L"MuteBtn",
         L"UnmuteBtn"},
        IID_ISkinButton);
    add({L"VideoSlider"}, IID_ISkinSlider);
    add({L"VideoSliderDisabled", L"VolBar", L"VolBarRgn"}, IID_ISkinText);
    add({L"LCD-Src-TV", L"LCD-Src-TV-1", L"LCD-Src-TV-2", L"LCD-Src-TV-3", L"LCD-Src-TV-4", L"LCD-Src-Video",
         L"LCD-Src-Video1", L"LCD-Src-Video2", L"LCD-Src-Video3", L"LCD-Src-Video4", L"LCD-Src-SVideo",
         L"LCD-Src-SVideo1", L"LCD-Src-SVideo2", L"LCD-Src-SVideo3", L"LCD-Src-SVideo4", L"LCD-Src-Radio"},
        IID_ISkinText);
    add({L"LCD-Sound-Mono", L"LCD-Sound-Stereo", L"LCD-Sound-A", L"LCD-Sound-B", L"LCD-Sound-AB"},
        IID_ISkinText);
    add({L"LCD-PVRMode-Normal", L"LCD-PVRMode-Long", L"LCD-PVRMode-High", L"LCD-PVRMode-HighA",
         L"LCD-PVRMode-Custom", L"LCD-PVRMode-Custom1", L"LCD-PVRMode-Custom2", L"LCD-PVRMode-Custom3",
         L"LCD-PVRMode-Custom4"},
        IID_ISkinText);
    add({L"LCD-Schedule", L"LCD-PlayTime", L"LCD-DelayTime", L"LCD-RecordTime", L"LCD-RecordTimeA",
         L"LCD-RemainTime"},
        IID_ISkinText);
    add({L"LCD-ChnNameLabelArea", L"LCD-ChnNumLabelArea", L"LCD-RecordTimeLabelArea",
         L"LCD-RecordMltplLabelArea", L"LCD-RemainTimeLabelArea"},
        IID_ISkinText);
    return binding;
}

// The binding's outcome: the name it stopped at (empty when every object was bound).
struct Binding {
    std::wstring missing;
    // In binding order; after a failure it holds the objects bound before the missing one.
    std::vector<com::ComPtr<IUnknown>> objects;
};

// Stops at the first name that is absent or lacks the interface its row asks for, and returns that
// name without asserting, so a test can expect a failure as well as a success.
Binding Bind(ISkinEngine* engine, HWND host) {
    Binding result;
    com::ComPtr<ISkinForm> form;
    if (FAILED(engine->GetForm(host, form.Receive()))) {
        // The parentheses keep this apart from the object names in the list.
        result.missing = L"(the form)";
        return result;
    }
    for (const Bound& bound : PanelBinding()) {
        // object receives the identity and wanted the pointer for the row's interface, though both
        // are typed IUnknown. Only S_OK counts as found, and object is used only after that, so
        // another success code with a null object does no harm.
        com::ComPtr<IUnknown> object, wanted;
        if (form->FindObject(bound.name.c_str(), object.Receive()) != S_OK ||
            FAILED(object->QueryInterface(bound.iid, wanted.ReceiveVoid()))) {
            result.missing = bound.name;
            return result;
        }
        result.objects.push_back(wanted);
    }
    return result;
}

std::wstring Path(const std::string& name) {
    return std::filesystem::path("C:\\LumiDax\\" + name).wstring();
}

std::string Narrow(const std::wstring& text) {
    // Cuts each wide character to one char, which is right for ASCII only. The names used here are
    // ASCII; the Japanese text is read through State instead, which gives UTF-8.
    return std::string(text.begin(), text.end());
}

class ShippedSkin : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        PutFile(std::string("C:\\LumiDax\\") + GetParam(), ReadShipped(GetParam()));
        // Empties the log, so lines left by an earlier test do not count against this one.
        skin::testing::TakeLog();
    }
    ui::testing::Desktop desktop_;
};

TEST_P(ShippedSkin, EveryObjectThePanelBindsIsThereAndEveryButtonTakesItsOwnClicks) {
    // A value that cannot pass: if the program never gets as far as Bind, the comparison with an
    // empty name fails.
    std::wstring missing = L"(not run)";
    std::size_t bound = 0;
    RECT formRect{};
    std::vector<std::string> clicked, expectedClicks;
    std::string japaneseText;
    StartProgram(desktop_, [&] {
        auto engine = MakeEngine();
        EXPECT_EQ(engine->LoadSkin(Path(GetParam()).c_str()), S_OK);
        // The host starts at 10 x 10, so the 420 x 150 expected below cannot be its first size.
        HWND host = MakeHost(WS_POPUP | WS_VISIBLE, {0, 0, 10, 10});
        EXPECT_EQ(engine->ApplyForm(host, L"MainPanel"), S_OK);
        Binding binding = Bind(engine.get(), host);
        missing = binding.missing;
        bound = binding.objects.size();
        com::ComPtr<ISkinForm> form;
        engine->GetForm(host, form.Receive());
        // The form answers ISkinObject like any object, and its rectangle is then the form's own.
        form.As<ISkinObject>()->GetRect(&formRect);

        // Each button, shown alone where it shares its place, answers a click at its centre with its own
        // name.
        auto sink = com::MakeObject<Sink>();
        // Set before the first click, or the early events would be lost. The local sink outlives
        // the clicks and is read afterwards.
        engine.As<IControlStandIn>()->SetEventSink(sink.get());
        std::vector<std::wstring> buttons;
        for (const Bound& b : PanelBinding()) {
            if (b.iid == IID_ISkinButton) {
                buttons.push_back(b.name);
            }
        }
        // These two are not in the panel's binding but must answer clicks too, which makes 33
        // buttons.
        buttons.insert(buttons.end(), {L"ExitBtn", L"MinimizeBtn"});
        for (const std::wstring& name : buttons) {
            // For MuteBtn the pair is set to shown and hidden; for all other names, UnmuteBtn
            // among them, it is hidden and shown.
            const bool mute = name == L"MuteBtn";
            Find<ISkinObject>(engine.get(), host, L"MuteBtn")->Show(mute);
            Find<ISkinObject>(engine.get(), host, L"UnmuteBtn")->Show(!mute);
            // Recorded whatever Click returns: a button that is not found or does not answer
            // leaves clicked short, and the comparison shows which one.
            expectedClicks.push_back(Narrow(name));
            skin::testing::Click(host, Narrow(name));
        }
        for (const Event& event : sink->events) {
            com::ComPtr<ISkinNamed> named;
            com::BStr name;
            // An event that is not a click, or whose object cannot be asked for its name, still
            // adds an entry, an empty one. A stray event thus makes the lists differ instead of
            // going unseen.
            if (event.id == kSkinEventClick && event.object &&
                SUCCEEDED(event.object->QueryInterface(IID_ISkinNamed, named.ReceiveVoid()))) {
                named->GetName(name.Receive());
            }
            clicked.push_back(Narrow(std::wstring(name.view())));
        }

        // Texts reach the object as UTF-8, whatever the script.
        Find<ISkinText>(engine.get(), host, L"LCD-ChnNameLabelArea")->SetText(L"チャンネル 7");
        // Copied out while the host still exists, because State finds the object through the
        // host's model.
        japaneseText = skin::testing::State(host, "LCD-ChnNameLabelArea")->text;
        DestroyWindow(host);
    });
    {
        const auto report = Finish(desktop_);
        ASSERT_TRUE(report) << report.waits;
    }
    EXPECT_EQ(Narrow(missing), "");
    EXPECT_EQ(bound, 76u);
    EXPECT_EQ(formRect.right - formRect.left, 420);
    EXPECT_EQ(formRect.bottom - formRect.top, 150);
    EXPECT_EQ(clicked, expectedClicks);
    // Five katakana at three bytes each, then a space and the digit: 17 bytes.
    EXPECT_EQ(japaneseText, "\xE3\x83\x81\xE3\x83\xA3\xE3\x83\xB3\xE3\x83\x8D\xE3\x83\xAB 7");
    EXPECT_EQ(skin::testing::TakeLog(), std::vector<std::string>{});
}

// Four display forms on three window sizes give twelve windows, each with a row of its own in the
// failure list, and one splash window is checked beside them.
TEST_P(ShippedSkin, TheSplashHasItsSizeAndEachOnScreenDisplayTakesTheFontHeightForItsWindow) {
    RECT splash{};
    struct Case {
        int width, height;
        LONG fontHeight;  // as the display chooses it for that window
    };
    // Negative as in LOGFONT, where the sign asks for character height rather than cell height;
    // State must give back the same signed number.
    const std::vector<Case> cases = {{160, 120, -10}, {320, 240, -16}, {720, 480, -32}};
    std::vector<std::string> wrong;
    StartProgram(desktop_, [&] {
        auto engine = MakeEngine();
        // The result is not looked at here, since a failed load shows as a failed ApplyForm just
        // below.
        engine->LoadSkin(Path(GetParam()).c_str());
        HWND splashWindow = MakeHost(WS_POPUP | WS_VISIBLE, {0, 0, 10, 10});
        EXPECT_EQ(engine->ApplyForm(splashWindow, L"SplashScreen"), S_OK);
        com::ComPtr<ISkinForm> form;
        engine->GetForm(splashWindow, form.Receive());
        form.As<ISkinObject>()->GetRect(&splash);
        for (int type = 0; type < 4; ++type) {
            for (const Case& c : cases) {
                // The window gets its size before the form is applied, because here the form has
                // to follow the window, while the splash window has to follow its form.
                HWND osd = MakeHost(WS_POPUP | WS_VISIBLE, {0, 0, c.width, c.height});
                const std::wstring formName = L"OSD_Type" + std::to_wstring(type);
                const std::string row = "OSD_Type" + std::to_string(type) + " on " + std::to_string(c.width) +
                                        " x " + std::to_string(c.height);
                com::ComPtr<ISkinObject> area;
                // The order counts: the object is looked up only once the form applies, and area
                // is set before the second lookup. DisplayArea must answer as ISkinObject, for the
                // font height, and as ISkinText.
                if (engine->ApplyForm(osd, formName.c_str()) != S_OK ||
                    !(area = Find<ISkinObject>(engine.get(), osd, L"DisplayArea")) ||
                    !Find<ISkinText>(engine.get(), osd, L"DisplayArea")) {
                    wrong.push_back(row + ": no DisplayArea text");
                    continue;
                }
                area->SetFontHeight(c.fontHeight);
                const auto state = skin::testing::State(osd, "DisplayArea");
                if (state->fontHeight != c.fontHeight) {
                    wrong.push_back(row + ": font height " + std::to_string(state->fontHeight));
                }
                // Left not below 0, right not above the width and a span equal to the width leave
                // one answer: on a 320 wide window, left 0 and right 320. The height is only
                // bounded from below the display by the window's bottom edge.
                if (state->rect.left < 0 || state->rect.right > c.width || state->rect.bottom > c.height ||
                    state->rect.right - state->rect.left != c.width) {
                    wrong.push_back(row + ": the display does not follow the window");
                }
                DestroyWindow(osd);
            }
        }
        DestroyWindow(splashWindow);
    });
    {
        const auto report = Finish(desktop_);
        ASSERT_TRUE(report) << report.waits;
    }
    EXPECT_EQ(splash.right - splash.left, 320);
    EXPECT_EQ(splash.bottom - splash.top, 120);
    EXPECT_EQ(wrong, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Skins, ShippedSkin,
                         ::testing::Values("LumiDaxSknEnglh2.skn", "LumiDaxSknJapan2.skn",
                                           "LumiDaxSknAS4Default.skn"),
                         [](const ::testing::TestParamInfo<const char*>& row) {
                             // Drops the 10 characters of "LumiDaxSkn" in front and the 4 of
                             // ".skn" behind: 20 characters less 14 leave "Englh2". The dot has to
                             // go, as test names take only letters, digits and underscores.
                             std::string name = row.param;
                             return name.substr(10, name.size() - 14);
                         });

// A suite name of its own, because googletest does not let TEST share a suite with the TEST_P
// cases of ShippedSkin.
TEST(ShippedSkinFixture, ASkinLackingOneObjectFailsTheBindingWithoutAMessage) {
    std::string text = ReadShipped("LumiDaxSknEnglh2.skn");
    // The spaces on both sides tie the match to the statement itself, so a longer name beginning
    // the same way is not taken.
    const std::size_t line = text.find("  text LCD-Sound-AB ");
    // Must stop the test here, as erase throws when the position is npos.
    ASSERT_NE(line, std::string::npos);
    // The count includes the newline, so no blank line stays: a statement at 100 with its newline
    // at 140 loses 41 characters.
    text.erase(line, text.find('\n', line) + 1 - line);
    ui::testing::Desktop desktop;
    PutFile("C:\\LumiDax\\Lacking.skn", text);
    skin::testing::TakeLog();
    // Starts as a failure, so the S_OK expected below can come only from LoadSkin.
    HRESULT loaded = E_UNEXPECTED;
    std::wstring missing;
    StartProgram(desktop, [&] {
        auto engine = MakeEngine();
        loaded = engine->LoadSkin(L"C:\\LumiDax\\Lacking.skn");
        HWND host = MakeHost(WS_POPUP | WS_VISIBLE, {0, 0, 10, 10});
        engine->ApplyForm(host, L"MainPanel");
        // Only the name is kept; the references bound before it are released at the end of this
        // statement, while the host still exists.
        missing = Bind(engine.get(), host).missing;
        DestroyWindow(host);
    });
    {
        const auto report = Finish(desktop);
        ASSERT_TRUE(report) << report.waits;
    }
    EXPECT_EQ(loaded, S_OK) << "the file itself is sound";
    // This is the 56th name in the binding, so the result also shows that the 55 before it were
    // bound.
    EXPECT_EQ(Narrow(missing), "LCD-Sound-AB");
    EXPECT_EQ(skin::testing::TakeLog(), std::vector<std::string>{}) << "nothing logged, no message shown";
}

}  // namespace
