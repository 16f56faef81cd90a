// The language modules through the window layer's loaders, as the programs use them: the viewer's keys
// through its accelerator table, its cursors with their hotspots, and the entries its templates put into
// their combo boxes in both languages.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/outside/langres/schemgr_resources.h"
#include "platform/outside/langres/viewer_resources.h"
#include "platform/ui/afxwin.h"
#include "platform/ui/testing/desktop.h"
#include "platform/ui/testing/input.h"
#include "platform/ui/wingdi.h"
#include "platform/ui/winuser.h"

namespace langres::testing {
namespace {

using namespace std::chrono_literals;

// Checks what the window layer's loaders make of the language DLLs: accelerators, cursors, icons
// and combo box entries. The accelerator, application and combo tests load inside a program
// started on the fixture's desktop, and the test body runs that desktop until the program has done
// its part. Results come back through variables captured by reference, so the body reads them only
// after the desktop has run. The remaining tests call the loaders directly. A module is freed at
// the end of its scope, so what is loaded from it is used within that scope.
class Module {
  public:
    explicit Module(const char* name) : module_(LoadLibraryA(name)) {}
    ~Module() {
        if (module_) {
            FreeLibrary(module_);
        }
    }
    // Two copies would both call FreeLibrary for a single load.
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    HMODULE get() const { return module_; }

