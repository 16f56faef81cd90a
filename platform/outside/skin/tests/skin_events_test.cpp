/*
 * Checks how clicks and slider changes travel from the skin's panel to its host, and how long the
 * objects stay usable when windows go away. Events arrive either through an MFC dialog's event
 * sink map or through a Sink attached directly to the engine, and both routes leave a record that
 * is compared once the program has ended. Other tests cover cursor messages passed up to the host,
 * the name-based testing helpers, and a form whose control window was destroyed. Several end by
 * requiring ModuleIdle, so each reference taken in a program must be released before that check.
 */
#include <gtest/gtest.h>

#include "platform/outside/skin/tests/skin_fixture.h"
#include "platform/ui/afxdisp.h"
#include "platform/ui/dialog_template.h"
#include "platform/ui/testing/input.h"

namespace {

using namespace std::chrono_literals;
using namespace skin_test;
using ui::testing::Input;

// PlayBtn exists in both forms, 20 wide in one and 50 in the other, so its width tells which form
// is applied. The last form needs no 'end'; the end of the text closes it.
const std::string kPanelSkin = R"(skin 1
image Cells "cells.bmp"
form MainPanel 120 40 fit=fixed back=#000000
  button PlayBtn 0 0 20 20 image=Cells
  button StopBtn 20 0 20 20 image=Cells
  button RecordBtn 40 0 20 20 image=Cells
  button SnapBtn 60 0 20 20 image=Cells
  slider VideoSlider 0 20 110 10 range=100 colour=#FFFFFF
  text Label 80 0 40 20 text="x"
end
form Other 50 50 fit=fixed back=#000000
  button PlayBtn 0 0 50 50 image=Cells
)";

// Asks the object for ISkinNamed, as events carry only an IUnknown. A null object, or one without
// that interface, skips the GetName call.
std::string NameOf(IUnknown* object) {
    com::ComPtr<ISkinNamed> named;
    com::BStr name;
    if (object && SUCCEEDED(object->QueryInterface(IID_ISkinNamed, named.ReceiveVoid()))) {
        named->GetName(name.Receive());
    }
    std::string text;
    // Each character is narrowed to one byte, which is enough for the ASCII names in this skin.
    for (wchar_t c : name.view()) {
        text += static_cast<char>(c);
    }
    return text;
}

// Global so that the dialog's handlers and the test's script steps share it; a step takes the
// contents and leaves it empty for the next.
std::vector<std::string> gEvents;

// The container as the panel is: a dialog whose template names the engine as control 1000.
class CPanelDlg : public CDialog {
  public:
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        // The control has to exist by now, as the result of GetDlgItem is used unchecked.
        // QueryInterface gives the dialog its own reference, which goes when the dialog object
        // does.
        GetDlgItem(1000)->GetControlUnknown()->QueryInterface(IID_ISkinEngine, engine.ReceiveVoid());
        engine->LoadSkin(L"C:\\Skins\\panel.skn");
        engine->ApplyForm(m_hWnd, L"MainPanel");
        com::ComPtr<ISkinForm> form;
        engine->GetForm(m_hWnd, form.Receive());
        // Kept so that OnSkinClick can compare pointers: the object sent with an event must be the
        // very one FindObject hands out.
        form->FindObject(L"PlayBtn", play.Receive());
        return TRUE;
    }
    void OnSkinClick(IUnknown* object) {
        gEvents.push_back("click " + NameOf(object) + (object == play.get() ? " (the object found)" : ""));
    }
    // Receives one call per change of position, with the new position as the second argument.
    BOOL OnSkinSlider(IUnknown* object, long value) {
        gEvents.push_back("slider " + NameOf(object) + " " + std::to_string(value));
        return TRUE;
    }
    com::ComPtr<ISkinEngine> engine;
    com::ComPtr<IUnknown> play;
    DECLARE_EVENTSINK_MAP()
};

// Routes events 20 and 30 of control 1000 to the handlers. The VTS lists must match the handlers'
// parameters, VTS_UNKNOWN for IUnknown* and VTS_I4 for long, because MFC unpacks the arguments by
// them and the compiler does not compare the two.
BEGIN_EVENTSINK_MAP(CPanelDlg, CDialog)
ON_EVENT(CPanelDlg, 1000, 20, OnSkinClick, VTS_UNKNOWN)
ON_EVENT(CPanelDlg, 1000, 30, OnSkinSlider, VTS_UNKNOWN VTS_I4)
END_EVENTSINK_MAP()

class SkinEvents : public ::testing::Test {
  protected:
    void SetUp() override {
        // The list is global and would otherwise carry events over from the test before.
        gEvents.clear();
        PutFile("C:\\Skins\\cells.bmp", CellsBmp(20, 20));
        PutFile("C:\\Skins\\panel.skn", kPanelSkin);
    }
    ui::testing::Desktop desktop_;
};

