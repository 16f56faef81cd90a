#pragma once
// Windows paths on the host. Drive C: is a sandbox under the state folder (with WINDOWS, WINDOWS\system32 and
// the user's documents); Z: is the host's "/". Names match case-insensitively (ASCII) against what exists;
// a missing last part keeps its spelling.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace win32::detail {

std::filesystem::path DriveCRoot();
// The host path of a Windows path, or nullopt for a drive that does not exist.
std::optional<std::filesystem::path> HostPath(std::string_view windowsPath);
// The Windows form of a host path: "C:\..." inside the sandbox, "Z:\..." elsewhere.
std::string WindowsPath(const std::filesystem::path& hostPath);
inline constexpr const char* kSystemFolder = "C:\\WINDOWS\\system32";
inline constexpr const char* kWindowsFolder = "C:\\WINDOWS";
inline constexpr const char* kDocumentsFolder = "C:\\Documents and Settings\\User\\My Documents";

}  // namespace win32::detail
