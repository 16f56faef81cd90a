#pragma once
// Files and folders in the test system's drive C:, made through the Win32 calls.

#include <string>

#include "platform/ui/winuser.h"

namespace shelltest {

inline void MakeFolder(const std::string& path) {
    CreateDirectoryA(path.c_str(), nullptr);
}

inline void MakeFile(const std::string& path) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
    }
}

inline std::string ShellString(UINT id) {
    char text[MAX_PATH] = "";
    LoadStringA(LoadLibraryA("shell32.dll"), id, text, sizeof text);
    return text;
}

}  // namespace shelltest
