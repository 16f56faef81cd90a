// WM_PRINT: a window drawn into a memory bitmap looks as it does on the screen.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/ui/testing/desktop.h"
#include "platform/ui/testing/snapshot.h"
#include "platform/ui/tests/test_window.h"

namespace {

using ui::test::Handler;
using ui::test::MakeWindow;

// Paints a solid colour for WM_PAINT and WM_PRINTCLIENT alike.
Handler SolidPainter(COLORREF colour) {
    // colour is captured by value because the handler outlives this call. WM_PRINTCLIENT brings
    // its DC in wParam; only WM_PAINT is bracketed by BeginPaint and EndPaint, which also validate
    // the window, so that painting does not repeat.
    return [colour](HWND hwnd, UINT msg, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
        if (msg != WM_PAINT && msg != WM_PRINTCLIENT) {
            return std::nullopt;
        }
        PAINTSTRUCT ps{};
        HDC dc = msg == WM_PAINT ? BeginPaint(hwnd, &ps) : reinterpret_cast<HDC>(wParam);
        RECT client{};
        GetClientRect(hwnd, &client);
        HBRUSH brush = CreateSolidBrush(colour);
        FillRect(dc, &client, brush);
        DeleteObject(brush);
        if (msg == WM_PAINT) {
            EndPaint(hwnd, &ps);
        }
        return 0;
    };
}

// A 32-bit bitmap of the window's size, filled with `fill`, that WM_PRINT draws into.
struct Printed {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
};

// Keeping fill wherever nothing was drawn is what lets a caller tell untouched pixels from painted
// ones; options goes to WM_PRINT unchanged.
Printed Print(HWND hwnd, LPARAM options, std::uint32_t fill) {
    RECT r{};
    GetWindowRect(hwnd, &r);
    Printed out{r.right - r.left, r.bottom - r.top, {}};
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = out.width;
    // A negative height makes the rows run top-down, so pixel (x, y) is at y * width + x, as in a
    // Snapshot image. At 32 bits a row has no padding.
    info.bmiHeader.biHeight = -out.height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(dc, bitmap);
    auto* pixels = static_cast<std::uint32_t*>(bits);
    std::fill(pixels, pixels + out.width * out.height, fill);
    SendMessageA(hwnd, WM_PRINT, reinterpret_cast<WPARAM>(dc), options);
    // Copy before the bitmap goes: DeleteObject frees the memory that bits points to, and a bitmap
    // has to be selected out of its DC before deletion.
    out.pixels.assign(pixels, pixels + out.width * out.height);
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    return out;
}

TEST(Print, AWindowPrintedWithItsFrameAndChildrenMatchesTheScreen) {
    ui::testing::Desktop desktop;
    constexpr std::uint32_t kUnpainted = 0x00123456;
    Handler red = SolidPainter(RGB(255, 0, 0));
    Handler blue = SolidPainter(RGB(0, 0, 255));
    HWND top = MakeWindow(&red, WS_OVERLAPPEDWINDOW | WS_VISIBLE, nullptr, "Balloon", {20, 20, 220, 160});
    MakeWindow(&blue, WS_CHILD | WS_VISIBLE, top, "", {10, 10, 60, 40});
    // The button paints through its own class, not a Handler, so it covers a window that the test
    // does not draw.
    CreateWindowExA(0, "Button", "OK", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 80, 10, 60, 24, top, nullptr,
                    nullptr, nullptr);
    MakeWindow(&blue, WS_CHILD, top, "", {10, 60, 60, 90});  // hidden
    MSG msg;
    // Paints the windows that are waiting for WM_PAINT, so that the snapshot holds finished
    // contents to compare with.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        DispatchMessageA(&msg);
    }

    const ui::testing::Image screen = ui::testing::Snapshot(top);
    const Printed printed =
        Print(top, PRF_NONCLIENT | PRF_CLIENT | PRF_CHILDREN | PRF_ERASEBKGND | PRF_CHECKVISIBLE, kUnpainted);
    ASSERT_EQ(printed.width, screen.width);
    ASSERT_EQ(printed.height, screen.height);
    int differing = 0;
    for (std::size_t i = 0; i < printed.pixels.size(); ++i) {
        // Reports at most 12 pixels but counts them all, so a shifted picture does not flood the
        // output.
        if (printed.pixels[i] != screen.pixels[i] && differing < 12) {
            ADD_FAILURE() << "at " << i % static_cast<std::size_t>(printed.width) << ","
                          << i / static_cast<std::size_t>(printed.width) << " printed " << std::hex
                          << printed.pixels[i] << " screen " << screen.pixels[i];
        }
        differing += printed.pixels[i] != screen.pixels[i];
    }
    EXPECT_EQ(differing, 0) << "the frame, the client, the program's child and the button as on the screen";
    // Client point (15, 65) lies inside the hidden child, so it must show top's red and not blue.
    // Mapping it to the screen and taking off the window's corner gives its place in the bitmap,
    // which includes the frame.
    POINT hiddenAt{15, 65};
    MapWindowPoints(top, nullptr, &hiddenAt, 1);
    RECT window{};
    GetWindowRect(top, &window);
    EXPECT_EQ(printed.pixels[static_cast<std::size_t>((hiddenAt.y - window.top) * printed.width +
                                                      (hiddenAt.x - window.left))],
              0x00FF0000u)
        << "a hidden child is not printed";

    // The client alone leaves the frame as it was; a hidden window checked for visibility prints nothing.
    const Printed client = Print(top, PRF_CLIENT, kUnpainted);
    // Pixel 0 is the frame's corner, which PRF_CLIENT alone leaves at the fill; client point (1,
    // 1) must be red.
    EXPECT_EQ(client.pixels[0], kUnpainted);
    POINT inside{1, 1};
    MapWindowPoints(top, nullptr, &inside, 1);
    EXPECT_EQ(client.pixels[static_cast<std::size_t>((inside.y - window.top) * client.width +
                                                     (inside.x - window.left))],
              0x00FF0000u);
    ShowWindow(top, SW_HIDE);
    const Printed none = Print(top, PRF_CHECKVISIBLE | PRF_NONCLIENT | PRF_CLIENT, kUnpainted);
    EXPECT_EQ(std::count(none.pixels.begin(), none.pixels.end(), kUnpainted),
              static_cast<std::ptrdiff_t>(none.pixels.size()));
    DestroyWindow(top);
}

}  // namespace
