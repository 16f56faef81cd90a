#pragma once
// Registration of one factory row under HKEY_CLASSES_ROOT: the class key with its InprocServer32, ProgID
// and VersionIndependentProgID, and both ProgID keys. Each answers the first failed registry call.

#include <string>
#include <string_view>

#include "hwaccess/mgr/framework/qn_server.h"

namespace qnserver {

// "CLSID\{...}" with the id braced in upper case.
std::string ClassKeyPath(const CLSID& clsid);

HRESULT RegisterRow(const CFactoryEntry& entry, std::string_view modulePath);

// Keeps the class key and the ProgID keys when the class also has a LocalServer32 (only the in-process
// server is removed then). Keys that are already gone are not a failure.
HRESULT UnregisterRow(const CFactoryEntry& entry);

// Removes a key and everything below it, depth first; stops at the first key that cannot be removed.
LSTATUS DeleteKeyTree(HKEY root, const std::string& path);

}  // namespace qnserver
