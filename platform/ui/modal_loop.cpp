/*
 * Runs nested message loops for modal windows on the calling thread and keeps the hooks that
 * observe and pace them. RunModalLoop counts its depth but does not test the limit, so
 * ModalDepthAllows has to be asked before it. Depth is kept per thread, while the hooks are shared
 * by all threads under their own mutex. Each loop copies the hooks once at its start, so a later
 * SetModalHooks reaches only loops that start after it.
 */
#include "platform/ui/modal_loop.h"

#include "platform/ui/desktop_state.h"

namespace ui::detail {
namespace {

thread_local int tDepth = 0;

std::mutex gHooksMutex;
ModalHooks gHooks;

ModalHooks Hooks() {
    std::lock_guard lock(gHooksMutex);
    return gHooks;
}

}  // namespace

ModalHooks CurrentModalHooks() {
    return Hooks();
}

void SetModalHooks(ModalHooks hooks) {
    std::lock_guard lock(gHooksMutex);
    gHooks = std::move(hooks);
}

bool ModalDepthAllows(const char* what) {
    if (tDepth >= kMaxModalDepth) {
        Log("%s refused: %d modal loops already run on this thread", what, tDepth);
        return false;
    }
    return true;
}

void RunModalLoop(HWND modal, HWND owner, const std::function<bool()>& ended, const ModalOptions& options) {
    ++tDepth;
    // Only an owner found enabled is disabled, and only then enabled again at the end. A nested
    // modal on the same owner therefore leaves it disabled for the outer loop.
    const bool disableOwner = owner && IsWindowEnabled(owner);
    if (disableOwner) {
        EnableWindow(owner, FALSE);
    }
    ModalHooks hooks = Hooks();
    if (hooks.openedOrClosed) {
        hooks.openedOrClosed(modal, true);
    }
    if (!IsWindowVisible(modal)) {
        ShowWindow(modal, SW_SHOWNORMAL);
    }
    bool first = true;
    while (IsWindow(modal) && !ended()) {
        MSG msg;
        if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (owner) {
                SendMessageA(owner, WM_ENTERIDLE, 0 /* MSGF_DIALOGBOX */, reinterpret_cast<LPARAM>(modal));
            }
            if (options.idle) {
                options.idle();
            }
            base::Duration wake = base::kForever;
            if (hooks.idle && IsWindow(modal) && !ended()) {
                wake = hooks.idle(modal, first);
            }
            first = false;
            // The idle callbacks may have destroyed the window or met the end condition. Waiting
            // without this second test could sleep forever for a message that no longer comes.
            if (!IsWindow(modal) || ended()) {
                break;
            }
            WaitForMessage(wake);
            continue;
        }
        if (msg.message == WM_QUIT) {
            // Taking WM_QUIT off the queue consumed it; posting it again lets the enclosing loops
            // end too.
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        if (options.preTranslate && options.preTranslate(msg)) {
            continue;
        }
        if (!IsDialogMessageA(modal, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    if (hooks.openedOrClosed) {
        hooks.openedOrClosed(modal, false);
    }
    // The owner is enabled before the modal window goes, so activation returns to it.
    if (disableOwner && IsWindow(owner)) {
        EnableWindow(owner, TRUE);
    }
    if (IsWindow(modal)) {
        ShowWindow(modal, SW_HIDE);
    }
    if (owner && IsWindow(owner) && GetWindowThreadProcessId(owner, nullptr) == CurrentThread()) {
        SetActiveWindow(GetAncestor(owner, GA_ROOT));
    }
    --tDepth;
}

}  // namespace ui::detail

namespace uiext {

int ModalDepth() {
    return ui::detail::tDepth;
}

}  // namespace uiext
