/*
 * Loads dialogs, menus, accelerators, bitmaps, cursors and strings by number and compares them
 * with fixed expectations. The numbers and texts must match the resources built into the test
 * program, so a change to one needs the same change in the other. Some numbers name absent or
 * damaged resources, for which the load must fail with its usual failure value, often with a
 * particular error code. The tests call the API directly from the test body and start no programs.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/testing/desktop.h"
#include "platform/ui/wingdi.h"
#include "platform/ui/winuser.h"

namespace {

class ResourceDialogs : public ::testing::Test {
  protected:
    ui::testing::Desktop desktop_;
};

// The buffer starts zeroed, so a failed call gives an empty string; TextOf and MenuText rely on
// the same.
std::string ClassOf(HWND hwnd) {
    char name[64] = {};
    GetClassNameA(hwnd, name, sizeof name);
    return name;
}

std::string TextOf(HWND hwnd) {
    char text[128] = {};
    GetWindowTextA(hwnd, text, sizeof text);
    return text;
}

// Returning TRUE for WM_INITDIALOG leaves the first focus to the dialog manager, and FALSE for the
// rest asks for default handling.
INT_PTR CALLBACK Quiet(HWND, UINT msg, WPARAM, LPARAM) {
    return msg == WM_INITDIALOG;
}

TEST_F(ResourceDialogs, ATemplateMakesItsControlsInOrderAtDialogUnits) {
    HWND dialog = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(100), nullptr, Quiet, 0);
    ASSERT_NE(dialog, nullptr) << GetLastError();
    // Compares bytes, so the text must come back in the same encoding as this file's literals.
    EXPECT_EQ(TextOf(dialog), "設定");
    struct Expected {
        int id;
        const char* cls;
        const char* text;
        // At the box font's 6 x 13 base units: x * 6 / 4 and y * 13 / 8, position and size each rounded.
        // Bottom 0: the control sets its own height (a closed drop-down list).
        RECT place;
    };
    // The first control's left edge shows the rounding: 5 units * 6 / 4 = 7.5, which becomes 8.
    // Its top is 5 * 13 / 8 = 8.125, also 8.
    const Expected expected[] = {
        {1000, "Static", "名前:", {8, 8, 68, 24}},
        {1001, "Edit", "", {75, 8, 225, 28}},
        {1002, "ComboBox", "", {75, 33, 225, 0}},
        {1003, "Button", "有効", {8, 65, 98, 81}},
        {1004, "msctls_trackbar32", "", {8, 89, 158, 113}},
        {IDOK, "Button", "OK", {135, 163, 210, 186}},
        {IDCANCEL, "Button", "キャンセル", {218, 163, 293, 186}},
    };
    // Walks the siblings from the first child on; the table's order is the order in which the
    // template lists them.
    HWND child = GetWindow(dialog, GW_CHILD);
    for (const Expected& e : expected) {
        ASSERT_NE(child, nullptr) << e.id;
        EXPECT_EQ(GetDlgCtrlID(child), e.id);
        EXPECT_EQ(ClassOf(child), e.cls) << e.id;
        EXPECT_EQ(TextOf(child), e.text) << e.id;
        RECT r{};
        GetWindowRect(child, &r);
        // GetWindowRect gives screen coordinates. A RECT is mapped as two points, its corners,
        // into the dialog's client area, where the expected places are measured.
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
        EXPECT_EQ(r.left, e.place.left) << e.id;
        EXPECT_EQ(r.top, e.place.top) << e.id;
        EXPECT_EQ(r.right, e.place.right) << e.id;
        if (e.place.bottom) {
            EXPECT_EQ(r.bottom, e.place.bottom) << e.id;
        }
        child = GetWindow(child, GW_HWNDNEXT);
    }
    // The template must make no control beyond those listed.
    EXPECT_EQ(child, nullptr);
    // Creation order is tab order.
    EXPECT_EQ(GetNextDlgTabItem(dialog, GetDlgItem(dialog, 1001), FALSE), GetDlgItem(dialog, 1002));
    DestroyWindow(dialog);

    HWND old = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(101), nullptr, Quiet, 0);
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(TextOf(old), "Old form");
    EXPECT_EQ(ClassOf(GetDlgItem(old, IDOK)), "Button");
    DestroyWindow(old);
}

TEST_F(ResourceDialogs, MissingOrDamagedTemplatesFailCleanly) {
    // DialogBoxParamA reports failure as -1, since 0 could be a dialog's own result.
    EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(999), nullptr, Quiet, 0), -1);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
    EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(400), nullptr, Quiet, 0), -1);
    // A list box is no class of this layer: the dialog is not made.
    EXPECT_EQ(CreateDialogParamA(nullptr, MAKEINTRESOURCEA(102), nullptr, Quiet, 0), nullptr);
    EXPECT_EQ(LoadBitmapA(nullptr, MAKEINTRESOURCEA(301)), nullptr);
    // Tells a bitmap whose data can't be used from one that isn't there.
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
}

TEST_F(ResourceDialogs, AcceleratorTablesLoadWholeAndDamagedOnesAreRefused) {
    HACCEL table = LoadAcceleratorsA(nullptr, MAKEINTRESOURCEA(403));
    ASSERT_NE(table, nullptr);
    // One place more than the table needs, so the count of 2 comes from the table and not from the
    // buffer's size.
    ACCEL entries[3] = {};
    ASSERT_EQ(CopyAcceleratorTableA(table, entries, 3), 2);
    EXPECT_EQ(entries[0].fVirt, FVIRTKEY | FCONTROL);
    EXPECT_EQ(entries[0].key, 'A');
    EXPECT_EQ(entries[0].cmd, 301);
    EXPECT_EQ(entries[1].fVirt, FVIRTKEY) << "the last entry's mark is not a key flag";
    EXPECT_EQ(entries[1].key, VK_F5);
    EXPECT_EQ(entries[1].cmd, 302);
    EXPECT_TRUE(DestroyAcceleratorTable(table));
    // Clears the error first, so the code read below was set by the failed load.
    SetLastError(0);
    EXPECT_EQ(LoadAcceleratorsA(nullptr, MAKEINTRESOURCEA(402)), nullptr) << "no last entry";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
}

TEST_F(ResourceDialogs, TheSystemsCursorsStayAndAMissingModuleCursorFails) {
    HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
    ASSERT_NE(arrow, nullptr);
    EXPECT_EQ(LoadImageA(nullptr, IDC_ARROW, IMAGE_CURSOR, 0, 0, LR_SHARED), arrow);
    // Destroying a system cursor reports success but has no effect, as the next load shows by
    // returning the same handle.
    EXPECT_TRUE(DestroyCursor(arrow));
    EXPECT_EQ(LoadCursorA(nullptr, IDC_ARROW), arrow) << "the system's cursors stay";
    // With a module handle the search is in the program's own resources, not among the system's
    // cursors.
    EXPECT_EQ(LoadCursorA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(405)), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND))
        << "the program has no cursors";
}

TEST_F(ResourceDialogs, AModalFromAResourceIsScriptedByItsTemplateId) {
    // The answer must be set up first: DialogBoxParamA returns only when the dialog has ended.
    desktop_.Script().OnDialog(100).Answer(IDOK);
    EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(100), nullptr, Quiet, 0), IDOK);
}

std::string MenuText(HMENU menu, int position) {
    char text[64] = {};
    GetMenuStringA(menu, static_cast<UINT>(position), text, sizeof text, MF_BYPOSITION);
    return text;
}

TEST_F(ResourceDialogs, MenusOfBothFormsKeepTheirLevelsAndStates) {
    HMENU extended = LoadMenuA(nullptr, MAKEINTRESOURCEA(200));
    ASSERT_NE(extended, nullptr);
    ASSERT_EQ(GetMenuItemCount(extended), 1);
    EXPECT_EQ(MenuText(extended, 0), "ファイル(&F)");
    HMENU file = GetSubMenu(extended, 0);
    ASSERT_EQ(GetMenuItemCount(file), 4);
    EXPECT_EQ(GetMenuItemID(file, 0), 11u);
    // GetMenuState returns several flags at once, so single bits are tested instead of the whole
    // value.
    EXPECT_TRUE(GetMenuState(file, 1, MF_BYPOSITION) & MF_SEPARATOR);
    HMENU recent = GetSubMenu(file, 2);
    ASSERT_NE(recent, nullptr);
    EXPECT_EQ(MenuText(recent, 0), "a.mpg");
    EXPECT_TRUE(GetMenuState(recent, 13, MF_BYCOMMAND) & MF_CHECKED);
    EXPECT_TRUE(GetMenuState(file, 14, MF_BYCOMMAND) & MF_GRAYED);
    // Destroys the submenus too, so `file` and `recent` are invalid from here on.
    DestroyMenu(extended);

    HMENU plain = LoadMenuA(nullptr, MAKEINTRESOURCEA(201));
    ASSERT_NE(plain, nullptr);
    HMENU view = GetSubMenu(plain, 0);
    ASSERT_EQ(GetMenuItemCount(view), 3);
    EXPECT_EQ(MenuText(view, 0), "&Full screen");
    EXPECT_TRUE(GetMenuState(view, 22, MF_BYCOMMAND) & MF_GRAYED);
    DestroyMenu(plain);
    EXPECT_EQ(LoadMenuA(nullptr, MAKEINTRESOURCEA(999)), nullptr);
}

TEST_F(ResourceDialogs, ABitmapResourceDrawsItsPixels) {
    HBITMAP bitmap = LoadBitmapA(nullptr, MAKEINTRESOURCEA(300));
    ASSERT_NE(bitmap, nullptr) << GetLastError();
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ previous = SelectObject(dc, bitmap);
    // Four different colours in a 2 x 2 square: flipped rows, mirrored columns or exchanged red
    // and blue would each fail at least one check.
    EXPECT_EQ(GetPixel(dc, 0, 1), RGB(0, 0, 255));
    EXPECT_EQ(GetPixel(dc, 1, 1), RGB(0, 255, 0));
    EXPECT_EQ(GetPixel(dc, 0, 0), RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(dc, 1, 0), RGB(255, 255, 255));
    // A bitmap can't be deleted while it is selected into a DC, so the previous one goes back
    // first.
    SelectObject(dc, previous);
    DeleteDC(dc);
    DeleteObject(bitmap);
}

TEST_F(ResourceDialogs, TheShellLibraryNamesItsFoldersInTheUsersLanguage) {
    HMODULE shell = LoadLibraryA("shell32.dll");
    ASSERT_NE(shell, nullptr);
    char text[64];
    struct Case {
        UINT id;
        const char* text;
    };
    for (Case c :
         {Case{9216, "マイ コンピュータ"}, Case{9227, "マイ ドキュメント"}, Case{9092, "デスクトップ"}}) {
        // LoadStringA returns the number of characters copied, and 0 when there is no such string.
        EXPECT_GT(LoadStringA(shell, c.id, text, sizeof text), 0);
        EXPECT_STREQ(text, c.text);
    }
    FreeLibrary(shell);
    // Works after FreeLibrary because version data is looked up by file path, not through the
    // module handle.
    EXPECT_GT(GetFileVersionInfoSizeA("C:\\WINDOWS\\system32\\shell32.dll", nullptr), 0u);
}

}  // namespace
