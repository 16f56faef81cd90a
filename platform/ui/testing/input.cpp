/*
 * Builds an MSG for each piece of input and passes it to the layer's input queue, returning false
 * when the queue refuses it. Mouse messages name the given window; keys, characters and the wheel
 * name the window that has the focus when they are queued, so focus changes still waiting in the
 * queue are not seen.
 */
#include "platform/ui/testing/input.h"

#include "platform/ui/desktop_state.h"

namespace ui::testing {
namespace {

HWND FocusOf(HWND hwnd) {
    GUITHREADINFO info{sizeof(GUITHREADINFO)};
    if (GetGUIThreadInfo(GetWindowThreadProcessId(hwnd, nullptr), &info) && info.hwndFocus) {
        return info.hwndFocus;
    }
    // Without a focus window in that thread, the given window gets the input.
    return hwnd;
}

bool Mouse(HWND hwnd, UINT message, WPARAM keys, int x, int y) {
    POINT screen{x, y};
    ClientToScreen(hwnd, &screen);
    // The WORD casts keep a negative coordinate as 16 bits, -1 becoming 0xFFFF.
    return ui::detail::QueueInput(
        MSG{hwnd, message, keys, MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)), 0, screen});
}

WPARAM ButtonKey(UINT down) {
    return down == WM_RBUTTONDOWN ? MK_RBUTTON : down == WM_MBUTTONDOWN ? MK_MBUTTON : MK_LBUTTON;
}

}  // namespace

bool Input::Move(HWND hwnd, int x, int y) {
    return Mouse(hwnd, WM_MOUSEMOVE, 0, x, y);
}

bool Input::Press(HWND hwnd, int x, int y, UINT down) {
    return Mouse(hwnd, down, ButtonKey(down), x, y);
}

bool Input::Release(HWND hwnd, int x, int y, UINT down) {
    // Each button's up message is its down message plus one.
    return Mouse(hwnd, down + 1, 0, x, y);
}

bool Input::Click(HWND hwnd, int x, int y, UINT down) {
    return Press(hwnd, x, y, down) && Release(hwnd, x, y, down);
}

bool Input::Wheel(HWND hwnd, int delta) {
    return ui::detail::QueueInput(MSG{
        FocusOf(hwnd), WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(static_cast<SHORT>(delta))), 0, 0, {}});
}

bool Input::KeyDown(HWND hwnd, UINT vk) {
    return ui::detail::QueueInput(MSG{FocusOf(hwnd), WM_KEYDOWN, vk, 1, 0, {}});
}

bool Input::KeyUp(HWND hwnd, UINT vk) {
    // Bits 30 and 31 mark a key that was down and is now released.
    return ui::detail::QueueInput(MSG{FocusOf(hwnd), WM_KEYUP, vk, static_cast<LPARAM>(0xC0000001u), 0, {}});
}

bool Input::Key(HWND hwnd, UINT vk) {
    return KeyDown(hwnd, vk) && KeyUp(hwnd, vk);
}

bool Input::Chars(HWND hwnd, const std::string& text) {
    HWND target = FocusOf(hwnd);
    for (char c : text) {
        if (!ui::detail::QueueInput(MSG{target, WM_CHAR, static_cast<unsigned char>(c), 1, 0, {}})) {
            return false;
        }
    }
    return true;
}

}  // namespace ui::testing
