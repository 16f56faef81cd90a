// Video overlays: a renderer's frame shows where the window paints the key colour, scaled into its
// rectangle, without touching what the window drew; it goes with its window.

#include <gtest/gtest.h>

#include <memory>

#include "platform/ui/ext.h"
#include "platform/ui/testing/desktop.h"
#include "platform/ui/testing/snapshot.h"
#include "platform/ui/tests/test_window.h"

namespace {

using namespace std::chrono_literals;
using ui::test::Handler;

// Red and blue are equal here, so the key reads 0xFF00FF both as a COLORREF (blue in the high
// byte) and as the 0xRRGGBB words that the surface and snapshot checks compare.
constexpr COLORREF kKey = RGB(255, 0, 255);

TEST(Overlay, TheVideoShowsWhereTheKeyIsPaintedAndGoesWithItsWindow) {
    ui::testing::Desktop desktop;
    // The video window paints the key colour, with a black bar over its first two rows.
    Handler video = [](HWND hwnd, UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (msg != WM_PAINT) {
            return std::nullopt;
        }
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        RECT all{0, 0, 40, 20};
        RECT bar{0, 0, 40, 2};
        HBRUSH key = CreateSolidBrush(kKey);
        FillRect(dc, &all, key);
        FillRect(dc, &bar, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        DeleteObject(key);
        EndPaint(hwnd, &ps);
        return 0;
    };
    HWND top = nullptr;
    HWND child = nullptr;
    desktop.StartProgram("viewer", [&] {
        top = ui::test::MakeWindow(nullptr, WS_POPUP | WS_VISIBLE, nullptr, "", {0, 0, 100, 80});
        child = ui::test::MakeWindow(&video, WS_CHILD | WS_VISIBLE, top, "", {10, 10, 50, 30});
        return ui::test::RunMessageLoop();
    });
    // top and child are set by the program, so they are read only after it has had time to run,
    // create both windows and paint.
    ASSERT_TRUE(desktop.RunFor(20ms));
    auto frame = std::make_shared<uiext::OverlayFrame>();
    // Two source pixels stretched over 40 by 20 give blocks 20 wide: x 0 to 19 is red and 20 to 39
    // green, which the probes at x 5 and x 30 hit.
    frame->width = 2;
    frame->height = 1;
    frame->pixels = {0xFF0000, 0x00FF00};  // red, green
    // From the renderer's own thread, as a renderer sets it.
    ASSERT_TRUE(uiext::SetOverlay(child, kKey, frame, RECT{0, 0, 40, 20}));
    struct Pixel {
        const char* what;
        int x;
        int y;
        std::uint32_t colour;
    };
    auto expect = [&](const std::vector<Pixel>& pixels) {
        const ui::testing::Image image = ui::testing::Snapshot(top);
        for (const Pixel& p : pixels) {
            EXPECT_EQ(image.At(p.x, p.y), p.colour) << p.what;
        }
    };
    expect({{"left half of the video", 10 + 5, 10 + 10, 0xFF0000},
            {"right half of the video", 10 + 30, 10 + 10, 0x00FF00},
            {"the bar over the video", 10 + 5, 10 + 1, 0x000000}});
    {
        // (15,20) in top is (5,10) in the video, where the snapshot was just red; the stored
        // surface still holds the key there. The mask leaves out the top byte.
        auto surface = uiext::GetSurface(top);
        std::lock_guard lock(surface->mutex);
        EXPECT_EQ(surface->pixels[static_cast<std::size_t>(20 * surface->width + 15)] & 0xFFFFFF, 0xFF00FFu)
            << "the window's own pixels keep what it drew";
    }

    // Sixteen pixels are promised and three supplied, so the call has to fail before anything
    // reads past the end of the vector.
    auto bad = std::make_shared<uiext::OverlayFrame>();
    bad->width = 4;
    bad->height = 4;
    bad->pixels.resize(3);
    EXPECT_FALSE(uiext::SetOverlay(child, kKey, bad, RECT{0, 0, 40, 20}));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    ASSERT_TRUE(uiext::SetOverlay(child, kKey, nullptr, RECT{}));
    expect({{"no video: the key colour", 10 + 5, 10 + 10, 0xFF00FF}});

    // Set again so that an overlay exists when the child dies; the next SetOverlay then fails on
    // the dead handle, and top has no composed surface left.
    ASSERT_TRUE(uiext::SetOverlay(child, kKey, frame, RECT{0, 0, 40, 20}));
    desktop.Script().Step([&] { DestroyWindow(child); });
    ASSERT_TRUE(desktop.RunFor(20ms));
    EXPECT_FALSE(uiext::SetOverlay(child, kKey, frame, RECT{0, 0, 40, 20}));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_FALSE(uiext::ComposedSurface(top)) << "the overlay went with its window";
    ASSERT_TRUE(desktop.QuitAll());
}

}  // namespace