// Input made in one step is handled before the next step runs, so each step first collects the
// events caused by the one before it.
TEST_F(SkinEvents, ADialogHostingTheEngineGetsClicksOfEnabledButtonsAndEachChangeOfADrag) {
    uiext::DialogTemplateBuilder builder(WS_POPUP | WS_VISIBLE, 0, 0, 80, 30, "Panel");
    builder.Add(kSkinEngineClassText, "", 1000, WS_VISIBLE, 0, 0, 80, 30);
    HWND panel = nullptr;
    // Points into the program's stack frame: set before DoModal, cleared after it, and used only
    // by steps that run while the dialog is open.
    CPanelDlg* dialog = nullptr;
    std::vector<std::vector<std::string>> seen;
    auto& script = desktop_.Script();
    // Finds the engine's control by its template id once the dialog is up; the later steps send
    // their input to this window.
    script.OnDialog("Panel").Do([&](HWND d) { panel = GetDlgItem(d, 1000); });
    script.Step([&] { Input::Click(panel, 10, 10); });  // PlayBtn
    script.Step([&] {
        seen.push_back(std::exchange(gEvents, {}));
        Find<ISkinButton>(dialog->engine.get(), dialog->m_hWnd, L"SnapBtn")->SetDisabled(TRUE);
        Input::Click(panel, 70, 10);  // SnapBtn, disabled
        // A click needs press and release on the same button, so neither StopBtn nor RecordBtn may
        // report one.
        Input::Press(panel, 30, 10);  // StopBtn ...
        Input::Move(panel, 50, 10);
        Input::Release(panel, 50, 10);  // ... released over RecordBtn
        Input::Click(panel, 100, 10);   // the label
    });
    script.Step([&] {
        seen.push_back(std::exchange(gEvents, {}));
        // The slider is 110 wide for 100 steps, which leaves a 10-pixel thumb centred on x 5 at
        // position 0. Dragging to 8 gives 3 and to 20 gives 15, while 300 is held at 100. The move
        // from (8, 25) to (8, 26) changes no position, and the release adds no event of its own.
        Input::Press(panel, 5, 25);  // the thumb at 0
        Input::Move(panel, 8, 25);
        Input::Move(panel, 8, 26);  // no change
        Input::Move(panel, 20, 25);
        Input::Move(panel, 300, 25);  // beyond the end
        Input::Release(panel, 300, 25);
        // A click on the track brings the thumb's centre under the cursor: 60 - 5 = 55, reported
        // once.
        Input::Click(panel, 60, 25);  // a click on the track
    });
    script.Step([&] {
        seen.push_back(std::exchange(gEvents, {}));
        EndDialog(GetParent(panel), IDOK);
    });
    StartProgram(desktop_, [&] {
        // Must come before the dialog is created, or MFC will not host controls in it.
        AfxEnableControlContainer();
        CPanelDlg dlg;
        dialog = &dlg;
        // Only hands over the template; DoModal creates the window from it, so the builder has to
        // outlive that call.
        dlg.InitModalIndirect(builder.Get());
        dlg.DoModal();
        dialog = nullptr;
    });
    ASSERT_TRUE(desktop_.RunFor(1s));
    {
        const auto report = Finish(desktop_);
        ASSERT_TRUE(report) << report.waits;
    }
    EXPECT_TRUE(skin::testing::ModuleIdle()) << "the control went with its window";
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], (std::vector<std::string>{"click PlayBtn (the object found)"}));
    EXPECT_EQ(seen[1], std::vector<std::string>{}) << "disabled, released elsewhere, or not a button";
    EXPECT_EQ(seen[2], (std::vector<std::string>{"slider VideoSlider 3", "slider VideoSlider 15",
                                                 "slider VideoSlider 100", "slider VideoSlider 55"}));
}

