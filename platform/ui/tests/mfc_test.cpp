/*
 * Drives the framework classes of afxwin.h and its companions on a test desktop, from message maps
 * and run-time classes through strings, times and locks to dialogs and property sheets. Handlers
 * and pages append to the shared gCalls, which the Framework fixture empties before each of its
 * tests, and the tests compare the order of the calls. The modal tests queue their script first,
 * because DoModal holds up the program that calls it until the script ends the dialog. They then
 * run the desktop until the program has ended, and only after that read the results it left in
 * captured variables.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/afxdlgs.h"
#include "platform/ui/afxmt.h"
#include "platform/ui/afxwin.h"
#include "platform/ui/testing/desktop.h"
#include "platform/win32/testing/seams.h"
#include "platform/win32/testing/system.h"

// Run-time classes are found by name across the process: these live outside any unnamed namespace, as a
// program's own do.
class CXHeaderCtrl : public CWnd {
    // Makes the class known by its name, so that CreateObject can build one from the string alone.
    // That needs a constructor without arguments.
    DECLARE_DYNCREATE(CXHeaderCtrl)
};
IMPLEMENT_DYNCREATE(CXHeaderCtrl, CWnd)

class CNamedDialog : public CDialog {
    DECLARE_DYNAMIC(CNamedDialog)
};
IMPLEMENT_DYNAMIC(CNamedDialog, CDialog)

namespace {

// One list for all windows and pages, so calls that reach different objects keep their common
// order.
std::vector<std::string> gCalls;

// ---------------------------------------------------------------------------------------------------------
// Maps: a base with its own entries, a derived window whose overlapping ranges come first in table order.

class CBaseWindow : public CWnd {
  public:
    afx_msg void OnBaseCommand() { gCalls.push_back("base 50000"); }
    afx_msg void OnTimer(UINT_PTR id) { gCalls.push_back("base timer " + std::to_string(id)); }
    afx_msg void OnFirstRange(UINT id) { gCalls.push_back("base first " + std::to_string(id)); }
    DECLARE_MESSAGE_MAP()
};

// The second name is the class whose table is searched when this one has no match. The range here
// equals the derived window's first one, so "base first" would appear only if the base were asked
// too early.
BEGIN_MESSAGE_MAP(CBaseWindow, CWnd)
ON_COMMAND(50000, OnBaseCommand)
ON_COMMAND_RANGE(40007, 40107, OnFirstRange)
ON_WM_TIMER()
END_MESSAGE_MAP()

UINT gRegistered = 0;

class CPanelWindow : public CBaseWindow {
  public:
    afx_msg void OnFirst(UINT id) { gCalls.push_back("first " + std::to_string(id)); }
    afx_msg void OnSecond(UINT id) { gCalls.push_back("second " + std::to_string(id)); }
    afx_msg LRESULT OnApp(WPARAM w, LPARAM) {
        gCalls.push_back("app " + std::to_string(w));
        return 77;
    }
    afx_msg LRESULT OnRegistered(WPARAM, LPARAM) {
        gCalls.push_back("registered");
        return 5;
    }
    // The 1 written here differs from the 0 of the spin control's own handler, so the result of
    // the message tells which of the two answered.
    afx_msg void OnDelta(NMHDR*, LRESULT* result) {
        gCalls.push_back("parent delta");
        *result = 1;
    }
    afx_msg void OnChildClicked() { gCalls.push_back("parent clicked"); }
    DECLARE_MESSAGE_MAP()
};

// The two ranges share 40100 to 40107, where the order of the entries decides and OnFirst gets the
// message; 40108 is the first id that only OnSecond covers. The registered message is given as a
// variable that is still 0 before the test sets it.
BEGIN_MESSAGE_MAP(CPanelWindow, CBaseWindow)
ON_COMMAND_RANGE(40007, 40107, OnFirst)
ON_COMMAND_RANGE(40100, 41802, OnSecond)
ON_MESSAGE(WM_APP + 1, OnApp)
ON_REGISTERED_MESSAGE(gRegistered, OnRegistered)
ON_NOTIFY(UDN_DELTAPOS, 7, OnDelta)
ON_BN_CLICKED(7, OnChildClicked)
END_MESSAGE_MAP()

// A spin control's object answers its own UDN_DELTAPOS (0: the change stands); its clicks pass on.
class CSpinChild : public CWnd {
  public:
    // With the plain reflection macro the notification ends here, and the parent's own entry for
    // it isn't called.
    afx_msg void OnDeltaPos(NMHDR*, LRESULT* result) {
        gCalls.push_back("child delta");
        *result = 0;
    }
    // FALSE says that the click isn't finished, so the parent's entry is called as well. TRUE
    // would end it here.
    afx_msg BOOL OnClicked() {
        gCalls.push_back("child clicked");
        return FALSE;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CSpinChild, CWnd)
ON_NOTIFY_REFLECT(UDN_DELTAPOS, OnDeltaPos)
ON_CONTROL_REFLECT_EX(BN_CLICKED, OnClicked)
END_MESSAGE_MAP()

class Framework : public ::testing::Test {
  protected:
    // The list is global and would otherwise still hold the calls of the test before.
    void SetUp() override { gCalls.clear(); }
    ui::testing::Desktop desktop_;
};

TEST_F(Framework, OwnTableInOrderThenTheBaseAndReflectionReachesTheControlFirst) {
    gRegistered = RegisterWindowMessageA("VembaFrameworkTest");
    CPanelWindow panel;
    ASSERT_TRUE(panel.CreateEx(0, nullptr, "panel", WS_OVERLAPPEDWINDOW, CRect(0, 0, 200, 100), nullptr, 0));
    // The permanent map leads from a window handle back to the C++ object attached to it, which is
    // how messages find their object.
    EXPECT_EQ(CWnd::FromHandlePermanent(panel.m_hWnd), &panel);

    struct Case {
        UINT message;
        WPARAM wParam;
        const char* call;  // null: nothing handles it
        LRESULT result;
    };
    const Case cases[] = {
        {WM_COMMAND, 40007, "first 40007", 0},
        {WM_COMMAND, 40100, "first 40100", 0},  // both ranges hold it: the first entry wins
        {WM_COMMAND, 40108, "second 40108", 0},
        {WM_COMMAND, 41802, "second 41802", 0},
        {WM_COMMAND, 50000, "base 50000", 0},
        {WM_COMMAND, 41803, nullptr, 0},
        {WM_TIMER, 3, "base timer 3", 0},
        {WM_APP + 1, 9, "app 9", 77},
        {gRegistered, 0, "registered", 5},
    };
    for (const Case& c : cases) {
        gCalls.clear();
        LRESULT result = SendMessageA(panel.m_hWnd, c.message, c.wParam, 0);
        EXPECT_EQ(gCalls, c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{})
            << c.message << " " << c.wParam;
        EXPECT_EQ(result, c.result) << c.message << " " << c.wParam;
    }

    CSpinChild spin;
    // Id 7 is the one the panel's ON_NOTIFY and ON_BN_CLICKED entries name, so both the control
    // and the panel could answer.
    ASSERT_TRUE(spin.Create(nullptr, "", WS_VISIBLE, CRect(0, 0, 20, 20), &panel, 7));
    NMUPDOWN delta{};
    delta.hdr = {spin.m_hWnd, 7, UDN_DELTAPOS};
    delta.iDelta = 1;
    gCalls.clear();
    // The message goes to the parent, which offers it to the object of the control named in the
    // header first. The result 0 is that object's, as the panel would have set 1.
    EXPECT_EQ(SendMessageA(panel.m_hWnd, WM_NOTIFY, 7, reinterpret_cast<LPARAM>(&delta)), 0);
    EXPECT_EQ(gCalls, (std::vector<std::string>{"child delta"}));
    gCalls.clear();
    // WM_COMMAND packs the control's id into the low word and the notification into the high word.
    // The control's window in lParam is what makes the reflection possible.
    SendMessageA(panel.m_hWnd, WM_COMMAND, MAKEWPARAM(7, BN_CLICKED), reinterpret_cast<LPARAM>(spin.m_hWnd));
    EXPECT_EQ(gCalls, (std::vector<std::string>{"child clicked", "parent clicked"}));

    // Tool tips find the control under a point by its id.
    EXPECT_EQ(panel.OnToolHitTest(CPoint(5, 5), nullptr), 7);
    // The control covers 20 by 20 pixels from the corner: (5, 5) lies in it, (150, 80) lies on the
    // bare panel and gives -1.
    EXPECT_EQ(panel.OnToolHitTest(CPoint(150, 80), nullptr), -1);

    // Without the control's object the parent's own entry answers.
    HWND spinWindow = spin.UnsubclassWindow();
    gCalls.clear();
    EXPECT_EQ(SendMessageA(panel.m_hWnd, WM_NOTIFY, 7, reinterpret_cast<LPARAM>(&delta)), 1);
    EXPECT_EQ(gCalls, (std::vector<std::string>{"parent delta"}));
    // The object has let go of the window and won't destroy it any more, so it is destroyed by its
    // handle.
    DestroyWindow(spinWindow);
}

// Deletes itself when its window goes, as modeless windows do.
class CSelfDeleting : public CWnd {
  public:
    explicit CSelfDeleting(bool* deleted) : deleted_(deleted) {}
    ~CSelfDeleting() override { *deleted_ = true; }
    // This is the last call a window makes on its object, which is why the object may free itself
    // here. It must come from new, and nothing may touch it afterwards.
    void PostNcDestroy() override { delete this; }

  private:
    // Points to a flag outside the object, so that it can still be read once the object is gone.
    bool* deleted_;
};

TEST_F(Framework, ASelfDeletingObjectLeavesTheMapBeforeItIsFreed) {
    bool deleted = false;
    auto* wnd = new CSelfDeleting(&deleted);
    ASSERT_TRUE(wnd->CreateEx(0, nullptr, "gone", WS_OVERLAPPEDWINDOW, CRect(0, 0, 50, 50), nullptr, 0));
    // Copied now because DestroyWindow ends in PostNcDestroy, which frees the object; m_hWnd can't
    // be read after that.
    HWND hwnd = wnd->m_hWnd;
    DestroyWindow(hwnd);
    EXPECT_TRUE(deleted);
    EXPECT_EQ(CWnd::FromHandlePermanent(hwnd), nullptr);

    // A window whose object left it is served by the default procedure.
    CWnd kept;
    ASSERT_TRUE(kept.CreateEx(0, nullptr, "", WS_OVERLAPPEDWINDOW, CRect(0, 0, 50, 50), nullptr, 0));
    // Detach separates the two without destroying the window. The handle is then the only hold on
    // it, and the test destroys it itself at the end.
    HWND orphan = kept.Detach();
    EXPECT_TRUE(SetWindowTextA(orphan, "still served"));
    char text[32] = {};
    GetWindowTextA(orphan, text, sizeof text);
    EXPECT_STREQ(text, "still served");
    DestroyWindow(orphan);
}

// ---------------------------------------------------------------------------------------------------------

TEST(FrameworkClasses, RunTimeClassesAnswerKindAndCreateByName) {
    // The new object belongs to the caller, and the unique_ptr frees it through the virtual
    // destructor of CObject.
    std::unique_ptr<CObject> made(CRuntimeClass::CreateObject("CXHeaderCtrl"));
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->IsKindOf(RUNTIME_CLASS(CXHeaderCtrl)));
    EXPECT_TRUE(made->IsKindOf(RUNTIME_CLASS(CWnd)));
    EXPECT_TRUE(made->IsKindOf(RUNTIME_CLASS(CObject)));
    EXPECT_FALSE(made->IsKindOf(RUNTIME_CLASS(CDialog)));
    EXPECT_EQ(CRuntimeClass::CreateObject("CNamedDialog"), nullptr);  // dynamic, not creatable
    EXPECT_EQ(CRuntimeClass::CreateObject("CNoSuchClass"), nullptr);
    EXPECT_STREQ(RUNTIME_CLASS(CNamedDialog)->m_pBaseClass->m_lpszClassName, "CDialog");
}

TEST(FrameworkClasses, StringsFormatWithTheOriginalLibrarysRules) {
    struct Case {
        CString got;
        const char* expected;
    };
    CString wrote;
    int target = 5;
    // One character stands before %n, so a formatter that obeyed it would replace the 5 in
    // `target` with 1.
    wrote.Format("a%nb", &target);
    auto format = [](const char* f, auto... args) {
        CString s;
        s.Format(f, args...);
        return s;
    };
    // Where long has 64 bits, the first sum is 2147483648; its low 32 bits read as a signed number
    // are -2147483648.
    const Case cases[] = {
        {format("%ld", static_cast<long>(INT_MAX) + 1), "-2147483648"},  // %ld is 32 bits
        {format("%I64d", 9000000000LL), "9000000000"},
        {format("%04X", 0xAB), "00AB"},
        {format("%.3f", 2.0 / 3.0), "0.667"},
        {format("%s-%d", "ch", 12), "ch-12"},
        {wrote, "ab"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(c.got, c.expected);
    }
    EXPECT_EQ(target, 5);  // %n writes nothing

    CString text = "  Recording 01.mpg ";
    text.Trim();
    // The trimmed text has 16 characters: the digits stand at 10 and 11, the dot at 12. A count
    // beyond the end, such as Left(100), is cut to the whole string.
    EXPECT_EQ(text, "Recording 01.mpg");
    EXPECT_EQ(text.Mid(10, 2), "01");
    EXPECT_EQ(text.Left(100), text);
    EXPECT_EQ(text.Right(3), "mpg");
    EXPECT_EQ(text.ReverseFind('.'), 12);
    // Replace returns the number of replacements and changes the string itself, so the comparison
    // below expects "#1".
    EXPECT_EQ(text.Replace("0", "#"), 1);
    EXPECT_EQ(text.CompareNoCase("RECORDING #1.MPG"), 0);
    // Between GetBuffer and ReleaseBuffer the string doesn't know its length. ReleaseBuffer finds
    // it again from the terminator that strcpy wrote, here 5.
    char* buffer = text.GetBuffer(64);
    std::strcpy(buffer, "short");
    text.ReleaseBuffer();
    EXPECT_EQ(text.GetLength(), 5);
}

TEST(FrameworkClasses, TimesKeepTheirInstantAcrossSummerTime) {
    win32::testing::System system;
    win32::testing::Profiles::SetTimeZone("Europe/Berlin");
    CTime midnight(2026, 3, 29, 0, 0, 0);  // the night the clocks go forward
    CTime next(2026, 3, 30, 0, 0, 0);
    // The hour from 02:00 to 03:00 doesn't exist that night, so the day between the two midnights
    // is 24 - 1 = 23 hours long. The difference counts elapsed time, not the clock.
    EXPECT_EQ((next - midnight).GetTotalHours(), 23);
    // The span's arguments are days, hours, minutes and seconds. One hour after 01:30 the clock
    // has jumped, and it shows 03:30.
    CTime later = CTime(2026, 3, 29, 1, 30, 0) + CTimeSpan(0, 1, 0, 0);
    EXPECT_EQ(later.GetHour(), 3);
    EXPECT_EQ(later.GetMinute(), 30);
    EXPECT_EQ(later.Format("%Y-%m-%d %H:%M"), "2026-03-29 03:30");
    CTime autumn(2026, 10, 25, 0, 0, 0);
    // In autumn one hour is passed twice, which makes 25.
    EXPECT_EQ((CTime(2026, 10, 26, 0, 0, 0) - autumn).GetTotalHours(), 25);
    // 86400 for the day, 7200 for the hours, 180 for the minutes and 4 seconds make 93784.
    EXPECT_EQ(CTimeSpan(1, 2, 3, 4).GetTotalSeconds(), 93784);
    EXPECT_EQ(midnight.GetDayOfWeek(), 1);  // a Sunday
    win32::testing::Profiles::SetTimeZone("");
}

TEST(FrameworkClasses, ASingleLockHoldsItsObjectWhileItLives) {
    CMutex mutex;
    {
        // TRUE takes the mutex right in the constructor; without it the lock would begin unlocked.
        CSingleLock lock(&mutex, TRUE);
        EXPECT_TRUE(lock.IsLocked());
        EXPECT_TRUE(lock.Unlock());
        EXPECT_FALSE(lock.IsLocked());
        // A wait of 0 tries once and doesn't block. The lock is taken again so that the end of the
        // scope has something to release.
        EXPECT_TRUE(lock.Lock(0));
    }
    // Released by the lock's end: another thread takes it at once.
    DWORD waited = WAIT_FAILED;
    HANDLE handle = mutex.m_hObject;
    // A mutex lets its owning thread take it again and again, so only another thread can show that
    // it was released.
    std::thread other([&] {
        waited = WaitForSingleObject(handle, 0);
        if (waited == WAIT_OBJECT_0) {
            // Only the thread that took the mutex can release it, so this has to happen before the
            // thread ends.
            ReleaseMutex(handle);
        }
    });
    other.join();
    EXPECT_EQ(waited, WAIT_OBJECT_0);
}

// ---------------------------------------------------------------------------------------------------------
// Dialogs from the test program's resources.

constexpr int kName = 1001;
constexpr int kEnabled = 1003;

class CSettingsDlg : public CDialog {
  public:
    CSettingsDlg() : CDialog(100) {}
    CString name = "初期値";
    int enabled = 1;
    int keysSeen = 0;
    CString initialText;

    // The same function serves both directions: the exchange object says whether the members go
    // into the controls or come back from them.
    void DoDataExchange(CDataExchange* dx) override {
        DDX_Text(dx, kName, name);
        DDX_Check(dx, kEnabled, enabled);
    }
    BOOL OnInitDialog() override {
        // The base call comes first because it carries the members into the controls. The text
        // read after it is therefore the initial value of `name`.
        CDialog::OnInitDialog();
        GetDlgItemText(kName, initialText);
        ::PostMessageA(::GetDlgItem(m_hWnd, kName), WM_KEYDOWN, 0x74 /* F5 */, 0);
        return TRUE;
    }
    // The posted F5 is addressed to the edit control, but the message walk goes from that window
    // up to its parents and so reaches the dialog. TRUE means that the message is used up and
    // isn't dispatched any further.
    BOOL PreTranslateMessage(MSG* msg) override {
        if (msg->message == WM_KEYDOWN && msg->wParam == 0x74) {
            ++keysSeen;
            return TRUE;
        }
        return CDialog::PreTranslateMessage(msg);
    }
};

