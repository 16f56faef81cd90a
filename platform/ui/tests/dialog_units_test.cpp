// Dialog units with real faces (this program has a Qt application): the base units come from the dialog's
// font as the dialog manager derives them, so one template lays out differently in two fonts.

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "platform/ui/dialog_template.h"
#include "platform/ui/ext.h"
#include "platform/ui/wingdi.h"
#include "platform/ui/winuser.h"
#include "platform/win32/testing/system.h"

namespace {

// Pixels per base unit. A dialog unit is a quarter of x across and an eighth of y down, hence the
// divisors 4 and 8 in the checks.
struct Units {
    int x = 0;
    int y = 0;
};

// The documented recipe: the average width of the 52 letters, rounded, and the cell height.
Units UnitsOf(int points, const char* face) {
    LOGFONTA lf{};
    // Points become pixels at 96 dpi, with half of 72 added to round: 8 pt gives 804 / 72 = 11, 12
    // pt gives 1188 / 72 = 16. The minus sign asks for a character height instead of a cell
    // height.
    lf.lfHeight = -(points * 96 + 36) / 72;
    std::strncpy(lf.lfFaceName, face, sizeof lf.lfFaceName - 1);
    HFONT font = CreateFontIndirectA(&lf);
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICA metrics{};
    SIZE extent{};
    GetTextMetricsA(dc, &metrics);
    GetTextExtentPoint32A(dc, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 52, &extent);
    // A font must not be deleted while a device context holds it, so the old one goes back first.
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    DeleteObject(font);
    // Dividing by 26 and then halving with 1 added rounds the average: an extent of 340 gives 13,
    // then 14 / 2 = 7, for a true average of 6.5.
    return {(extent.cx / 26 + 1) / 2, metrics.tmHeight};
}

// Rounds halves up for the non-negative values used here: 41 units at a base of 6 give (246 + 2) /
// 4 = 62.
int Round(int v, int numerator, int denominator) {
    return (v * numerator + denominator / 2) / denominator;
}

// The RECT is passed as two points, so both corners go from screen to dialog client coordinates.
RECT ChildRect(HWND dialog, int id) {
    RECT r{};
    GetWindowRect(GetDlgItem(dialog, id), &r);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// TRUE for WM_INITDIALOG leaves the first focus to the dialog manager; FALSE for the rest leaves
// them to its default handling.
INT_PTR CALLBACK Quiet(HWND, UINT msg, WPARAM, LPARAM) {
    return msg == WM_INITDIALOG;
}

// The name ends up in the test's name, where gtest accepts only letters, digits and underscores.
struct FontCase {
    const char* name;
    int points;
    const char* face;
};

std::ostream& operator<<(std::ostream& out, const FontCase& c) {
    return out << c.points << " pt " << c.face;
}

class DialogUnits : public ::testing::TestWithParam<FontCase> {
  protected:
    // Real faces are this program's default; said here because the test depends on it.
    void SetUp() override { uiext::SetBoxFonts(false); }
    // Also clears away a dialog left behind when an ASSERT returns early, while system_ still
    // exists.
    void TearDown() override { uiext::DestroyThreadWindows(); }
    win32::testing::System system_{win32::testing::System::ClockKind::Real};
};

TEST_P(DialogUnits, ControlsArePlacedInTheBaseUnitsOfTheDialogsFont) {
    const FontCase& c = GetParam();
    uiext::DialogTemplateBuilder builder(WS_POPUP | WS_CAPTION, 0, 0, 160, 90, "Units");
    builder.Font(static_cast<WORD>(c.points), c.face)
        .Add(uiext::ControlClass::Static, "Name:", 100, 0, 5, 7, 41, 10)
        .Add(uiext::ControlClass::Button, "OK", IDOK, WS_TABSTOP, 103, 69, 50, 14);
    HWND dialog = CreateDialogIndirectParamA(nullptr, builder.Get(), nullptr, Quiet, 0);
    ASSERT_NE(dialog, nullptr) << GetLastError();

    const Units units = UnitsOf(c.points, c.face);
    ASSERT_GT(units.x, 0);
    auto expect = [&](int id, int x, int y, int cx, int cy) {
        RECT r = ChildRect(dialog, id);
        int left = Round(x, units.x, 4);
        int top = Round(y, units.y, 8);
        EXPECT_EQ(r.left, left) << id;
        EXPECT_EQ(r.top, top) << id;
        // Position and size are rounded apart. At a base of 6, x = 5 and cx = 41 give 8 + 62 = 70,
        // while rounding the edge 46 at once would give 69.
        EXPECT_EQ(r.right, left + Round(cx, units.x, 4)) << id;
        EXPECT_EQ(r.bottom, top + Round(cy, units.y, 8)) << id;
    };
    expect(100, 5, 7, 41, 10);
    expect(IDOK, 103, 69, 50, 14);

    RECT client{};
    GetClientRect(dialog, &client);
    EXPECT_EQ(client.right, Round(160, units.x, 4));
    EXPECT_EQ(client.bottom, Round(90, units.y, 8));
    // The OK button's rectangle given as edges: 103 + 50 and 69 + 14.
    RECT mapped{103, 69, 153, 83};
    ASSERT_TRUE(MapDialogRect(dialog, &mapped));
    EXPECT_EQ(mapped.left, ChildRect(dialog, IDOK).left);
    EXPECT_EQ(mapped.top, ChildRect(dialog, IDOK).top);

    // The controls draw in the dialog's font, the face and size the template names.
    auto font = reinterpret_cast<HFONT>(SendMessageA(dialog, WM_GETFONT, 0, 0));
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(reinterpret_cast<HFONT>(SendDlgItemMessageA(dialog, IDOK, WM_GETFONT, 0, 0)), font);
    LOGFONTA lf{};
    ASSERT_EQ(GetObjectA(font, sizeof lf, &lf), static_cast<int>(sizeof lf));
    EXPECT_STREQ(lf.lfFaceName, c.face);
    EXPECT_EQ(lf.lfHeight, -(c.points * 96 + 36) / 72);
    DestroyWindow(dialog);
}

INSTANTIATE_TEST_SUITE_P(TwoFonts, DialogUnits,
                         ::testing::Values(FontCase{"SansEight", 8, "DejaVu Sans"},
                                           FontCase{"SerifTwelve", 12, "DejaVu Serif"}),
                         [](const auto& row) { return std::string(row.param.name); });

// Runs once, outside the two font cases, so GetParam must not be called here.
TEST_F(DialogUnits, TheTwoFontsDifferAndDialogsWithoutAFontUseTheSystemDialogFont) {
    const Units small = UnitsOf(8, "DejaVu Sans");
    const Units large = UnitsOf(12, "DejaVu Serif");
    EXPECT_LT(small.x, large.x);
    EXPECT_LT(small.y, large.y);

    LONG base = GetDialogBaseUnits();
    EXPECT_EQ(LOWORD(base), small.x);
    EXPECT_EQ(HIWORD(base), small.y);
    uiext::DialogTemplateBuilder builder(WS_POPUP, 0, 0, 100, 40, "");
    builder.Add(uiext::ControlClass::Button, "OK", IDOK, 0, 10, 10, 40, 14);
    HWND dialog = CreateDialogIndirectParamA(nullptr, builder.Get(), nullptr, Quiet, 0);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(ChildRect(dialog, IDOK).left, Round(10, small.x, 4));
    EXPECT_EQ(ChildRect(dialog, IDOK).top, Round(10, small.y, 8));
    DestroyWindow(dialog);
}

}  // namespace
