#pragma once
// Where the stand-in keeps its state: the registry databases, drive C and the runtime files of named objects.
// Production: $VEMBA_STATE_DIR (else ~/.local/share/vemba) and $VEMBA_RUNTIME_DIR (else
// $XDG_RUNTIME_DIR/vemba, else /tmp/vemba-<uid>). Tests point both at a temporary folder.

#include <filesystem>

namespace win32::detail {

struct StatePaths {
    std::filesystem::path stateRoot;
    std::filesystem::path runtimeDir;
};

StatePaths CurrentPaths();
void SetPaths(const StatePaths& paths);
// A folder private to the user, created when missing.
void EnsurePrivateFolder(const std::filesystem::path& folder);

}  // namespace win32::detail