// Both handlers run while the engine is still delivering the click, and each removes the very
// button that is reporting it.
TEST_F(SkinEvents, AHandlerMayApplyAnotherFormOrDestroyTheHostAndTheObjectsOutliveIt) {
    std::vector<std::string> log;
    StartProgram(desktop_, [&] {
        auto engine = MakeEngine();
        engine->LoadSkin(L"C:\\Skins\\panel.skn");
        HWND host = MakeHost(WS_POPUP | WS_VISIBLE, {0, 0, 120, 40});
        engine->ApplyForm(host, L"MainPanel");
        auto sink = com::MakeObject<Sink>();
        engine.As<IControlStandIn>()->SetEventSink(sink.get());
        // Writes the HRESULT as a signed decimal, so S_OK reads as 0 and E_FAIL as -2147467259.
        const auto note = [&](const char* what, HRESULT hr) {
            log.push_back(std::string(what) + " " + std::to_string(hr));
        };

        // A click whose handler applies another form to the same host.
        sink->react = [&](const Event&) {
            note("apply during the click", engine->ApplyForm(host, L"Other"));
        };
        skin::testing::Click(host, "PlayBtn");
        sink->react = nullptr;
        RECT rect{};
        Find<ISkinObject>(engine.get(), host, L"PlayBtn")->GetRect(&rect);
        // PlayBtn starts at x 0, so its right edge is 50 in Other and would still be 20 in
        // MainPanel.
        note("the new form's button is 50 wide", rect.right == 50 ? S_OK : E_UNEXPECTED);

        // A click whose handler destroys the host and lets go of the engine.
        auto play = Find<ISkinButton>(engine.get(), host, L"PlayBtn");
        auto label = Find<ISkinObject>(engine.get(), host, L"PlayBtn");
        com::ComPtr<ISkinForm> form;
        engine->GetForm(host, form.Receive());
        sink->react = [&](const Event&) {
            DestroyWindow(host);
            // Drops the test's own reference in the middle of the event, so the engine has to stay
            // alive by other means until the handler returns.
            engine = nullptr;
        };
        skin::testing::Click(host, "PlayBtn");
        // The count borrows the HRESULT parameter: 2 means that each of the two clicks arrived
        // once.
        note("events", static_cast<HRESULT>(sink->events.size()));
        note("the host is gone", IsWindow(host) ? E_UNEXPECTED : S_OK);
        // From here on the objects exist but have no form behind them, so their calls answer
        // E_FAIL rather than touching freed state.
        note("SetDisabled after", play->SetDisabled(TRUE));
        note("GetRect after", label->GetRect(&rect));
        com::ComPtr<IUnknown> object;
        note("FindObject after", form->FindObject(L"PlayBtn", object.Receive()));
        note("the module stays while objects are held", skin::testing::ModuleIdle() ? E_UNEXPECTED : S_OK);
        // The held objects keep the module busy; without these releases the check above would
        // still hold, but nothing would show that letting go ends it.
        play = nullptr;
        label = nullptr;
        form = nullptr;
        sink->react = nullptr;
    });
    {
        const auto report = Finish(desktop_);
        ASSERT_TRUE(report) << report.waits;
    }
    EXPECT_EQ(log,
              (std::vector<std::string>{
                  "apply during the click 0", "the new form's button is 50 wide 0", "events 2",
                  "the host is gone 0", "SetDisabled after " + std::to_string(E_FAIL),
                  "GetRect after " + std::to_string(E_FAIL), "FindObject after " + std::to_string(E_FAIL),
                  "the module stays while objects are held 0"}));
    EXPECT_TRUE(skin::testing::ModuleIdle());
}

HWND gSetCursorFrom = nullptr;

