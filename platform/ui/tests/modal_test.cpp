/*
 * Drives modal dialogs and message boxes on a scripted desktop and checks focus, return values and
 * the order in which modal calls unwind. A typical test queues expectations on the script, starts
 * programs that block in a modal call, moves time on with Pump, RunFor or RunUntil, then inspects
 * what the callbacks recorded. Expectations go in before the modal opens, because an unannounced
 * message box is reported as a failure and cancelled. Dialog procedures are plain function
 * pointers that cannot capture, so they leave their findings in static storage. The mnemonic test
 * instead feeds IsDialogMessageA directly on its own thread.
 */
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/commctrl.h"
#include "platform/ui/dialog_template.h"
#include "platform/ui/testing/desktop.h"
#include "platform/ui/testing/dialog_user.h"
#include "platform/ui/tests/test_window.h"
#include "platform/win32/powrprof.h"

namespace {

using namespace std::chrono_literals;
using ui::test::Handler;
using ui::test::MakeWindow;
using ui::test::RunMessageLoop;
using uiext::ControlClass;
using uiext::DialogTemplateBuilder;

constexpr WORD kEdit = 100;
constexpr WORD kRadioA = 101;
constexpr WORD kRadioB = 102;
constexpr WORD kRadioC = 103;

// The styles carry the navigation rules under test. B and C have no WS_TABSTOP, so Tab goes edit,
// A, OK, Cancel and back to the edit. WS_GROUP on A and again on OK bounds the arrow keys to A, B
// and C; the order of the Add calls is therefore part of the tests.
DialogTemplateBuilder KeysDialog() {
    DialogTemplateBuilder b(WS_POPUP | WS_CAPTION | DS_MODALFRAME, 10, 10, 200, 100, "Keys");
    b.Add(ControlClass::Edit, "", kEdit, WS_VISIBLE | WS_TABSTOP | WS_BORDER, 5, 5, 100, 12)
        .Add(ControlClass::Button, "A", kRadioA, WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON, 5,
             20, 50, 10)
        .Add(ControlClass::Button, "B", kRadioB, WS_VISIBLE | BS_AUTORADIOBUTTON, 5, 32, 50, 10)
        .Add(ControlClass::Button, "C", kRadioC, WS_VISIBLE | BS_AUTORADIOBUTTON, 5, 44, 50, 10)
        .Add(ControlClass::Button, "OK", IDOK, WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_DEFPUSHBUTTON, 100, 80,
             40, 14)
        .Add(ControlClass::Button, "Cancel", IDCANCEL, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 150, 80, 40,
             14);
    return b;
}

struct Commands {
    static inline std::vector<int> seen;
    static INT_PTR CALLBACK Proc(HWND dialog, UINT msg, WPARAM wParam, LPARAM) {
        if (msg == WM_INITDIALOG) {
            return TRUE;
        }
        // A dialog procedure's return value only says whether the message was handled. The answer
        // for SendMessageA has to be stored in DWLP_MSGRESULT just before returning TRUE.
        if (msg == WM_APP) {  // lets the test, another program, read a check state
            SetWindowLongPtrA(dialog, DWLP_MSGRESULT, IsDlgButtonChecked(dialog, static_cast<int>(wParam)));
            return TRUE;
        }
        // BN_CLICKED is 0, so the IDOK and IDCANCEL commands that the dialog manager makes from
        // Enter and Escape pass this test just as real button clicks do.
        if (msg == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
            seen.push_back(LOWORD(wParam));
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
                EndDialog(dialog, LOWORD(wParam));
            }
            return TRUE;
        }
        return FALSE;
    }
};

// Googletest builds a new fixture for each test, so script expectations and programs do not carry
// over. The static members and locals used by the dialog procedures do, hence the clearing at the
// start of tests that rely on them.
class Modal : public ::testing::Test {
  protected:
    ui::testing::Desktop desktop_;
};