class CNumberDlg : public CDialog {
  public:
    CNumberDlg() : CDialog(100) {}
    int number = 0;
    // The range check follows the exchange of its own control, as it judges the value just read:
    // 12 gets into `number` and is refused there, so OK doesn't close the dialog.
    void DoDataExchange(CDataExchange* dx) override {
        DDX_Text(dx, kName, number);
        DDV_MinMaxInt(dx, number, 0, 10);
    }
};

// The programs below make one as their first local object. From then on AfxGetApp answers with it
// in that program.
class CTestApp : public CWinApp {};

// The entries kept with a template fill its combo boxes before the dialog's own initialisation; a damaged
// list keeps the dialog from opening.
TEST_F(Framework, TemplateEntriesFillComboBoxesAndDamagedOnesFailTheDialog) {
    std::vector<std::string> entries;
    // The action runs while DoModal is waiting in its loop. It has to end the dialog itself, with
    // IDCANCEL, or DoModal wouldn't return.
    desktop_.Script().OnDialog(105).Do([&](HWND hwnd) {
        HWND combo = GetDlgItem(hwnd, 1301);
        for (LRESULT i = 0; i < SendMessageA(combo, CB_GETCOUNT, 0, 0); ++i) {
            char text[32] = {};
            SendMessageA(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
            entries.emplace_back(text);
        }
        SendMessageA(hwnd, WM_COMMAND, IDCANCEL, 0);
    });
    INT_PTR filled = 0;
    INT_PTR damaged = 0;
    auto& program = desktop_.StartProgram("entries", [&] {
        CTestApp app;
        CDialog withEntries(105);
        filled = withEntries.DoModal();
        CDialog withDamagedEntries(106);
        damaged = withDamagedEntries.DoModal();
        return 0;
    });
    // The time limit turns a dialog that stays open into a failure instead of a test that hangs.
    ASSERT_TRUE(desktop_.RunUntil([&] { return program.ended.load(); }, std::chrono::seconds(10)));
    EXPECT_EQ(filled, IDCANCEL);
    EXPECT_EQ(entries, (std::vector<std::string>{"First", "二"}));
    // DoModal gives -1 when no dialog could be made, which sets it apart from the IDCANCEL of a
    // dialog that was shown and closed.
    EXPECT_EQ(damaged, -1);
}

TEST_F(Framework, DialogsRunFromTheResourceHandleWithDataExchangeAndTheMessageWalk) {
    CSettingsDlg dialog;
    INT_PTR result = 0;
    // Both actions wait for template 100, so their order matters: the first serves the settings
    // dialog, the second the number dialog, as DoModal is called in that order.
    desktop_.Script().OnDialog(100).Do([](HWND hwnd) {
        SetDlgItemTextA(hwnd, kName, "新しい名前");
        CheckDlgButton(hwnd, kEnabled, BST_UNCHECKED);
        SendMessageA(hwnd, WM_COMMAND, IDOK, 0);
    });
    desktop_.Script().OnDialog(100).Do([](HWND hwnd) {
        SetDlgItemTextA(hwnd, kName, "12");
        SendMessageA(hwnd, WM_COMMAND, IDOK, 0);  // refused: the box below, and the dialog stays
        EXPECT_TRUE(IsWindow(hwnd));
        SetDlgItemTextA(hwnd, kName, "7");
        SendMessageA(hwnd, WM_COMMAND, IDOK, 0);
    });
    // Answers the box that the 12 brings up. The SendMessage that caused it returns only once the
    // box is closed.
    desktop_.Script().OnMessageBox("between 0 and 10").Answer(IDOK);
    CNumberDlg number;
    INT_PTR numberResult = 0;
    INT_PTR missing = 0;
    auto& program = desktop_.StartProgram("settings", [&] {
        CTestApp app;
        EXPECT_EQ(AfxGetApp(), &app);
        EXPECT_STREQ(app.m_pszAppName, "ui_tests");
        result = dialog.DoModal();
        numberResult = number.DoModal();
        // There is no template 999, so nothing opens and no script action is needed.
        CDialog missingDialog(999);
        missing = missingDialog.DoModal();
        return 0;
    });
    ASSERT_TRUE(desktop_.RunUntil([&] { return program.ended.load(); }, std::chrono::seconds(10)));
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(dialog.initialText, "初期値");
    EXPECT_EQ(dialog.name, "新しい名前");
    EXPECT_EQ(dialog.enabled, 0);
    EXPECT_EQ(dialog.keysSeen, 1);
    // The object outlives its window, and DoModal leaves it without a handle.
    EXPECT_EQ(dialog.m_hWnd, nullptr);
    EXPECT_EQ(numberResult, IDOK);
    EXPECT_EQ(number.number, 7);
    EXPECT_EQ(missing, -1);
}

TEST_F(Framework, EachProgramHasItsOwnApplicationAndResourceHandle) {
    CWinApp* seen[2] = {};
    HINSTANCE resources[2] = {};
    CString text[2];
    for (int i = 0; i < 2; ++i) {
        // `i` is copied because the program may run after the loop has moved on. The arrays are
        // taken by reference, and each program writes its own element.
        desktop_.StartProgram("program" + std::to_string(i), [&, i] {
            CTestApp app;
            if (i == 1) {
                // Only the second program changes its resource handle. The first must still see
                // the module's own, and load string 500 from it.
                AfxSetResourceHandle(reinterpret_cast<HINSTANCE>(0x1234));  // nothing there
            }
            seen[i] = AfxGetApp();
            resources[i] = AfxGetResourceHandle();
            text[i].LoadString(500);
            MSG msg;
            // Keeps the program and its application alive until it is told to quit, so the two
            // exist side by side when they are compared.
            while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
            }
            return 0;
        });
    }
    ASSERT_TRUE(desktop_.Pump());
    EXPECT_NE(seen[0], nullptr);
    EXPECT_NE(seen[1], nullptr);
    EXPECT_NE(seen[0], seen[1]);
    EXPECT_EQ(resources[0], GetModuleHandleA(nullptr));
    EXPECT_EQ(text[0], "Value %d of %s");
    EXPECT_EQ(text[1], "");
    EXPECT_EQ(AfxGetApp(), nullptr);  // the test's own thread runs no program
}

