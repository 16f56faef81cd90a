// Real windows on an X server (run under xvfb-run): overlapping, topmost and shaped windows in known colours,
// read back from a grab of the whole screen.

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "platform/ui/commctrl.h"
#include "platform/ui/ext.h"
#include "platform/ui/qt/presenter.h"
#include "platform/ui/tests/test_window.h"
#include "platform/win32/testing/system.h"

namespace {

using ui::test::MakeWindow;

// Draws four scenes one after another in real X windows, grabs the whole screen after each and
// compares chosen pixels with the colours that should show there. Fill paints a window by writing
// its surface under the surface's lock; the later scenes rely on window procedures and
// UpdateWindow for their painting. A Presenter carries the windows to Qt, and Settle gives Qt and
// the X server time before a grab. The first three scenes end by destroying the thread's windows,
// so that nothing from one covers the next. Colours are compared as 0xRRGGBB.
void Fill(HWND hwnd, std::uint32_t colour) {
    auto surface = uiext::GetSurface(hwnd);
    std::lock_guard lock(surface->mutex);
    surface->pixels.assign(surface->pixels.size(), colour);
}

// TRUE for WM_INITDIALOG lets the dialog manager choose the initial focus; FALSE for the rest
// leaves those messages to its default handling, painting included.
INT_PTR CALLBACK FixtureProc(HWND, UINT msg, WPARAM, LPARAM) {
    return msg == WM_INITDIALOG ? TRUE : FALSE;
}

// Lets the X server and Qt settle: the grab must see what was mapped.
void Settle() {
    // Waits at least 20 * 20 = 400 ms in slices, so that events arriving during one sleep are
    // handled on the next turn.
    for (int i = 0; i < 20; ++i) {
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Creates its own QApplication, so none may exist in the process when it starts: Qt allows one at
// a time.
TEST(Screen, OverlappingAndTopmostWindowsShowInTheirColours) {
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    // QApplication keeps references to argc and argv, so both are declared before it and outlive
    // it.
    int argc = 1;
    char name[] = "ui_screen_tests";
    char* argv[] = {name, nullptr};
    auto application = std::make_unique<QApplication>(argc, argv);
    if (!QGuiApplication::primaryScreen()) {
        GTEST_SKIP() << "no X server";
    }
    // Declared outside the inner block: the presenter and the windows go first, then the
    // application, and the system last.
    win32::testing::System system(win32::testing::System::ClockKind::Real);
    {
        uiqt::Presenter presenter;
        HWND topmost = MakeWindow(nullptr, WS_POPUP, nullptr, "", {100, 100, 300, 250});
        HWND lower = MakeWindow(nullptr, WS_POPUP, nullptr, "", {200, 150, 450, 400});
        // Overlaps the lower window in (350, 300)-(450, 400), where the region and the order of
        // showing decide what is seen.
        HWND upper = MakeWindow(nullptr, WS_POPUP, nullptr, "", {350, 300, 600, 500});
        // The upper window shows only its ellipse: its corners show what lies below.
        SetWindowRgn(upper, CreateEllipticRgn(0, 0, 250, 200), FALSE);
        Fill(topmost, 0x00FF0000);
        Fill(lower, 0x0000FF00);
        Fill(upper, 0x000000FF);
        // The two flags make the zero position and size ignored: the call changes the stacking and
        // shows the window. It is shown first, so the lower window would cover it if being topmost
        // did not count.
        SetWindowPos(topmost, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
        ShowWindow(lower, SW_SHOWNA);
        ShowWindow(upper, SW_SHOWNA);
        Settle();
        QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        ASSERT_FALSE(screen.isNull());
        // QImage::pixel returns alpha in the top byte; the mask drops it so that the colours
        // compare as plain RGB.
        auto at = [&](int x, int y) { return screen.pixel(x, y) & 0xFFFFFF; };
        EXPECT_EQ(at(150, 120), 0xFF0000u) << "topmost alone";
        EXPECT_EQ(at(250, 200), 0xFF0000u) << "topmost over the lower window";
        EXPECT_EQ(at(300, 350), 0x00FF00u) << "lower alone";
        // The ellipse has its centre at (475, 400) and half-axes 125 and 100. Here (75/125)² +
        // (50/100)² = 0.36 + 0.25 = 0.61, below 1, so the point is inside it.
        EXPECT_EQ(at(400, 350), 0x0000FFu) << "the later window over the earlier one";
        EXPECT_EQ(at(550, 450), 0x0000FFu);
        // Offsets of 120 and 95 from the centre give 0.92 + 0.90 = 1.82, above 1: within the
        // window's rectangle but outside its region.
        EXPECT_EQ(at(355, 305), 0x00FF00u) << "the lower window through the upper one's clipped corner";
        // Lies below no other test window, so what shows is the desktop, whose colour is unknown:
        // the check can just rule blue out.
        EXPECT_NE(at(595, 495), 0x0000FFu) << "nothing of the upper window outside its region";
        uiext::DestroyThreadWindows();

        // Controls painted by the layer's own drawing, with real fonts.
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "ScreenControls";
        // A class brush given as a system colour is the index plus one, which keeps index 0 apart
        // from a null brush.
        wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(COLOR_BTNFACE + 1));
        RegisterClassA(&wc);
        HWND dialog = CreateWindowExA(0, "ScreenControls", "", WS_POPUP, 50, 50, 420, 300, nullptr, nullptr,
                                      nullptr, nullptr);
        // Positions are relative to the dialog, a popup without a frame at (50, 50). The checks
        // below therefore add 50 to a child's coordinates to get the screen's.
        auto child = [&](const char* cls, const char* text, DWORD style, int x, int y, int w, int h) {
            return CreateWindowExA(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, dialog, nullptr,
                                   nullptr, nullptr);
        };
        child("Button", "Record", BS_PUSHBUTTON, 10, 10, 100, 28);
        child("Edit", "Channel 4", ES_AUTOHSCROLL, 10, 50, 150, 22);
        HWND list = child(WC_LISTVIEWA, "", LVS_REPORT, 10, 90, 400, 200);
        LVCOLUMNA column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH;
        // The column fills half of the 400-pixel list, which leaves bare background on the right
        // for a later check.
        column.cx = 200;
        column.pszText = const_cast<char*>("Programme");
        SendMessageA(list, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&column));
        for (int i = 0; i < 5; ++i) {
            LVITEMA item{};
            item.mask = LVIF_TEXT;
            item.iItem = i;
            item.pszText = const_cast<char*>("News at ten");
            SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
        }
        ShowWindow(dialog, SW_SHOWNA);
        UpdateWindow(dialog);
        // UpdateWindow paints just the window it is given, so the walk visits each child and then
        // that child's own first child, which for a report list is its header.
        for (HWND h = GetWindow(dialog, GW_CHILD); h; h = GetWindow(h, GW_HWNDNEXT)) {
            UpdateWindow(h);
            UpdateWindow(GetWindow(h, GW_CHILD));
        }
        Settle();
        QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        // COLORREF keeps red in the low byte and QImage keeps blue there, so the channels change
        // places: RGB(255, 0, 0) is 0x0000FF as a COLORREF and 0xFF0000 here.
        auto colour = [](int index) {
            COLORREF c = GetSysColor(index);
            return static_cast<unsigned>((GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c));
        };
        // Captures `shot` by reference, so after the framed window's grab is assigned to it the
        // same lambda reads the new picture.
        auto pixelAt = [&](int x, int y) { return static_cast<unsigned>(shot.pixel(x, y) & 0xFFFFFF); };
        // Dark pixels of text somewhere in a box of the screen.
        auto inked = [&](int left, int top, int right, int bottom) {
            int dark = 0;
            for (int y = top; y < bottom; ++y) {
                for (int x = left; x < right; ++x) {
                    unsigned p = pixelAt(x, y);
                    // A pixel counts as dark when its three channels add up to less than 200: grey
                    // 66 gives 198 and counts, grey 67 gives 201 and does not. Antialiased edges
                    // of letters may therefore go uncounted, and the checks ask for a minimum
                    // rather than an exact number.
                    dark += ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) < 200 ? 1 : 0;
                }
            }
            return dark;
        };
        // Five pixels in and four down from the button's corner: past its edge, but still outside
        // the centred caption.
        EXPECT_EQ(pixelAt(50 + 15, 50 + 14), colour(COLOR_BTNFACE)) << "button face";
        EXPECT_GT(inked(50 + 20, 50 + 12, 50 + 100, 50 + 36), 10) << "button caption";
        EXPECT_EQ(pixelAt(50 + 150, 50 + 60), colour(COLOR_WINDOW)) << "edit background";
        EXPECT_GT(inked(50 + 10, 50 + 50, 50 + 160, 50 + 72), 10) << "edit text";
        EXPECT_GT(inked(50 + 10, 50 + 90, 50 + 210, 50 + 290), 40) << "header and rows";
        // This is x = 290 inside the list, to the right of the 200-pixel column, so no item text
        // can reach it.
        EXPECT_EQ(pixelAt(50 + 300, 50 + 250), colour(COLOR_WINDOW)) << "list background";
        uiext::DestroyThreadWindows();

        // A window with the classic frame: its caption and edges come from the default procedure.
        HWND framed = MakeWindow(nullptr, WS_OVERLAPPEDWINDOW, nullptr, "Viewer", {500, 50, 700, 200});
        ShowWindow(framed, SW_SHOW);
        // The caption is checked against the active colour, so the window has to be active before
        // it paints.
        SetActiveWindow(framed);
        UpdateWindow(framed);
        Settle();
        shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        EXPECT_EQ(pixelAt(500 + 100, 50 + 5), colour(COLOR_ACTIVECAPTION)) << "active caption";
        EXPECT_EQ(pixelAt(500 + 1, 50 + 60), colour(COLOR_BTNHIGHLIGHT)) << "the frame's inner edge";
        // The rectangle's right and bottom are exclusive: in a 200 x 150 window (199, 149) is the
        // last pixel of the corner.
        EXPECT_EQ(pixelAt(500 + 199, 50 + 149), colour(COLOR_3DDKSHADOW)) << "the frame's outer shadow";
        // Keeps a picture when the variable is set and otherwise writes to the null device. The
        // format is named because that path has no extension to tell it, and the result is not
        // checked, so a failed save does not fail the test.
        shot.save(QString::fromUtf8(std::getenv("VEMBA_SCREENSHOT") ? std::getenv("VEMBA_SCREENSHOT")
                                                                    : "/dev/null"),
                  "PNG");
        uiext::DestroyThreadWindows();

        // A dialog from the program's own resources: its face, its edit box and its button as they show.
        HWND fixture = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(100), nullptr, FixtureProc, 0);
        ASSERT_NE(fixture, nullptr);
        ShowWindow(fixture, SW_SHOWNA);
        UpdateWindow(fixture);
        for (HWND h = GetWindow(fixture, GW_CHILD); h; h = GetWindow(h, GW_HWNDNEXT)) {
            UpdateWindow(h);
        }
        Settle();
        QImage dialogShot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        // GetWindowRect answers in screen coordinates, which are also those of the grab, so the
        // controls need no offset by hand.
        auto onScreen = [&](int id) {
            RECT r{};
            GetWindowRect(GetDlgItem(fixture, id), &r);
            return r;
        };
        auto dialogPixel = [&](int x, int y) {
            return static_cast<unsigned>(dialogShot.pixel(x, y) & 0xFFFFFF);
        };
        auto ink = [&](const RECT& r) {
            int dark = 0;
            for (int y = r.top; y < r.bottom; ++y) {
                for (int x = r.left; x < r.right; ++x) {
                    unsigned p = dialogPixel(x, y);
                    dark += ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) < 200 ? 1 : 0;
                }
            }
            return dark;
        };
        // Given in client coordinates and converted below, so the check does not depend on where
        // the dialog was placed or how thick its frame is.
        POINT face{5, 90};  // left of the slider, above the buttons
        ClientToScreen(fixture, &face);
        EXPECT_EQ(dialogPixel(face.x, face.y), colour(COLOR_BTNFACE)) << "dialog face";
        const RECT edit = onScreen(1001);
        // Near the right end and halfway down, to miss both the border and text that starts at the
        // left.
        EXPECT_EQ(dialogPixel(edit.right - 4, (edit.top + edit.bottom) / 2), colour(COLOR_WINDOW))
            << "edit box";
        EXPECT_GT(ink(onScreen(IDOK)), 10) << "OK button";
        dialogShot.save(
            QString::fromUtf8(std::getenv("VEMBA_DIALOG_SCREENSHOT") ? std::getenv("VEMBA_DIALOG_SCREENSHOT")
                                                                     : "/dev/null"),
            "PNG");
        DestroyWindow(fixture);
    }
    // Qt's widgets must be gone before the application is; the block above has already ended the
    // presenter.
    application.reset();
}

}  // namespace
