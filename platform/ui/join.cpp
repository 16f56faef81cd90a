// Joining the desktop every program of the user shares.

#include "platform/ui/desktop_state.h"
#include "platform/ui/remote.h"
#include "platform/win32/state.h"

namespace uiext {

// Opens the shared desktop directory once, makes it the source of window ids and then starts the
// message socket; LeaveDesktop undoes this in reverse. A repeated call while the directory is open
// returns true at once, and a failed StartRemote rolls back through LeaveDesktop.
bool JoinDesktop() {
    using namespace ui::detail;
    Desktop& d = Desktop::Instance();
    auto paths = win32::detail::CurrentPaths();
    win32::detail::EnsurePrivateFolder(paths.runtimeDir);
    {
        std::lock_guard lock(d.mutex);
        if (d.directory) {
            return true;
        }
        d.directory = DesktopDirectory::Open(paths.runtimeDir);
        if (!d.directory) {
            Log("cannot open the desktop directory of %s", paths.runtimeDir.c_str());
            return false;
        }
        DesktopDirectory* directory = d.directory.get();
        d.windows.SetIdSource({[directory] { return directory->Allocate(CurrentThread()); },
                               [directory](std::uint32_t id) { directory->Free(id); }});
    }
    if (!StartRemote(paths.runtimeDir)) {
        Log("cannot open the message socket in %s", paths.runtimeDir.c_str());
        LeaveDesktop();
        return false;
    }
    return true;
}

void LeaveDesktop() {
    using namespace ui::detail;
    StopRemote();
    Desktop& d = Desktop::Instance();
    std::lock_guard lock(d.mutex);
    // The id source holds a raw pointer to the directory, so it is replaced before the directory
    // is destroyed.
    d.windows.SetIdSource({});
    d.directory.reset();
}

}  // namespace uiext