// One run of the dialog: the keys are pressed in order, starting from the focus the dialog opens
// with. A result of -2 goes with a dialog that the keys leave open and the test closes itself.
struct KeyCase {
    const char* name;
    std::vector<std::pair<UINT, bool>> keys;  // key, shift
    WORD focusAfter;                          // 0: the dialog ended
    INT_PTR result;
};

TEST_F(Modal, EnterEscapeTabAndArrowsFollowTheDialogManager) {
    const KeyCase cases[] = {
        {"enter presses the default button", {{VK_RETURN, false}}, 0, IDOK},
        {"escape cancels", {{VK_ESCAPE, false}}, 0, IDCANCEL},
        {"tab skips within a group", {{VK_TAB, false}, {VK_TAB, false}}, IDOK, -2},
        {"tab wraps", {{VK_TAB, false}, {VK_TAB, false}, {VK_TAB, false}, {VK_TAB, false}}, kEdit, -2},
        {"shift tab goes back", {{VK_TAB, true}}, IDCANCEL, -2},
        {"enter on a focused push button presses it", {{VK_TAB, true}, {VK_RETURN, false}}, 0, IDCANCEL},
        {"arrows move and check within the group",
         {{VK_TAB, false}, {VK_DOWN, false}, {VK_DOWN, false}},
         kRadioC,
         -2},
        {"arrows wrap in the group", {{VK_TAB, false}, {VK_UP, false}}, kRadioC, -2},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto tmpl = KeysDialog();
        HWND dialog = nullptr;
        // Differs from IDOK, IDCANCEL and the -1 of a failed dialog call, so a run that never got
        // a real result cannot pass for one that closed by a key.
        INT_PTR result = -2;
        // The modal call blocks its program, so the handle cannot come from there. The dialog
        // manager sends WM_ENTERIDLE to the owner once the dialog has no messages left, with the
        // dialog's handle in lParam; this also shows that the dialog is ready for keys.
        Handler captureDialog = [&](HWND, UINT msg, WPARAM, LPARAM lParam) -> std::optional<LRESULT> {
            if (msg == WM_ENTERIDLE) {
                dialog = reinterpret_cast<HWND>(lParam);
            }
            return std::nullopt;
        };
        // Announces the dialog without an answer, which leaves it open for the keys below. The
        // loop opens a new dialog per case, so it announces one per case.
        desktop_.Script().OnDialog("Keys");
        auto& program = desktop_.StartProgram("app", [&] {
            HWND main = MakeWindow(&captureDialog, WS_OVERLAPPEDWINDOW | WS_VISIBLE);
            result = DialogBoxIndirectParamA(nullptr, tmpl.Get(), main, Commands::Proc, 0);
            return 0;
        });
        ASSERT_TRUE(desktop_.Pump());
        ASSERT_TRUE(dialog);
        for (auto [key, shift] : c.keys) {
            ui::testing::PressKey(dialog, key, shift);
            // Lets the dialog finish with one key before the next is pressed, since the target of
            // a key depends on where the previous one left the focus.
            ASSERT_TRUE(desktop_.Pump());
        }
        if (c.focusAfter) {
            GUITHREADINFO info{sizeof(GUITHREADINFO)};
            // Focus and activation belong to a thread's input state. GetFocus here would report on
            // the test's own thread, so the dialog's thread is asked instead.
            ASSERT_TRUE(GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &info));
            EXPECT_EQ(GetDlgCtrlID(info.hwndFocus), c.focusAfter);
            EXPECT_EQ(info.hwndActive, dialog);
            // Both cases ending on C got there by arrows: A, B, C going down, or A straight to C
            // going up. Arrows in an auto radio group move the check along with the focus, so C
            // must be checked and A not.
            if (c.focusAfter == kRadioC) {
                EXPECT_EQ(SendMessageA(dialog, WM_APP, kRadioC, 0), BST_CHECKED);
                EXPECT_EQ(SendMessageA(dialog, WM_APP, kRadioA, 0), BST_UNCHECKED);
            }
            EndDialog(dialog, -2);
        }
        ASSERT_TRUE(desktop_.RunUntil([&] { return program.ended.load(); }, 1s));
        EXPECT_EQ(result, c.result);
        ASSERT_TRUE(desktop_.QuitAll());
    }
}

}  // namespace

