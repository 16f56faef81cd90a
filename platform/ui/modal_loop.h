#pragma once
// The one modal loop of the layer: dialogs, message boxes and whatever else runs modally on a thread.

#include <functional>
#include <string>

#include "platform/base/clock_threads.h"
#include "platform/ui/winuser.h"

namespace ui::detail {

inline constexpr int kMaxModalDepth = 32;

struct ModalOptions {
    // Sees every message before the dialog manager; true when it handled it.
    std::function<bool(MSG&)> preTranslate;
    // Runs when the queue is empty, before the loop waits.
    std::function<void()> idle;
};

// Runs until `ended` holds (checked after every message and idle step) or the window goes. The owner is
// disabled meanwhile and re-activated afterwards. WM_QUIT ends the loop and is posted again.
void RunModalLoop(HWND modal, HWND owner, const std::function<bool()>& ended,
                  const ModalOptions& options = {});

// False (logged) when the calling thread already runs kMaxModalDepth modal loops.
bool ModalDepthAllows(const char* what);

// Hooks for the test desktop: `idle` runs on the modal's thread at each idle point and returns the next
// time it wants to be called again (base::kForever: none).
struct ModalHooks {
    std::function<base::Duration(HWND modal, bool first)> idle;
    std::function<void(HWND modal, bool opened)> openedOrClosed;
    // Runs on a thread about to wait in GetMessage with nothing to retrieve; returns the same.
    std::function<base::Duration()> threadIdle;
};
void SetModalHooks(ModalHooks hooks);
ModalHooks CurrentModalHooks();

}  // namespace ui::detail