// The wParam of WM_SETCURSOR is the window under the cursor. A child's default handling offers the
// message to its parent first, which is how the host comes to see the panel's handle here.
LRESULT CALLBACK HostSeeingSetCursor(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_SETCURSOR) {
        gSetCursorFrom = reinterpret_cast<HWND>(wParam);
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

TEST_F(SkinEvents, TheHostSeesTheCursorMessagesOfThePanelAboveIt) {
    HWND host = nullptr;
    com::ComPtr<ISkinEngine> engine;
    gSetCursorFrom = nullptr;
    StartProgram(desktop_, [&] {
        // The host needs a class of its own so that its messages pass through the procedure that
        // records the cursor window.
        WNDCLASSA wc{};
        wc.lpfnWndProc = HostSeeingSetCursor;
        wc.lpszClassName = "HostSeeingSetCursor";
        RegisterClassA(&wc);
        host = CreateWindowExA(0, "HostSeeingSetCursor", "", WS_POPUP | WS_VISIBLE, 0, 0, 120, 40, nullptr,
                               nullptr, nullptr, nullptr);
        engine = MakeEngine();
        engine->LoadSkin(L"C:\\Skins\\panel.skn");
        engine->ApplyForm(host, L"MainPanel");
    });
    ASSERT_TRUE(desktop_.RunFor(50ms));
    const HWND panel = GetWindow(host, GW_CHILD);
    Input::Move(panel, 30, 10);
    desktop_.Script().Step([&] { engine = nullptr; });
    {
        const auto report = Finish(desktop_);
        ASSERT_TRUE(report) << report.waits;
    }
    // Without this check a missing panel could pass the next one, because both handles would be
    // null.
    EXPECT_NE(panel, nullptr);
    EXPECT_EQ(gSetCursorFrom, panel) << "the hover help of the host finds the button under the cursor";
}

TEST_F(SkinEvents, TheTestingHelpersDriveAndReadAFormAsTheViewersTestsWill) {
    std::vector<LONG> positions;
    std::vector<std::string> clicks;
    std::optional<skin::testing::ObjectState> label, missing;
    // Start as true so that each helper has to answer false to pass.
    bool unknownClicked = true, unknownDragged = true, labelDragged = true;
    StartProgram(desktop_, [&] {
        auto engine = MakeEngine();
        engine->LoadSkin(L"C:\\Skins\\panel.skn");
        HWND host = MakeHost(WS_POPUP | WS_VISIBLE, {0, 0, 120, 40});
        engine->ApplyForm(host, L"MainPanel");
        auto sink = com::MakeObject<Sink>();
        engine.As<IControlStandIn>()->SetEventSink(sink.get());
        // Each drag is expected to produce a single event with the final position, 40 and then 7,
        // without the values in between.
        skin::testing::DragSlider(host, "VideoSlider", 40);
        skin::testing::DragSlider(host, "VideoSlider", 7);
        skin::testing::Click(host, "RecordBtn");
        unknownClicked = skin::testing::Click(host, "NoSuchBtn");
        unknownDragged = skin::testing::DragSlider(host, "NoSuchSlider", 3);
        // The name exists but is not a slider, so the helper must refuse it just as it does an
        // unknown name.
        labelDragged = skin::testing::DragSlider(host, "Label", 3);
        Find<ISkinText>(engine.get(), host, L"Label")->SetText(L"Ch 12");
        Find<ISkinObject>(engine.get(), host, L"Label")->Show(FALSE);
        Find<ISkinObject>(engine.get(), host, L"Label")->SetFontHeight(-16);
        // Read before the host is destroyed. The label is hidden by now, yet its state, including
        // its rectangle, is still reported.
        label = skin::testing::State(host, "Label");
        missing = skin::testing::State(host, "NoSuchText");
        for (const Event& event : sink->events) {
            // Only two kinds of event are told apart: whatever is not a slider change is counted
            // as a click.
            if (event.id == kSkinEventSlider) {
                positions.push_back(event.value);
            } else {
                clicks.push_back(NameOf(event.object));
            }
        }
        DestroyWindow(host);
    });
    {
        const auto report = Finish(desktop_);
        ASSERT_TRUE(report) << report.waits;
    }
    EXPECT_EQ(positions, (std::vector<LONG>{40, 7}));
    EXPECT_EQ(clicks, std::vector<std::string>{"RecordBtn"});
    EXPECT_FALSE(unknownClicked);
    EXPECT_FALSE(unknownDragged);
    EXPECT_FALSE(labelDragged);
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text, "Ch 12");
    EXPECT_FALSE(label->visible);
    EXPECT_EQ(label->fontHeight, -16);
    EXPECT_EQ(label->rect.left, 80);
    EXPECT_EQ(label->rect.right, 120);
    EXPECT_FALSE(missing);
}

// Separates the control's window from the host: losing the first leaves the form answering, losing
// the second ends it.
TEST_F(SkinEvents, AFormWhoseControlWindowIsGoneKeepsAnsweringWithoutDrawing) {
    std::vector<std::string> log;
    StartProgram(desktop_, [&] {
        auto engine = MakeEngine();
        engine->LoadSkin(L"C:\\Skins\\panel.skn");
        HWND host = MakeHost(WS_POPUP | WS_VISIBLE, {0, 0, 200, 100});
        HWND control = nullptr;
        const RECT rect{0, 0, 50, 50};
        // Creating the control window before ApplyForm makes the form use it as its panel, which
        // the first note confirms.
        engine.As<IControlStandIn>()->CreateControlWindow(host, &rect, 1000, WS_VISIBLE, &control);
        engine->ApplyForm(host, L"MainPanel");
        const auto note = [&](const char* what, HRESULT hr) {
            log.push_back(std::string(what) + " " + std::to_string(hr));
        };
        note("the control is the panel", GetWindow(host, GW_CHILD) == control ? S_OK : E_UNEXPECTED);
        DestroyWindow(control);
        // The lookup still succeeds because the form belongs to the host, not to the control
        // window just destroyed.
        auto label = Find<ISkinObject>(engine.get(), host, L"Label");
        note("Show", label->Show(FALSE));
        note("Redraw", label->Redraw());
        // With no panel window left to receive the mouse, the helper answers false.
        note("a click finds no panel", skin::testing::Click(host, "PlayBtn") ? E_UNEXPECTED : S_OK);
        DestroyWindow(host);
        note("after the host", label->Show(TRUE));
    });
    {
        const auto report = Finish(desktop_);
        ASSERT_TRUE(report) << report.waits;
    }
    EXPECT_EQ(log, (std::vector<std::string>{"the control is the panel 0", "Show 0", "Redraw 0",
                                             "a click finds no panel 0",
                                             "after the host " + std::to_string(E_FAIL)}));
    EXPECT_TRUE(skin::testing::ModuleIdle());
}

}  // namespace