namespace {

// One procedure shared by three nested dialogs, told apart by caption. Approximate times: the main
// window opens A at 100 ms, A opens B at 250, B opens C at 400, and C ends itself at 800.
struct Nested {
    static inline int outerTicks = 0;
    static inline int depthAtInnermost = 0;
    // A pair is added only after its modal call returns, so the order of the entries is the order
    // of closing, innermost first.
    static inline std::vector<std::pair<std::string, INT_PTR>> results;
    static inline HWND dialogA = nullptr;

    static DialogTemplateBuilder Template(const char* caption) {
        return DialogTemplateBuilder(WS_POPUP | WS_CAPTION | DS_MODALFRAME, 0, 0, 100, 50, caption);
    }

    // A opens B and B opens C from their timers; C ends itself from its timer.
    static std::string Name(HWND dialog) {
        char caption[8];
        GetWindowTextA(dialog, caption, sizeof caption);
        return caption;
    }

    static INT_PTR CALLBACK Proc(HWND dialog, UINT msg, WPARAM wParam, LPARAM) {
        // Filters before the caption is read. GetWindowTextA can itself send WM_GETTEXT to this
        // dialog, and calling Name for that message would recurse without end.
        if (msg != WM_INITDIALOG && !(msg == WM_TIMER && wParam == 1)) {
            return FALSE;
        }
        std::string name = Name(dialog);
        if (msg == WM_INITDIALOG) {
            if (name == "A") {
                dialogA = dialog;
            }
            SetTimer(dialog, 1, name == "C" ? 400 : 150, nullptr);
            return TRUE;
        }
        if (msg == WM_TIMER && wParam == 1) {
            // Timers repeat and the nested modal loop dispatches them too, so without this the
            // dialog would open another child every 150 ms while the first is still up.
            KillTimer(dialog, 1);
            if (name == "C") {
                depthAtInnermost = uiext::ModalDepth();
                EndDialog(dialog, 33);
                return TRUE;
            }
            const char* next = name == "A" ? "B" : "C";
            auto tmpl = Template(next);
            // Blocks inside the timer message until the child ends. Passing this dialog as owner
            // disables it for that time, and the child runs the same Proc one level deeper.
            INT_PTR r = DialogBoxIndirectParamA(nullptr, tmpl.Get(), dialog, Proc, 0);
            results.emplace_back(next, r);
            return TRUE;
        }
        return FALSE;
    }
};

TEST_F(Modal, NestedModalsRunUnderAFiringOuterTimerAndEndEveryWay) {
    Nested::outerTicks = 0;
    Nested::results.clear();
    HWND main = nullptr;
    Handler outer = [&](HWND hwnd, UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (msg == WM_TIMER) {
            // The timer goes on firing while the modal call below is still on the stack, so this
            // handler is re-entered. Only the first tick opens A; later ones just count.
            if (++Nested::outerTicks == 1) {
                auto tmpl = Nested::Template("A");
                Nested::results.emplace_back(
                    "A", DialogBoxIndirectParamA(nullptr, tmpl.Get(), hwnd, Nested::Proc, 0));
            }
            return 0;
        }
        return std::nullopt;
    };
    desktop_.Script().OnDialog("A");
    // Counted from B's opening at about 250 ms, the answer comes near 950, after C has ended at
    // 800. B is thus closed by the script, C by itself and A by the test.
    desktop_.Script().OnDialog("B").Answer(22).After(700ms);
    desktop_.Script().OnDialog("C");
    desktop_.StartProgram("viewer", [&] {
        main = MakeWindow(&outer, WS_OVERLAPPEDWINDOW | WS_VISIBLE);
        SetTimer(main, 1, 100, nullptr);
        return RunMessageLoop();
    });
    ASSERT_TRUE(desktop_.RunFor(1200ms));
    EXPECT_EQ(Nested::depthAtInnermost, 3);
    // A 100 ms timer gives about 12 ticks in 1200 ms; the bound leaves room for one to be missing.
    // If a modal loop held the timer back, the count would stay far below.
    EXPECT_GE(Nested::outerTicks, 11) << "the outer timer fires inside every modal loop";
    EXPECT_FALSE(IsWindowEnabled(main));
    ASSERT_TRUE(EndDialog(Nested::dialogA, 11));  // from another thread: posted to the dialog's own
    // The posted end needs the dialog's thread to run before A's call can return and add its
    // result.
    ASSERT_TRUE(desktop_.RunFor(10ms));
    EXPECT_EQ(Nested::results,
              (std::vector<std::pair<std::string, INT_PTR>>{{"C", 33}, {"B", 22}, {"A", 11}}));
    EXPECT_TRUE(IsWindowEnabled(main));
    GUITHREADINFO info{sizeof(GUITHREADINFO)};
    ASSERT_TRUE(GetGUIThreadInfo(GetWindowThreadProcessId(main, nullptr), &info));
    EXPECT_EQ(info.hwndActive, main);
    ASSERT_TRUE(desktop_.QuitAll());
}

// Each tick of the owner's timer opens one more dialog inside the loop of the one before. Ticks 1
// to 32 succeed and tick 33, at about 330 ms, gets -1.
TEST_F(Modal, AModalReenteredFromATimerStopsAtThirtyTwo) {
    static std::vector<HWND> open;
    static int refused;
    open.clear();
    refused = 0;
    for (int i = 0; i < 32; ++i) {
        desktop_.Script().OnDialog("Nested");
    }
    static DLGPROC proc = [](HWND dialog, UINT msg, WPARAM, LPARAM) -> INT_PTR {
        if (msg == WM_INITDIALOG) {
            open.push_back(dialog);
            return TRUE;
        }
        return FALSE;
    };
    Handler reenter = [&](HWND hwnd, UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (msg == WM_TIMER) {
            DialogTemplateBuilder tmpl(WS_POPUP | WS_CAPTION, 0, 0, 80, 40, "Nested");
            if (DialogBoxIndirectParamA(nullptr, tmpl.Get(), hwnd, proc, 0) == -1) {
                ++refused;
                // Stops the ticks after the first refusal. Another tick would be refused as well
                // and break the expected count of exactly one.
                KillTimer(hwnd, 1);
            }
            return 0;
        }
        return std::nullopt;
    };
    // Throws away what was logged earlier, so the single line expected below can only come from
    // this test.
    ui::testing::TakeLog();
    desktop_.StartProgram("app", [&] {
        HWND main = MakeWindow(&reenter, WS_OVERLAPPEDWINDOW | WS_VISIBLE);
        SetTimer(main, 1, 10, nullptr);
        return RunMessageLoop();
    });
    ASSERT_TRUE(desktop_.RunUntil([&] { return refused > 0; }, 5s));
    // The refused dialog never reaches WM_INITDIALOG, so it adds no handle.
    EXPECT_EQ(open.size(), 32u);
    EXPECT_EQ(refused, 1);
    auto log = ui::testing::TakeLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("32 modal loops"), std::string::npos) << log[0];
    // Goes from the outermost dialog inwards, yet the modal calls still return innermost first,
    // because they are nested on one thread's stack. All have to be ended before the outermost
    // call can return.
    for (HWND dialog : open) {
        EndDialog(dialog, IDOK);
    }
    ASSERT_TRUE(desktop_.RunFor(10ms));
    ASSERT_TRUE(desktop_.QuitAll());
}

