// The mixer's control-change notices reach their windows as messages posted by the system, as the mixer
// driver posts them.

#include "platform/ui/desktop_state.h"
#include "platform/win32/ext.h"

namespace ui::detail {

void ListenToMixers() {
    static win32ext::Subscription mixers =
        win32ext::ListenForMixerNotices([](HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
            return PostWithSource(window, message, wParam, lParam, {uiext::SourceKind::System, 0, 0});
        });
}

}  // namespace ui::detail
