#pragma once
// Reads a registry tree under HKEY_CLASSES_ROOT as "path" -> default text, for comparing registrations.
// Named values other than the default show up as "path|name"; a default that is not REG_SZ as "<type n>".

#include <map>
#include <string>

#include "platform/win32/windows.h"

namespace qnserver::testing {

inline void ReadTree(HKEY key, const std::string& path, std::map<std::string, std::string>* tree) {
    for (DWORD index = 0;; ++index) {
        char name[256];
        DWORD nameSize = sizeof(name);
        DWORD type = 0;
        BYTE data[1024];
        DWORD dataSize = sizeof(data);
        if (RegEnumValueA(key, index, name, &nameSize, nullptr, &type, data, &dataSize) != ERROR_SUCCESS) {
            break;
        }
        std::string text = type == REG_SZ && dataSize > 0 && data[dataSize - 1] == 0
                               ? std::string(reinterpret_cast<char*>(data), dataSize - 1)
                               : "<type " + std::to_string(type) + ">";
        (*tree)[nameSize == 0 ? path : path + "|" + name] = text;
    }
    for (DWORD index = 0;; ++index) {
        char name[256];
        DWORD nameSize = sizeof(name);
        if (RegEnumKeyExA(key, index, name, &nameSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            break;
        }
        HKEY child = nullptr;
        if (RegOpenKeyExA(key, name, 0, KEY_READ, &child) == ERROR_SUCCESS) {
            (*tree)[path + "\\" + name];  // a key without a default still shows
            ReadTree(child, path + "\\" + name, tree);
            RegCloseKey(child);
        }
    }
}

// Empty when the key does not exist.
inline std::map<std::string, std::string> ClassesTree(const std::string& path) {
    std::map<std::string, std::string> tree;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
        tree[path];
        ReadTree(key, path, &tree);
        RegCloseKey(key);
    }
    return tree;
}

}  // namespace qnserver::testing