TEST_F(Modal, APowerQueryIsDeniedFromAModal) {
    static std::vector<WPARAM> dialogEvents;
    dialogEvents.clear();
    static DLGPROC deny = [](HWND dialog, UINT msg, WPARAM wParam, LPARAM) -> INT_PTR {
        if (msg == WM_POWERBROADCAST) {
            dialogEvents.push_back(wParam);
            if (wParam == PBT_APMQUERYSUSPEND) {
                // The denial must travel through DWLP_MSGRESULT; returning BROADCAST_QUERY_DENY
                // from the procedure would only count as "handled".
                SetWindowLongPtrA(dialog, DWLP_MSGRESULT, BROADCAST_QUERY_DENY);
                return TRUE;
            }
        }
        return msg == WM_INITDIALOG;
    };
    std::vector<WPARAM> otherEvents;
    Handler other = [&](HWND, UINT msg, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
        if (msg == WM_POWERBROADCAST) {
            otherEvents.push_back(wParam);
        }
        return std::nullopt;
    };
    desktop_.Script().OnDialog("Recording").Answer(IDOK).After(2s);
    desktop_.StartProgram("viewer", [&] {
        DialogTemplateBuilder tmpl(WS_POPUP | WS_CAPTION, 0, 0, 80, 40, "Recording");
        return static_cast<int>(DialogBoxIndirectParamA(nullptr, tmpl.Get(), nullptr, deny, 0));
    });
    desktop_.StartProgram("manager", [&] {
        MakeWindow(&other, WS_POPUP);
        return RunMessageLoop();
    });
    ASSERT_TRUE(desktop_.RunFor(100ms));
    // The query reaches the dialog even though its program sits in a modal loop. After the denial,
    // the windows are told that the suspend failed, which is the second event expected of the
    // dialog.
    EXPECT_FALSE(SetSuspendState(FALSE, FALSE, FALSE));
    EXPECT_EQ(dialogEvents, (std::vector<WPARAM>{PBT_APMQUERYSUSPEND, PBT_APMQUERYSUSPENDFAILED}));
    // Only the last event is checked, so the test does not depend on whether this window was asked
    // before or after the dialog denied.
    EXPECT_EQ(otherEvents.back(), PBT_APMQUERYSUSPENDFAILED);
    // Together with the 100 ms above this passes the script's 2 s answer, so the denying dialog
    // has closed and only the manager's window, which denies nothing, is left to ask.
    ASSERT_TRUE(desktop_.RunFor(2s));
    EXPECT_TRUE(uiext::QueryPowerSuspend()) << "with the dialog gone nothing denies";
    ASSERT_TRUE(desktop_.QuitAll());
}

