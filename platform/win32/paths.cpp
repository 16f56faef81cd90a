/*
 * Translates between Windows path text and host paths by lexical work plus directory lookups.
 * HostPath picks a base folder from the drive or leading slash, then walks the parts through
 * MatchComponent, which finds the spelling that exists on disk. WindowsPath goes the other way by
 * testing whether the path lies under DriveCRoot, which also creates the sandbox folders on first
 * use.
 */
#include "platform/win32/paths.h"

#include <unistd.h>

#include <vector>

#include "platform/win32/registry_store.h"
#include "platform/win32/state.h"

namespace win32::detail {

namespace {

// An exact match wins over one that differs in case; among several of the latter, directory order
// decides. If nothing matches or the folder cannot be read, the given spelling is returned, so new
// files can be named.
std::filesystem::path MatchComponent(const std::filesystem::path& folder, const std::string& name) {
    std::error_code ec;
    if (std::filesystem::exists(folder / name, ec)) {
        return folder / name;
    }
    std::string folded = FoldName(name);
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (FoldName(entry.path().filename().string()) == folded) {
            return entry.path();
        }
    }
    return folder / name;
}

}  // namespace

std::filesystem::path DriveCRoot() {
    std::filesystem::path root = CurrentPaths().stateRoot / "drive_c";
    std::error_code ec;
    // The system folder stands for the whole tree: once it exists, the documents folder is not
    // created again.
    if (!std::filesystem::exists(root / "WINDOWS" / "system32", ec)) {
        std::filesystem::create_directories(root / "WINDOWS" / "system32", ec);
        std::filesystem::create_directories(root / "Documents and Settings" / "User" / "My Documents", ec);
    }
    return root;
}

std::optional<std::filesystem::path> HostPath(std::string_view windowsPath) {
    std::string path(windowsPath);
    std::filesystem::path base;
    std::size_t start = 0;
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
        char drive = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
        if (drive == 'C') {
            base = DriveCRoot();
        } else if (drive == 'Z') {
            base = "/";
        } else {
            return std::nullopt;
        }
        start = 2;
    } else if (!path.empty() && (path[0] == '\\' || path[0] == '/')) {
        base = "/";
    } else {
        std::error_code ec;
        base = std::filesystem::current_path(ec);
    }
    std::filesystem::path result = base;
    std::size_t i = start;
    while (i <= path.size()) {
        std::size_t end = path.find_first_of("\\/", i);
        if (end == std::string::npos) {
            end = path.size();
        }
        std::string part = path.substr(i, end - i);
        if (part == "..") {
            // Going up stops at the base, so "C:\..\..\x" gives drive_c/x.
            if (result != base) {
                result = result.parent_path();
            }
        } else if (!part.empty() && part != ".") {
            // Empty parts are skipped, so doubled, leading and trailing separators have no effect.
            result = MatchComponent(result, part);
        }
        i = end + 1;
    }
    return result;
}

std::string WindowsPath(const std::filesystem::path& hostPath) {
    std::filesystem::path absolute = std::filesystem::absolute(hostPath).lexically_normal();
    std::filesystem::path driveC = std::filesystem::absolute(DriveCRoot()).lexically_normal();
    std::string rest;
    std::string drive;
    auto relative = absolute.lexically_relative(driveC);
    // A path outside the sandbox comes out relative with leading "..", and so goes to Z:, as
    // "/etc/hosts" does to "Z:\etc\hosts". The sandbox root itself is "." and becomes "C:\".
    if (!relative.empty() && relative.native().rfind("..", 0) != 0) {
        drive = "C:";
        rest = relative == "." ? "" : relative.string();
    } else {
        drive = "Z:";
        rest = absolute.relative_path().string();
    }
    std::string out = drive + "\\" + rest;
    for (char& c : out) {
        if (c == '/') {
            c = '\\';
        }
    }
    return out;
}

}  // namespace win32::detail
