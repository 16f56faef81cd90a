/*
 * Holds the process's state and runtime folders behind one mutex. The first CurrentPaths call
 * reads them from the environment unless SetPaths came earlier, and later changes to the
 * environment have no effect.
 */
#include "platform/win32/state.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

namespace win32::detail {

namespace {

std::mutex gMutex;
std::optional<StatePaths> gPaths;

// A variable that is set but empty counts as unset.
std::filesystem::path FromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? std::filesystem::path(value) : std::filesystem::path();
}

StatePaths Defaults() {
    StatePaths paths;
    paths.stateRoot = FromEnvironment("VEMBA_STATE_DIR");
    if (paths.stateRoot.empty()) {
        std::filesystem::path home = FromEnvironment("HOME");
        paths.stateRoot = (home.empty() ? std::filesystem::path("/tmp") : home) / ".local/share/vemba";
    }
    paths.runtimeDir = FromEnvironment("VEMBA_RUNTIME_DIR");
    if (paths.runtimeDir.empty()) {
        std::filesystem::path xdg = FromEnvironment("XDG_RUNTIME_DIR");
        paths.runtimeDir =
            xdg.empty() ? std::filesystem::path("/tmp/vemba-" + std::to_string(getuid())) : xdg / "vemba";
    }
    return paths;
}

}  // namespace

// Returns a copy, so the caller can use it after the lock is gone.
StatePaths CurrentPaths() {
    std::lock_guard lock(gMutex);
    if (!gPaths) {
        gPaths = Defaults();
    }
    return *gPaths;
}

void SetPaths(const StatePaths& paths) {
    std::lock_guard lock(gMutex);
    gPaths = paths;
}

// The mode is set on each call, also for a folder that existed, but only on the last folder of the
// path. Errors are not reported.
void EnsurePrivateFolder(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    ::chmod(folder.c_str(), 0700);
}

}  // namespace win32::detail