TEST_F(Modal, MessageBoxesAreAnsweredByTheScript) {
    std::vector<int> answers;
    desktop_.Script().OnMessageBox("Disk full").Answer(IDRETRY);
    // A box with just an OK button reports IDOK for Escape, which is why the second answer is not
    // IDCANCEL.
    desktop_.Script().OnMessageBox("Recording ended").Do([](HWND box) {
        ui::testing::PressKey(box, VK_ESCAPE);
    });
    // Enter takes the default button, and MB_DEFBUTTON2 makes that No, so the expected answer is
    // IDNO.
    desktop_.Script().OnMessageBox("Stop recording?").Do([](HWND box) {
        ui::testing::PressKey(box, VK_RETURN);
    });
    auto& program = desktop_.StartProgram("viewer", [&] {
        answers.push_back(MessageBoxA(nullptr, "Disk full", "Viewer", MB_RETRYCANCEL | MB_ICONERROR));
        answers.push_back(MessageBoxA(nullptr, "Recording ended", "Viewer", MB_OK));
        answers.push_back(MessageBoxA(nullptr, "Stop recording?", "Viewer", MB_YESNO | MB_DEFBUTTON2));
        return 0;
    });
    ASSERT_TRUE(desktop_.RunUntil([&] { return program.ended.load(); }, 1s));
    EXPECT_EQ(answers, (std::vector<int>{IDRETRY, IDOK, IDNO}));
}

