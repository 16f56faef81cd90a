/*
 * Tests window animations, the constant alpha of layered windows and the system switches for
 * effects. The first test runs the animation in a program of its own and looks at the window from
 * outside while it fades; the others call the functions directly on the test's thread. Windows are
 * created hidden, because showing by animation is refused for a window already on show.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "platform/ui/testing/desktop.h"
#include "platform/win32/ext.h"

namespace {

using namespace std::chrono_literals;

class Animation : public ::testing::Test {
  protected:
    ui::testing::Desktop desktop_;
};

using AnimateProc = BOOL (*)(HWND, DWORD, DWORD);

// The program blocks inside each animate call while the test moves the desktop on, so the alpha
// can be read in mid-fade. The durations are compared exactly, which relies on the clock of
// base::SystemClock rather than on real time.
TEST_F(Animation, AFadeTakesItsTimeOnTheClockAndStepsTheAlpha) {
    // Atomic because the program writes them while the test polls them.
    std::atomic<HWND> hwnd{nullptr};
    std::atomic<bool> shown{false};
    std::atomic<bool> hidden{false};
    base::Duration showTook{}, hideTook{};
    desktop_.StartProgram("balloon", [&] {
        // Found by name in the window library, as a program that may run without it does.
        auto animate = reinterpret_cast<AnimateProc>(
            reinterpret_cast<void (*)()>(GetProcAddress(LoadLibraryA("USER32.DLL"), "AnimateWindow")));
        if (!animate) {
            return 1;
        }
        // Created without WS_VISIBLE, so the first fade has something to show.
        HWND w = CreateWindowExA(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, "STATIC", "", WS_POPUP, 0, 0, 50, 20,
                                 nullptr, nullptr, nullptr, nullptr);
        hwnd = w;
        auto start = base::SystemClock().Now();
        shown = animate(w, 200, AW_BLEND) && IsWindowVisible(w);
        showTook = base::SystemClock().Now() - start;
        start = base::SystemClock().Now();
        hidden = animate(w, 200, AW_BLEND | AW_HIDE) && !IsWindowVisible(w);
        hideTook = base::SystemClock().Now() - start;
        DestroyWindow(w);
        return 0;
    });
    ASSERT_TRUE(desktop_.RunUntil([&] { return hwnd.load() != nullptr; }, 1s));
    // 100 ms is half of the 200 ms fade, so the alpha should be near 128; the bounds of 64 and 192
    // leave a quarter of the range on either side.
    ASSERT_TRUE(desktop_.RunFor(100ms));
    const int halfway = uiext::GetWindowAlpha(hwnd);
    EXPECT_GT(halfway, 64);
    EXPECT_LT(halfway, 192);
    EXPECT_FALSE(GetForegroundWindow() == hwnd.load()) << "shown without activation";
    ASSERT_TRUE(desktop_.RunUntil([&] { return hidden.load(); }, 2s));
    EXPECT_TRUE(shown);
    EXPECT_EQ(showTook, 200ms);
    EXPECT_EQ(hideTook, 200ms);
}

TEST_F(Animation, RefusedAnimationsChangeNothing) {
    HWND top = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 50, 20, nullptr, nullptr, nullptr, nullptr);
    HWND child = CreateWindowExA(0, "STATIC", "", WS_CHILD, 0, 0, 5, 5, top, nullptr, nullptr, nullptr);
    struct Case {
        const char* name;
        HWND hwnd;
        DWORD flags;
    };
    // Each case breaks one rule, and the window has to stay hidden afterwards.
    const Case cases[] = {
        {"hiding a hidden window", top, AW_BLEND | AW_HIDE},
        {"a fade of a child", child, AW_BLEND},
        {"a roll without a direction", top, 0},
        {"a fade with a slide", top, AW_BLEND | AW_SLIDE},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(AnimateWindow(c.hwnd, 0, c.flags)) << c.name;
        EXPECT_FALSE(IsWindowVisible(c.hwnd)) << c.name;
    }
    // A valid slide shows the window, so the refusal that follows is due to its being visible
    // already. The alpha of 255 proves that the refused fade did not start.
    ASSERT_TRUE(AnimateWindow(top, 0, AW_VER_POSITIVE | AW_SLIDE));
    EXPECT_FALSE(AnimateWindow(top, 0, AW_BLEND)) << "showing a shown window";
    EXPECT_EQ(uiext::GetWindowAlpha(top), 255);
    DestroyWindow(top);
}

TEST_F(Animation, ALayeredWindowKeepsItsConstantAlphaAfterAFade) {
    HWND w = CreateWindowExA(WS_EX_LAYERED, "STATIC", "", WS_POPUP, 0, 0, 50, 20, nullptr, nullptr, nullptr,
                             nullptr);
    ASSERT_TRUE(SetLayeredWindowAttributes(w, 0, 180, LWA_ALPHA));
    // The fade has to end at the window's own 180, not at full opacity.
    ASSERT_TRUE(AnimateWindow(w, 50, AW_BLEND));
    EXPECT_EQ(uiext::GetWindowAlpha(w), 180);
    BYTE alpha = 0;
    ASSERT_TRUE(GetLayeredWindowAttributes(w, nullptr, &alpha, nullptr));
    EXPECT_EQ(alpha, 180);
    // Created without WS_EX_LAYERED, which setting the alpha requires.
    HWND plain = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr);
    EXPECT_FALSE(SetLayeredWindowAttributes(plain, 0, 10, LWA_ALPHA)) << "only layered windows";
    DestroyWindow(plain);
    DestroyWindow(w);
}

TEST_F(Animation, EffectSwitchesReadBackAsSet) {
    // Starts as the opposite of the expected answer, so a call that writes nothing is noticed.
    BOOL on = FALSE;
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETTOOLTIPFADE, 0, &on, 0));
    EXPECT_TRUE(on);
    // The new value travels in the pointer argument itself: null means off.
    ASSERT_TRUE(SystemParametersInfoA(SPI_SETTOOLTIPFADE, 0, nullptr, 0));
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETTOOLTIPFADE, 0, &on, 0));
    EXPECT_FALSE(on);
    ANIMATIONINFO info{sizeof info, 1};
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETANIMATION, sizeof info, &info, 0));
    EXPECT_EQ(info.iMinAnimate, 1);
    info.iMinAnimate = 0;
    ASSERT_TRUE(SystemParametersInfoA(SPI_SETANIMATION, sizeof info, &info, 0));
    // A value that was never set, so reading back 0 shows that the call filled the record.
    info.iMinAnimate = 5;
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETANIMATION, sizeof info, &info, 0));
    EXPECT_EQ(info.iMinAnimate, 0);
    // The size argument stays right, so it is the record's own cbSize that gets refused.
    info.cbSize = 4;
    EXPECT_FALSE(SystemParametersInfoA(SPI_GETANIMATION, sizeof info, &info, 0))
        << "a record of another size";
}

}  // namespace