class CTickingWindow : public CWnd {
  public:
    // Atomic because the worker thread reads it while the UI thread counts.
    std::atomic<int> ticks{0};
    afx_msg void OnTimer(UINT_PTR) { ++ticks; }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CTickingWindow, CWnd)
ON_WM_TIMER()
END_MESSAGE_MAP()

TEST_F(Framework, AWorkersMessageBoxIsThatThreadsModalAndNeverBlocksTheUiThread) {
    using namespace std::chrono_literals;
    CTickingWindow main;
    std::atomic<int> ticksWhenBoxClosed{-1};
    std::atomic<bool> dialogOpen{false};
    INT_PTR dialogResult = 0;
    // The delays nest the two: the box is answered after one second, while the settings dialog,
    // answered after two, is still open on the other thread.
    desktop_.Script().OnDialog(101).Answer(IDOK).After(2s);
    desktop_.Script().OnMessageBox("Disk nearly full").Answer(IDOK).After(1s);
    auto& program = desktop_.StartProgram("viewer", [&] {
        CTestApp app;
        main.CreateEx(0, nullptr, "viewer", WS_OVERLAPPEDWINDOW | WS_VISIBLE, CRect(0, 0, 200, 100), nullptr,
                      0);
        app.m_pMainWnd = &main;
        main.SetTimer(1, 50);
        CDialog settings(101, &main);
        // Set before DoModal, because the next line doesn't return until the dialog has closed. It
        // tells the test when to start the worker.
        dialogOpen = true;
        dialogResult = settings.DoModal();
        // A window can be destroyed only by the thread that made it, so this is done here and not
        // in the test.
        main.DestroyWindow();
        return 0;
    });
    ASSERT_TRUE(desktop_.RunUntil([&] { return dialogOpen.load(); }, 1s));
    int answer = 0;
    desktop_.StartThread(program, "worker", [&] {
        answer = AfxMessageBox("Disk nearly full", MB_OK | MB_ICONEXCLAMATION);
        // Read as soon as the box has closed. A second of 50 ms ticks makes about 20, so the 15
        // asked for below leaves some slack.
        ticksWhenBoxClosed = main.ticks.load();
    });
    ASSERT_TRUE(desktop_.RunUntil([&] { return program.ended.load(); }, 5s));
    EXPECT_EQ(answer, IDOK);
    EXPECT_EQ(dialogResult, IDOK);
    EXPECT_GE(ticksWhenBoxClosed.load(), 15) << "the UI thread's timer runs on under the worker's box";
}