TEST_F(Modal, AnUnexpectedModalFailsTheTestAndIsCancelled) {
    int answer = 0;
    // The failure may be raised on the program's thread and not on the test's, so the variant that
    // watches all threads is needed.
    EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(
        {
            auto& program = desktop_.StartProgram("viewer", [&] {
                answer = MessageBoxA(nullptr, "Unexpected", "Viewer", MB_OKCANCEL);
                return 0;
            });
            ASSERT_TRUE(desktop_.RunUntil([&] { return program.ended.load(); }, 1s));
        },
        "unexpected message box \"Viewer\": Unexpected");
    EXPECT_EQ(answer, IDCANCEL);
}

TEST_F(Modal, AScriptWorksTheControlsAsAUser) {
    constexpr WORD kCheck = 104;
    constexpr WORD kCombo = 105;
    constexpr WORD kList = 106;
    DialogTemplateBuilder tmpl(WS_POPUP | WS_CAPTION | DS_MODALFRAME, 10, 10, 240, 160, "Schedule");
    // The edit starts with "old" so that the final "12:30" proves typing replaces the text and
    // does not append to it.
    tmpl.Add(ControlClass::Edit, "old", kEdit, WS_VISIBLE | WS_TABSTOP | WS_BORDER, 5, 5, 100, 12)
        .Add(ControlClass::Button, "Overnight", kCheck, WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 5, 20, 60,
             10)
        .Add("ComboBox", "", kCombo, WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWNLIST, 5, 34, 80, 60)
        .Add(WC_LISTVIEWA, "", kList, WS_VISIBLE | LVS_REPORT, 100, 5, 130, 60)
        .Add(ControlClass::Button, "OK", IDOK, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 150, 130, 40, 14);
    struct Seen {
        std::string text;
        UINT check = 0;
        int combo = -1;
        int row = -1;
        std::vector<std::string> notes;
    };
    // Static because proc has to convert to a plain function pointer and so cannot capture; reset
    // on the next line because the value outlives a run of the test.
    static Seen seen;
    seen = {};
    auto proc = [](HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) -> INT_PTR {
        if (msg == WM_INITDIALOG) {
            HWND combo = GetDlgItem(dialog, kCombo);
            for (const char* entry : {"Once", "Weekly", "Daily"}) {
                SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry));
            }
            HWND list = GetDlgItem(dialog, kList);
            // Report view shows items in columns, so the rows added below need one to be visible
            // and clickable.
            LVCOLUMNA column{LVCF_TEXT | LVCF_WIDTH, 0, 120, const_cast<char*>("Name")};
            SendMessageA(list, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&column));
            for (int i = 0; i < 3; ++i) {
                const char* names[] = {"News", "Film", "Sport"};
                LVITEMA item{};
                item.mask = LVIF_TEXT;
                item.iItem = i;
                item.pszText = const_cast<char*>(names[i]);
                SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
            }
            return TRUE;
        }
        if (msg == WM_COMMAND && HIWORD(wParam) == CBN_SELCHANGE) {
            seen.notes.push_back("combo changed");
        }
        if (msg == WM_NOTIFY && reinterpret_cast<NMHDR*>(lParam)->code == NM_CLICK) {
            seen.notes.push_back("row clicked");
        }
        // Reads the controls before EndDialog, since they are destroyed by the time the modal call
        // returns to the program.
        if (msg == WM_COMMAND && LOWORD(wParam) == IDOK) {
            char text[32] = "";
            GetDlgItemTextA(dialog, kEdit, text, sizeof text);
            seen.text = text;
            seen.check = IsDlgButtonChecked(dialog, kCheck);
            seen.combo = static_cast<int>(SendDlgItemMessageA(dialog, kCombo, CB_GETCURSEL, 0, 0));
            // Starting at -1 searches from the first row. "Film" was inserted at index 1, which is
            // the row expected.
            seen.row = static_cast<int>(
                SendDlgItemMessageA(dialog, kList, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
            EndDialog(dialog, IDOK);
            return TRUE;
        }
        return FALSE;
    };
    desktop_.Script().OnDialog("Schedule").Do([](HWND dialog) {
        using ui::testing::Dlg;
        EXPECT_TRUE(Dlg::Type(dialog, kEdit, "12:30"));
        EXPECT_TRUE(Dlg::Check(dialog, kCheck));
        EXPECT_TRUE(Dlg::Select(dialog, kCombo, "Daily"));
        EXPECT_TRUE(Dlg::Select(dialog, kList, "Film"));
        // A missing entry or control id must be reported as false. As the notes end with the row
        // click, the failed choice also must not disturb the combo.
        EXPECT_FALSE(Dlg::Select(dialog, kCombo, "Yearly"));
        EXPECT_FALSE(Dlg::Click(dialog, 999));
        EXPECT_TRUE(Dlg::Click(dialog, IDOK));
    });
    INT_PTR result = 0;
    desktop_.StartProgram("schedule", [&] {
        result = DialogBoxIndirectParamA(nullptr, tmpl.Get(), nullptr, proc, 0);
        return 0;
    });
    ASSERT_TRUE(desktop_.Pump());
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(seen.text, "12:30");
    EXPECT_EQ(seen.check, static_cast<UINT>(BST_CHECKED));
    EXPECT_EQ(seen.combo, 2);
    EXPECT_EQ(seen.row, 1);
    // The combo starts with nothing selected and "Daily" is entry 2, so the three changes match a
    // user stepping through 0, 1 and 2 before the click on the row.
    EXPECT_EQ(seen.notes,
              (std::vector<std::string>{"combo changed", "combo changed", "combo changed", "row clicked"}));
}

