/*
 * Writes and removes the registry entries under HKEY_CLASSES_ROOT that let COM find a class by
 * CLSID or ProgID. Registration sets default values one by one and stops at the first error;
 * removal deletes whole key trees and treats missing keys as already done.
 */
#include "hwaccess/mgr/framework/qn_registration.h"

#include <cstring>

namespace qnserver {
namespace {

LSTATUS SetDefaultText(const std::string& keyPath, std::string_view text) {
    HKEY key = nullptr;
    LSTATUS rc = RegCreateKeyExA(HKEY_CLASSES_ROOT, keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                 KEY_WRITE, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    // A string_view need not end in a zero, so the text is copied. The size passed counts the
    // terminator, as REG_SZ requires: "abc" is written as 4 bytes.
    const std::string value(text);
    rc = RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>(value.size() + 1));
    RegCloseKey(key);
    return rc;
}

bool KeyExists(const std::string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

// A key that is not there counts as removed, so unregistering twice succeeds.
HRESULT Answer(LSTATUS rc) {
    return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(rc);
}

}  // namespace

std::string ClassKeyPath(const CLSID& clsid) {
    return "CLSID\\" + com::GuidTextNarrow(clsid);
}

HRESULT RegisterRow(const CFactoryEntry& entry, std::string_view modulePath) {
    const std::string classKey = ClassKeyPath(entry.clsid);
    const std::string clsid = com::GuidTextNarrow(entry.clsid);
    const std::string iid = com::GuidTextNarrow(entry.iid);
    const std::string independent = entry.versionIndependentProgId;
    const std::string progId = entry.progId;
    // The views point into the strings above, which must live until the loop ends. RegCreateKeyExA
    // opens an existing key, so registering again overwrites the old values.
    const std::pair<std::string, std::string_view> writes[] = {
        {classKey, entry.friendlyName},
        {classKey + "\\InprocServer32", modulePath},
        {classKey + "\\ProgID", progId},
        {classKey + "\\VersionIndependentProgID", independent},
        {independent, entry.friendlyName},
        {independent + "\\CLSID", clsid},
        {independent + "\\GUID", iid},
        {independent + "\\CurVer", progId},
        {progId, entry.friendlyName},
        {progId + "\\CLSID", clsid},
    };
    for (const auto& [key, text] : writes) {
        if (const LSTATUS rc = SetDefaultText(key, text); rc != ERROR_SUCCESS) {
            return HRESULT_FROM_WIN32(rc);
        }
    }
    return S_OK;
}

HRESULT UnregisterRow(const CFactoryEntry& entry) {
    const std::string classKey = ClassKeyPath(entry.clsid);
    // A LocalServer32 key means the class is also served out of process. Then only the in-process
    // entry goes, and the class key and ProgIDs stay for that other server.
    if (KeyExists(classKey + "\\LocalServer32")) {
        return Answer(DeleteKeyTree(HKEY_CLASSES_ROOT, classKey + "\\InprocServer32"));
    }
    for (const std::string& key :
         {classKey, std::string(entry.versionIndependentProgId), std::string(entry.progId)}) {
        if (const HRESULT hr = Answer(DeleteKeyTree(HKEY_CLASSES_ROOT, key)); FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

// RegDeleteKeyA refuses a key that still has subkeys, so children are removed first, depth first.
// Returns ERROR_FILE_NOT_FOUND if the path does not exist.
LSTATUS DeleteKeyTree(HKEY root, const std::string& path) {
    HKEY key = nullptr;
    LSTATUS rc = RegOpenKeyExA(root, path.c_str(), 0, KEY_READ | KEY_WRITE, &key);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    // The first remaining subkey, again and again; a subkey that cannot be removed ends the walk.
    for (;;) {
        char name[256];
        // Reset on every round, because the call overwrites it with the length of the name found.
        // Key names have at most 255 characters, so 256 bytes hold one with its terminator.
        DWORD size = sizeof(name);
        // Index 0 each time: deleting a subkey shifts the rest down, and a rising index would skip
        // some.
        rc = RegEnumKeyExA(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) {
            rc = ERROR_SUCCESS;
            break;
        }
        if (rc == ERROR_SUCCESS) {
            rc = DeleteKeyTree(key, name);
        }
        // Without this exit, a subkey that cannot be deleted would come back at index 0 forever.
        if (rc != ERROR_SUCCESS) {
            break;
        }
    }
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? RegDeleteKeyA(root, path.c_str()) : rc;
}

}  // namespace qnserver