// ---------------------------------------------------------------------------------------------------------
// Property sheets.

class CLoggedPage : public CPropertyPage {
  public:
    CLoggedPage(const char* name, UINT templateId, UINT captionId)
        : CPropertyPage(templateId, captionId), name_(name) {}
    BOOL OnInitDialog() override {
        gCalls.push_back(name_ + " init");
        return CPropertyPage::OnInitDialog();
    }
    BOOL OnSetActive() override {
        gCalls.push_back(name_ + " set active");
        return CPropertyPage::OnSetActive();
    }
    BOOL OnKillActive() override {
        gCalls.push_back(name_ + " kill active");
        // The call is logged before the refusal, so a refused change of page still leaves a "kill
        // active" entry.
        return refuseLeave ? FALSE : CPropertyPage::OnKillActive();
    }
    BOOL OnApply() override {
        gCalls.push_back(name_ + " apply");
        // Counts down with each call: starting at 1, the first apply finds 1 > 0 and refuses, the
        // next finds 0 and accepts.
        return refusals-- > 0 ? FALSE : CPropertyPage::OnApply();
    }
    void OnCancel() override { gCalls.push_back(name_ + " cancel"); }
    bool refuseLeave = false;
    int refusals = 0;

  private:
    std::string name_;
};

class CSettingsSheet : public CPropertySheet {
  public:
    CSettingsSheet() : CPropertySheet(600u) {}
    int tabsAtInit = -1;
    BOOL OnInitDialog() override {
        // The base call makes the tabs and the first page, which is why "tv init" is logged before
        // "sheet init" and the tabs are counted only after it.
        CPropertySheet::OnInitDialog();
        tabsAtInit = GetTabControl()->GetItemCount();
        gCalls.push_back("sheet init");
        return TRUE;
    }
};

