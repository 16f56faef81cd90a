// Painting a 1024 x 768 window holding a 181-row list view and twenty controls, beside filling a QImage of
// that size; DrawText beside QPainter drawing the same text (both with real fonts).

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/ui/commctrl.h"
#include "platform/ui/ext.h"
#include "platform/win32/testing/system.h"

namespace {

// Shared by both text benchmarks so that they lay out the same characters.
constexpr const char* kText = "Recording 12 of 181: Channel 4";

// Real fonts need a QGuiApplication; the offscreen platform serves.
void EnsureGuiApplication() {
    // QGuiApplication keeps references to argc and argv for as long as it lives, so they are
    // static rather than local to one call. The static initialiser also makes later calls reuse
    // the one application.
    static int argc = 1;
    static char name[] = "ui-bench";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = [] {
        // Must precede the constructor, which picks the platform plugin. The final 0 leaves a
        // value already set in the environment alone.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return new QGuiApplication(argc, argv);  // lives for the process
    }();
    (void)app;
}

// Builds the whole window tree before timing starts, so the loop measures painting alone. The
// layout keeps the children apart: the list ends at x = 708, the controls span 720 to 1010, and
// the last control ends at y = 8 + 19 * 37 + 30 = 741, within the 768 rows.
void BM_PaintWindowWithListAndControls(benchmark::State& state) {
    EnsureGuiApplication();
    win32::testing::System system(win32::testing::System::ClockKind::Real);
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "BenchPainted";
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(COLOR_BTNFACE + 1));
    RegisterClassA(&wc);
    HWND top = CreateWindowExA(0, "BenchPainted", "", WS_POPUP | WS_VISIBLE, 0, 0, 1024, 768, nullptr,
                               nullptr, nullptr, nullptr);
    HWND list = CreateWindowExA(0, WC_LISTVIEWA, "", WS_CHILD | WS_VISIBLE | LVS_REPORT, 8, 8, 700, 750, top,
                                nullptr, nullptr, nullptr);
    HFONT font = CreateFontA(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "Arial");
    SendMessageA(list, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    SendMessageA(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
    // Four columns of 170 take 680 of the list's 700 pixels.
    for (int c = 0; c < 4; ++c) {
        LVCOLUMNA col{};
        col.mask = LVCF_TEXT | LVCF_WIDTH;
        col.pszText = const_cast<char*>("Column");
        col.cx = 170;
        SendMessageA(list, LVM_INSERTCOLUMNA, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&col));
    }
    for (int r = 0; r < 181; ++r) {
        std::string text = "Item " + std::to_string(r);
        LVITEMA item{};
        item.mask = LVIF_TEXT;
        // Each index equals the current row count, so the row is appended and r remains valid for
        // the subitem texts set below.
        item.iItem = r;
        item.pszText = text.data();
        SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
        for (int s = 1; s < 4; ++s) {
            item.iSubItem = s;
            SendMessageA(list, LVM_SETITEMTEXTA, static_cast<WPARAM>(r), reinterpret_cast<LPARAM>(&item));
        }
    }
    // The header is a window of its own inside the list, so it is listed separately to be
    // repainted as well. With the twenty controls this makes 23 windows.
    std::vector<HWND> windows{top, list, reinterpret_cast<HWND>(SendMessageA(list, LVM_GETHEADER, 0, 0))};
    for (int i = 0; i < 20; ++i) {
        const char* cls = i % 2 ? TRACKBAR_CLASSA : PROGRESS_CLASSA;
        HWND control = CreateWindowExA(0, cls, "", WS_CHILD | WS_VISIBLE | (i % 2 ? TBS_AUTOTICKS : 0), 720,
                                       8 + i * 37, 290, 30, top, nullptr, nullptr, nullptr);
        // The two messages take their arguments differently: the progress bar wants the position
        // in wParam, while the track bar wants a redraw flag there and the position in lParam.
        // Both end at 40.
        SendMessageA(control, i % 2 ? TBM_SETPOS : PBM_SETPOS, i % 2 ? TRUE : 40, 40);
        windows.push_back(control);
    }
    for (auto _ : state) {
        for (HWND w : windows) {
            InvalidateRect(w, nullptr, TRUE);
            // InvalidateRect only marks the area; UpdateWindow has it painted at once, inside the
            // timed pass.
            UpdateWindow(w);
        }
    }
    // Destroying the top window takes its children with it, so the font is no longer in use when
    // it is deleted.
    DestroyWindow(top);
    DeleteObject(font);
}
BENCHMARK(BM_PaintWindowWithListAndControls)->Unit(benchmark::kMillisecond);

// The floor for the window benchmark: one solid fill of the same 1024 x 768 pixels. The colour
// changes on each pass, and DoNotOptimize keeps the result in use.
void BM_FillQImageOfTheWindowSize(benchmark::State& state) {
    QImage image(1024, 768, QImage::Format_RGB32);
    unsigned colour = 0;
    for (auto _ : state) {
        image.fill(QColor::fromRgb(colour++ & 0xFFFFFF));
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_FillQImageOfTheWindowSize)->Unit(benchmark::kMillisecond);

void BM_DrawText(benchmark::State& state) {
    EnsureGuiApplication();
    // Turns box fonts off before the font is created and the text is drawn.
    uiext::SetBoxFonts(false);
    HDC dc = CreateCompatibleDC(nullptr);
    BITMAPINFO info{};
    // The negative height makes the bitmap top-down: 300 x 20 pixels at 32 bits, the size of the
    // QImage in the QPainter benchmark.
    info.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 300, -20, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    // A negative height asks for a character height of 11 pixels rather than a cell height, which
    // matches setPixelSize(11) below.
    HFONT font = CreateFontA(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "Arial");
    HGDIOBJ oldFont = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    for (auto _ : state) {
        RECT r{0, 0, 300, 20};
        DrawTextA(dc, kText, -1, &r, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
    }
    // The old objects go back first, because GDI objects should not be deleted while selected into
    // a device context.
    SelectObject(dc, oldFont);
    SelectObject(dc, oldBitmap);
    DeleteObject(font);
    DeleteObject(bitmap);
    DeleteDC(dc);
}
BENCHMARK(BM_DrawText)->Unit(benchmark::kMicrosecond);

void BM_QPainterText(benchmark::State& state) {
    EnsureGuiApplication();
    QImage image(300, 20, QImage::Format_RGB32);
    image.fill(Qt::white);
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(11);
    QString text = QString::fromUtf8(kText);
    for (auto _ : state) {
        // The painter is made and set up inside the loop, so its start and end count towards each
        // pass, whereas BM_DrawText prepares its device context once.
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QRect(0, 0, 300, 20), Qt::AlignVCenter | Qt::AlignLeft, text);
    }
}
BENCHMARK(BM_QPainterText)->Unit(benchmark::kMicrosecond);

}  // namespace