// Alt with a letter in a dialog: a button marking it is clicked, a label hands the focus to the control
// after it; a letter nobody marks changes nothing.
TEST(DialogMnemonics, AltWithALetterClicksItsButtonOrFocusesWhatItsLabelNames) {
    ui::testing::Desktop desktop;
    std::vector<WORD> clicked;
    Handler handler = [&](HWND, UINT msg, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
        if (msg == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
            clicked.push_back(LOWORD(wParam));
        }
        return std::nullopt;
    };
    // An ordinary window is enough: IsDialogMessageA applies dialog keyboard handling to any
    // window with child controls.
    HWND dialog = MakeWindow(&handler, WS_POPUP | WS_VISIBLE);
    auto child = [&](const char* cls, const char* text, DWORD style, int id) {
        return CreateWindowExA(0, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 50, 20, dialog,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    };
    child("Static", "&Name:", 0, 1);
    HWND edit = child("Edit", "", WS_TABSTOP, 2);
    HWND check = child("Button", "&Record", BS_AUTOCHECKBOX | WS_TABSTOP, 3);
    HWND go = child("Button", "&Go", BS_PUSHBUTTON | WS_TABSTOP, 4);
    child("Button", "&Off", BS_PUSHBUTTON | WS_TABSTOP | WS_DISABLED, 5);
    // Starts the focus away from the edit, so finding it there after Alt+N proves that it moved.
    SetFocus(go);
    auto alt = [&](char c) {
        // Bit 29 of lParam is the context code, set while Alt is held. The message is addressed to
        // the focused control, as a real keystroke would be.
        MSG msg{GetFocus(), WM_SYSCHAR, static_cast<WPARAM>(c), static_cast<LPARAM>(1) << 29, 0, {}};
        return IsDialogMessageA(dialog, &msg);
    };
    // Lower case against "&Name:" shows that case is ignored. A label cannot take the focus, so it
    // passes to the next control.
    EXPECT_TRUE(alt('n'));
    EXPECT_EQ(GetFocus(), edit) << "the label names the edit after it";
    EXPECT_TRUE(alt('R'));
    EXPECT_EQ(SendMessageA(check, BM_GETCHECK, 0, 0), static_cast<LRESULT>(BST_CHECKED));
    EXPECT_EQ(GetFocus(), check);
    EXPECT_TRUE(alt('g'));
    EXPECT_TRUE(alt('o')) << "a disabled button is passed over";
    alt('z');
    // Holds the ids of Record and Go only: neither the disabled Off nor the unmarked z adds a
    // click, and the focus stays on Go from Alt+G.
    EXPECT_EQ(clicked, (std::vector<WORD>{3, 4}));
    EXPECT_EQ(GetFocus(), go);
    DestroyWindow(dialog);
}

}  // namespace

