// The client area: the window is asked with WM_NCCALCSIZE when it is made, sized or its frame changes, and
// DefWindowProc answers with what the classic frame leaves.

#include <algorithm>

#include "platform/ui/client_area.h"

namespace ui::detail {

void KeepAnsweredClient(Window& w, const RECT& answer) {
    const LONG width = w.rect.right - w.rect.left;
    const LONG height = w.rect.bottom - w.rect.top;
    // Held inside the window: nothing of the client lies outside what the window shows.
    RECT client{answer.left - w.rect.left, answer.top - w.rect.top, answer.right - w.rect.left,
                answer.bottom - w.rect.top};
    client.left = std::clamp<LONG>(client.left, 0, width);
    client.top = std::clamp<LONG>(client.top, 0, height);
    client.right = std::clamp<LONG>(client.right, client.left, width);
    client.bottom = std::clamp<LONG>(client.bottom, client.top, height);
    w.answeredClient = Window::AnsweredClient{width, height, ClassicClientRect(w, width, height), client};
}

std::optional<RECT> AskClientArea(HWND hwnd, const RECT& rect, WINDOWPOS* pos) {
    NCCALCSIZE_PARAMS params{};
    {
        Desktop& d = Desktop::Instance();
        std::lock_guard lock(d.mutex);
        auto w = d.Find(hwnd);
        if (!w) {
            return std::nullopt;
        }
        params.rgrc[0] = rect;
        params.rgrc[1] = w->rect;
        RECT client = ClientRectOf(*w);
        OffsetRect(&client, w->rect.left, w->rect.top);
        params.rgrc[2] = client;
    }
    params.lppos = pos;
    SendMessageA(hwnd, WM_NCCALCSIZE, TRUE, reinterpret_cast<LPARAM>(&params));
    return params.rgrc[0];
}

void AskClientAreaAtCreation(HWND hwnd) {
    Desktop& d = Desktop::Instance();
    RECT rect{};
    {
        std::lock_guard lock(d.mutex);
        auto w = d.Find(hwnd);
        if (!w) {
            return;
        }
        rect = w->rect;
    }
    const RECT asked = rect;
    SendMessageA(hwnd, WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&rect));
    std::lock_guard lock(d.mutex);
    // A window moved while it was asked has been asked again since.
    if (auto w = d.Find(hwnd); w && EqualRect(&w->rect, &asked)) {
        KeepAnsweredClient(*w, rect);
    }
}

LRESULT DefCalcSize(HWND hwnd, WPARAM wParam, LPARAM lParam) {
    RECT* rect =
        wParam ? &reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam)->rgrc[0] : reinterpret_cast<RECT*>(lParam);
    if (!rect) {
        return 0;
    }
    Desktop& d = Desktop::Instance();
    std::lock_guard lock(d.mutex);
    auto w = d.Find(hwnd);
    if (!w) {
        return 0;
    }
    const RECT client = ClassicClientRect(*w, rect->right - rect->left, rect->bottom - rect->top);
    *rect = RECT{rect->left + client.left, rect->top + client.top, rect->left + client.right,
                 rect->top + client.bottom};
    return 0;
}

}  // namespace ui::detail