TEST_F(Framework, SheetsMakePagesLazilyAndKeepARefusingPage) {
    CLoggedPage tv("tv", 103, 601);
    CLoggedPage capture("capture", 104, 602);
    CLoggedPage about("about", 103, 603);
    CSettingsSheet sheet;
    sheet.AddPage(&tv);
    sheet.AddPage(&capture);
    sheet.AddPage(&about);
    capture.refusals = 1;
    bool applyEnabled = false;
    desktop_.Script().OnDialog("Settings").Do([&](HWND hwnd) {
        EXPECT_EQ(capture.m_hWnd, nullptr);  // not shown yet: not made
        tv.refuseLeave = true;
        EXPECT_FALSE(sheet.SetActivePage(1));
        EXPECT_EQ(sheet.GetActiveIndex(), 0);
        tv.refuseLeave = false;
        EXPECT_TRUE(sheet.SetActivePage(1));
        capture.SetModified();
        applyEnabled = IsWindowEnabled(GetDlgItem(hwnd, CPropertySheet::kApplyId));
        // Goes back to the first page so that the refusal comes from a page that isn't the active
        // one, and the sheet has to switch to it by itself.
        sheet.SetActivePage(0);
        gCalls.push_back("-- OK");
        SendMessageA(hwnd, WM_COMMAND, IDOK, 0);  // the capture page refuses once: it comes back
        EXPECT_EQ(sheet.GetActiveIndex(), 1);
        gCalls.push_back("-- OK");
        SendMessageA(hwnd, WM_COMMAND, IDOK, 0);
    });
    INT_PTR result = 0;
    auto& program = desktop_.StartProgram("sheet", [&] {
        CTestApp app;
        result = sheet.DoModal();
        return 0;
    });
    ASSERT_TRUE(desktop_.RunUntil([&] { return program.ended.load(); }, std::chrono::seconds(10)));
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(sheet.tabsAtInit, 3);
    EXPECT_TRUE(applyEnabled);
    // OK first asks the active page to be left, then applies to the pages made so far in their
    // order. The refusal brings capture to the front, so the second OK begins with its "kill
    // active" and applies to tv once more. The about page was never shown and so never appears.
    const std::vector<std::string> expected = {
        "tv init",
        "tv set active",
        "sheet init",
        "tv kill active",  // refused
        "tv kill active",
        "capture init",
        "capture set active",
        "capture kill active",
        "tv set active",
        "-- OK",
        "tv kill active",
        "tv apply",
        "capture apply",
        "capture set active",
        "-- OK",
        "capture kill active",
        "tv apply",
        "capture apply",
    };
    EXPECT_EQ(gCalls, expected);
    EXPECT_EQ(about.m_hWnd, nullptr);
}

}  // namespace