  private:
    HMODULE module_;
};

class ModuleLoaders : public ::testing::Test {
  protected:
    ui::testing::Desktop desktop_;
};

// Notes each WM_COMMAND in the vector whose address is kept in the window's user data. That
// address is set only after the window is created, so no command may arrive earlier; the messages
// sent during creation go to DefWindowProcA.
LRESULT CALLBACK CommandRecorder(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND) {
        auto* seen = reinterpret_cast<std::vector<std::string>*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
        // The low word is the command and the high word is 1 when it came from an accelerator. A
        // wParam of 0x00010422 is recorded as "1058/1".
        seen->push_back(std::to_string(LOWORD(wParam)) + "/" + std::to_string(HIWORD(wParam)));
        return 0;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

TEST_F(ModuleLoaders, TheViewersKeysBecomeItsCommandsThroughItsAcceleratorTable) {
    std::vector<std::string> seen;
    HWND panel = nullptr;
    desktop_.StartProgram("viewer", [&] {
        Module module("LumiDaxResEnglh.dll");
        HACCEL table = LoadAcceleratorsA(module.get(), MAKEINTRESOURCEA(LDX_IDR_ACCELERATORS));
        EXPECT_NE(table, nullptr) << GetLastError();
        // Without a buffer the call copies nothing and returns the number of entries in the table.
        EXPECT_EQ(CopyAcceleratorTableA(table, nullptr, 0), 30);
        WNDCLASSA wc{};
        wc.lpfnWndProc = CommandRecorder;
        wc.lpszClassName = "AcceleratedPanel";
        RegisterClassA(&wc);
        panel = CreateWindowExA(0, "AcceleratedPanel", "", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100,
                                nullptr, nullptr, nullptr, nullptr);
        // Done before the panel gets the focus and the loop starts, so the first command already
        // finds its vector.
        SetWindowLongPtrA(panel, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&seen));
        SetFocus(panel);
        MSG msg;
        // Comparing with 0 ends the loop both on WM_QUIT, which returns 0, and on an error, which
        // returns -1.
        while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
            // A translated key has already been sent to the panel as WM_COMMAND. Dispatching the
            // message as well would let the same key act twice.
            if (!TranslateAcceleratorA(panel, table, &msg)) {
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
        }
        EXPECT_TRUE(DestroyAcceleratorTable(table));
        return 0;
    });
    // Gives the program time to create its window and enter the loop; until then panel is null and
    // there is nothing to send keys to.
    ASSERT_TRUE(desktop_.RunFor(10ms));
    using ui::testing::Input;
    ASSERT_TRUE(Input::Key(panel, '7'));
    ASSERT_TRUE(Input::Key(panel, VK_F11));
    ASSERT_TRUE(Input::Key(panel, VK_NEXT));
    // Control stays down for both M and Z, so M matches its entry while Z matches none. The M
    // after the release shows that the entry requires the modifier.
    ASSERT_TRUE(Input::KeyDown(panel, VK_CONTROL));
    ASSERT_TRUE(Input::Key(panel, 'M'));
    ASSERT_TRUE(Input::Key(panel, 'Z'));  // no entry: stays a key
    ASSERT_TRUE(Input::KeyUp(panel, VK_CONTROL));
    ASSERT_TRUE(Input::Key(panel, 'M'));  // without control: no entry
    ASSERT_TRUE(desktop_.RunFor(10ms));
    // Four commands in the order of the keys: 7, F11, Page Down and Ctrl+M. Ctrl+Z and the plain M
    // leave no trace.
    EXPECT_EQ(seen, (std::vector<std::string>{"40038/1", "1058/1", "1062/1", "1064/1"}));
    // The program refers to seen and panel, which belong to this test, so its loop has to end
    // before they go out of scope.
    ASSERT_TRUE(desktop_.QuitAll());
}

TEST_F(ModuleLoaders, AMissingAcceleratorTableFailsWithTheResourceError) {
    Module module("LumiDaxResEnglh.dll");
    // Cleared first, so that an error left by an earlier call cannot pass for the expected one.
    SetLastError(0);
    EXPECT_EQ(LoadAcceleratorsA(module.get(), MAKEINTRESOURCEA(LDX_IDR_ACCELERATORS + 1)), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
}

struct CursorCase {
    int id;
    // In pixels from the top left corner of the 32 by 32 picture.
    POINT hotspot;
};

TEST_F(ModuleLoaders, TheViewersCursorsLoadWithTheirSizeAndHotspot) {
    Module module("LumiDaxResEnglh.dll");
    const CursorCase cases[] = {
        {LDX_IDC_CURSOR_TOPRIGHT_43, {16, 16}},  {LDX_IDC_CURSOR_BOTTOMLEFT_169, {16, 16}},
        {LDX_IDC_CURSOR_VOLUME, {16, 16}},       {LDX_IDC_CURSOR_CHANNEL_UP, {16, 4}},
        {LDX_IDC_CURSOR_CHANNEL_DOWN, {16, 27}},
    };
    for (const CursorCase& c : cases) {
        SCOPED_TRACE(c.id);
        HCURSOR cursor = LoadCursorA(module.get(), MAKEINTRESOURCEA(c.id));
        ASSERT_NE(cursor, nullptr) << GetLastError();
        // LoadCursorA shares its cursors: a second load of the same id gives the same handle.
        EXPECT_EQ(LoadCursorA(module.get(), MAKEINTRESOURCEA(c.id)), cursor) << "loaded shared";
        ICONINFO info{};
        ASSERT_TRUE(GetIconInfo(cursor, &info));
        // fIcon is false for a cursor; the two hotspot fields describe the cursor's own point only
        // in that case.
        EXPECT_FALSE(info.fIcon);
        EXPECT_EQ(info.xHotspot, static_cast<DWORD>(c.hotspot.x));
        EXPECT_EQ(info.yHotspot, static_cast<DWORD>(c.hotspot.y));
        BITMAP colour{};
        ASSERT_EQ(GetObjectA(info.hbmColor, sizeof colour, &colour), static_cast<int>(sizeof colour));
        EXPECT_EQ(colour.bmWidth, 32);
        EXPECT_EQ(colour.bmHeight, 32);
        // GetIconInfo creates new bitmaps on each call, and they belong to the caller.
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        // The call reports success, yet a shared cursor is not destroyed by it, as the unchanged
        // handle on the next load shows.
        EXPECT_TRUE(DestroyCursor(cursor));
        EXPECT_EQ(LoadCursorA(module.get(), MAKEINTRESOURCEA(c.id)), cursor) << "a shared cursor stays";
    }
    // Loaded without LR_SHARED, so this cursor is the caller's own and really has to be destroyed.
    // At 64 by 64 the picture is doubled, which moves the hotspot from 16, 4 to 32, 8.
    HANDLE larger =
        LoadImageA(module.get(), MAKEINTRESOURCEA(LDX_IDC_CURSOR_CHANNEL_UP), IMAGE_CURSOR, 64, 64, 0);
    ASSERT_NE(larger, nullptr);
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(static_cast<HCURSOR>(larger), &info));
    EXPECT_EQ(info.xHotspot, 32u) << "the hotspot scales with the picture";
    EXPECT_EQ(info.yHotspot, 8u);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    EXPECT_TRUE(DestroyCursor(static_cast<HCURSOR>(larger)));
    SetLastError(0);
    // Icons and cursors are separate resource types, so an id that exists as an icon is not found
    // when a cursor is asked for.
    EXPECT_EQ(LoadCursorA(module.get(), MAKEINTRESOURCEA(LDX_IDI_APP)), nullptr) << "an icon is no cursor";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
}

class CResourceApp : public CWinApp {};

// The programs take their window icon and cursors from the language module set as their resource module.
TEST_F(ModuleLoaders, TheApplicationLoadsIconsAndCursorsFromItsResourceModule) {
    auto& program = desktop_.StartProgram("viewer", [&] {
        CResourceApp app;
        Module module("LumiDaxResJapan.dll");
        // Until AfxSetResourceHandle is called the application looks in the program itself, so
        // this null shows that the later icon comes from the module.
        EXPECT_EQ(app.LoadIcon(LDX_IDI_APP), nullptr) << "the program itself has no icon 121";
        AfxSetResourceHandle(module.get());
        HICON icon = app.LoadIcon(LDX_IDI_APP);
        EXPECT_NE(icon, nullptr);
        // Equal handles show that the application's loader and a direct load from the module reach
        // the same shared icon.
        EXPECT_EQ(icon, LoadIconA(module.get(), MAKEINTRESOURCEA(LDX_IDI_APP)));
        HCURSOR volume = app.LoadCursor(LDX_IDC_CURSOR_VOLUME);
        EXPECT_NE(volume, nullptr);
        EXPECT_EQ(volume, LoadCursorA(module.get(), MAKEINTRESOURCEA(LDX_IDC_CURSOR_VOLUME)));
        // Standard cursors come from the system, so setting a resource module must not redirect
        // them.
        EXPECT_EQ(app.LoadStandardCursor(IDC_SIZENWSE), LoadCursorA(nullptr, IDC_SIZENWSE));
        EXPECT_NE(app.LoadStandardIcon(IDI_WARNING), nullptr);
        return 0;
    });
    // The program's lambda does its own checks, so the test waits until it has ended and fails if
    // that takes more than ten seconds.
    ASSERT_TRUE(desktop_.RunUntil([&] { return program.ended.load(); }, std::chrono::seconds(10)));
}

struct ComboCase {
    const char* name;
    const char* file;
    int dialog;
    int control;
    // Expected texts in list order; the test compares them position by position.
    std::vector<std::string> entries;
};

void PrintTo(const ComboCase& c, std::ostream* os) {
    *os << c.name;
}

// Takes the desktop from ModuleLoaders and only the parameter from WithParamInterface.
// TestWithParam would bring in a second Test base.
class TemplateCombos : public ModuleLoaders, public ::testing::WithParamInterface<ComboCase> {};

class CEntriesApp : public CWinApp {};

std::vector<std::string> ComboEntries(HWND combo) {
    std::vector<std::string> entries;
    // CB_GETCOUNT returns -1 on an error. The signed loop index then never starts, and the result
    // is an empty list.
    const auto count = SendMessageA(combo, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        // The reported length leaves out the terminator. The string is sized to it, and the zero
        // that CB_GETLBTEXT writes lands on the string's own terminator.
        std::string text(
            static_cast<std::size_t>(SendMessageA(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0)), '\0');
        SendMessageA(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text.data()));
        entries.push_back(text);
    }
    return entries;
}

// The framework's dialog fills its combo boxes from the entries kept with its template in the module.
TEST_P(TemplateCombos, HoldTheEntriesTheModuleKeepsWithTheTemplate) {
    const ComboCase& c = GetParam();
    std::vector<std::string> seen;
    // Registered before the program starts, because DoModal does not return until the dialog
    // closes. The handler is what reads the combo box and then ends the dialog.
    desktop_.Script().OnDialog(c.dialog).Do([&](HWND hwnd) {
        seen = ComboEntries(GetDlgItem(hwnd, c.control));
        // Sent after the entries are read, since the combo box goes away with the dialog. It is
        // also what makes DoModal return IDCANCEL, checked below.
        SendMessageA(hwnd, WM_COMMAND, IDCANCEL, 0);
    });
    INT_PTR result = 0;
    auto& program = desktop_.StartProgram("viewer", [&] {
        CEntriesApp app;
        Module module(c.file);
        CDialog dialog(static_cast<UINT>(c.dialog));
        // Has to precede DoModal, which looks up the template and its combo box entries. The
        // module is declared before the dialog, so it is still loaded when the dialog is
        // destroyed.
        dialog.SetTemplateModule(module.get());
        result = dialog.DoModal();
        return 0;
    });
    ASSERT_TRUE(desktop_.RunUntil([&] { return program.ended.load(); }, std::chrono::seconds(10)));
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(seen, c.entries);
}

INSTANTIATE_TEST_SUITE_P(Modules, TemplateCombos,
                         ::testing::Values(ComboCase{"ViewerEnglishAudio",
                                                     "LumiDaxResEnglh.dll",
                                                     LDX_IDD_CUSTOM_PROFILE,
                                                     LDX_IDC_CUSTOM_AUDIO,
                                                     {"MPEG audio", "LPCM"}},
                                           ComboCase{"ViewerJapaneseAudio",
                                                     "LumiDaxResJapan.dll",
                                                     LDX_IDD_CUSTOM_PROFILE,
                                                     LDX_IDC_CUSTOM_AUDIO,
                                                     {"MPEGオーディオ", "LPCM"}},
                                           ComboCase{"ViewerPictureSize",
                                                     "LumiDaxResJapan.dll",
                                                     LDX_IDD_CUSTOM_PROFILE,
                                                     LDX_IDC_CUSTOM_SIZE,
                                                     {"352 x 240", "352 x 480", "720 x 480"}},
                                           ComboCase{"ViewerAspect",
                                                     "LumiDaxResEnglh.dll",
                                                     LDX_IDD_CUSTOM_PROFILE,
                                                     LDX_IDC_CUSTOM_ASPECT,
                                                     {"1:1", "4:3", "16:9", "2.21:1"}},
                                           ComboCase{"ScheduleEnglishRepeat",
                                                     "LumiDaxScheMgrResEnglh.dll",
                                                     LDS_IDD_SCHEDULE_ITEM,
                                                     LDS_IDC_ITEM_REPEAT,
                                                     {"Once", "Weekly", "Daily", "Monday to Friday"}},
                                           ComboCase{"ScheduleJapaneseAudio",
                                                     "LumiDaxScheMgrResJapan.dll",
                                                     LDS_IDD_SCHEDULE_ITEM,
                                                     LDS_IDC_ITEM_AUDIO_MODE,
                                                     {"ステレオ", "主音声", "副音声", "主+副音声"}}),
                         [](const ::testing::TestParamInfo<ComboCase>& row) {
                             // Used unchanged as the test name, so each row needs a unique one of
                             // letters and digits.
                             return std::string(row.param.name);
                         });

}  // namespace
}  // namespace langres::testing