namespace steps {

using namespace std::chrono_literals;

// The delays add up, each counted from the step before: 100, then 150, then 160, with the viewer
// told to quit at 210. The expected strings are exact to the millisecond, so the test relies on
// time moving with the script and not with the machine's load.
TEST(ScriptSteps, RunInOrderOnTheIdleUiThreadAfterTheirDelays) {
    ui::testing::Desktop desktop;
    std::vector<std::string> seen;
    DWORD viewerThread = 0;
    DWORD managerThread = 0;
    const base::Duration start = base::SystemClock().Now();
    // Notes the time and appends a remark if the step ran on neither program's thread, so a wrong
    // thread shows up as a mismatch in the final comparison.
    auto at = [&](const std::string& what) {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(base::SystemClock().Now() - start);
        const DWORD thread = GetCurrentThreadId();
        seen.push_back(what + " at " + std::to_string(ms.count()) +
                       (thread == viewerThread || thread == managerThread ? "" : " off the UI threads"));
    };
    int answer = 0;
    desktop.Script().Step([&] { at("first"); }).After(100ms);
    // A step may open a modal; the script answers it, and the next step waits for this one's delay.
    desktop.Script()
        .Step([&] {
            at("second");
            // Blocks this step while the box is open, yet "third" has to run at 160, before the
            // box's answer is due at about 180. A later step thus must not wait for an earlier one
            // to return.
            answer = MessageBoxA(nullptr, "Keep the recording?", "Viewer", MB_YESNO);
        })
        .After(50ms);
    desktop.Script().OnMessageBox("Keep the recording?").Answer(IDYES).After(30ms);
    desktop.Script()
        .Step([&] { at(GetCurrentThreadId() == managerThread ? "third" : "third elsewhere"); },
              "manager")
        .After(10ms);  // while the message box is still open
    // PostQuitMessage ends the loop of the calling thread only, so these two steps must run on the
    // threads of the programs they name. By now the message box has been answered, so the quit
    // reaches the viewer's main loop.
    desktop.Script().Step([&] { PostQuitMessage(0); }, "viewer").After(50ms);
    desktop.Script().Step([&] { PostQuitMessage(0); }, "manager");
    auto& viewer = desktop.StartProgram("viewer", [&] {
        viewerThread = GetCurrentThreadId();
        return ui::test::RunMessageLoop();
    });
    auto& manager = desktop.StartProgram("manager", [&] {
        managerThread = GetCurrentThreadId();
        return ui::test::RunMessageLoop();
    });
    ASSERT_TRUE(desktop.RunUntil([&] { return viewer.ended.load() && manager.ended.load(); }, 1s));
    EXPECT_EQ(answer, IDYES);
    EXPECT_EQ(seen, (std::vector<std::string>{"first at 100", "second at 150", "third at 160"}));
}

// The desktop lives inside the checked block so that its destructor, which reports leftover steps,
// runs while the failure is still being caught.
TEST(ScriptSteps, AStepNeverRunFailsAtTheEnd) {
    EXPECT_NONFATAL_FAILURE(
        {
            ui::testing::Desktop desktop;
            desktop.Script().Step([] {}, "nobody");
        },
        "script step on \"nobody\" never came");
}

}  // namespace steps
