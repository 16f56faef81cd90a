#pragma once
// Seams for tests of the stand-in and of the programs above it.

namespace win32::testing {

// Drops cached state tied to the state folder (open registry databases, faults, scripted answers).
void ResetState();

}  // namespace win32::testing

#include <string>

#include "platform/win32/windows.h"

namespace win32::testing {

enum class RegOp { Open, Create, Query, Set, Delete, Enumerate };

// Makes registry calls on keys under `root` whose path starts with `pathPrefix` (case-insensitive, "" for
// all) fail with `error`, `count` times (-1: until cleared).
struct RegFault {
    HKEY root;
    std::string pathPrefix;
    RegOp op;
    LONG error;
    int count = -1;
};

class RegFaults {
  public:
    static void Add(const RegFault& fault);
    static void Clear();
    // The error for a call, or ERROR_SUCCESS; counts the fault down.
    static LONG Check(HKEY root, const std::string& path, RegOp op);
};

// Integrity check of the store behind a root ("ok" when sound).
std::string RegIntegrityCheck(HKEY root);

}  // namespace win32::testing

namespace win32::testing {

// Module seams; names are file names compared case-insensitively ("qnNuvra_P4.dll").
class ModuleFaults {
  public:
    // LoadLibrary of that module fails with `error`.
    static void FailLoad(const std::string& fileName, DWORD error);
    // GetProcAddress does not find that export.
    static void HideExport(const std::string& fileName, const std::string& exportName);
    // FreeLibrary fails (the module stays loaded).
    static void FailFree(const std::string& fileName);
    static void Clear();
};

}  // namespace win32::testing

namespace win32::testing {

// What the volume calls answer for a drive letter, instead of the host's own figures.
struct VolumeScript {
    ULONGLONG freeBytes = 0;
    ULONGLONG totalBytes = 0;
    std::string fileSystem = "NTFS";
    std::string volumeName;
    UINT driveType = DRIVE_FIXED;
};

class Volumes {
  public:
    static void Script(char drive, const VolumeScript& script);
    static void Clear();
    // The script for a drive, or null.
    static const VolumeScript* Find(char drive);
};

}  // namespace win32::testing
