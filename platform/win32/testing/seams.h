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

namespace win32::testing {

// What GetVersion and GetVersionEx answer.
struct VersionProfile {
    DWORD major = 5;
    DWORD minor = 1;
    DWORD build = 2600;
    DWORD platformId = VER_PLATFORM_WIN32_NT;
    std::string servicePack = "Service Pack 2";
    WORD servicePackMajor = 2;
    WORD servicePackMinor = 0;
    WORD suiteMask = 0x0100;  // single-user terminal services, as a workstation reports
    BYTE productType = VER_NT_WORKSTATION;
};

// The machine's profile in tests; ResetState puts every value back.
class Profiles {
  public:
    static void SetVersion(const VersionProfile& profile);
    // 0x0411 (ja-JP) or 0x0409 (en-US).
    static void SetLocale(LCID locale);
    // A zone name of the host's zone database ("Europe/Berlin"); "" is the host's own zone. Call it while
    // no other thread of the test runs: the zone is the process's.
    static void SetTimeZone(const std::string& zone);
};

}  // namespace win32::testing

#include <optional>
#include <vector>

#include "platform/base/clock.h"

namespace win32::testing {

// The stand-in machine's power side in tests.
class Power {
  public:
    struct Capabilities {
        bool suspend = true;
        bool hibernate = true;
    };
    static void SetCapabilities(const Capabilities& capabilities);
    // The user presses the power button this long after the next suspend starts (once).
    static void ResumeAfter(base::Duration asleep);

    enum class WokenBy { Timer, User };
    struct Suspend {
        bool hibernate;
        bool forced;
        base::Duration start;  // clock times
        base::Duration end;
        WokenBy wokenBy;
    };
    // Completed suspends, oldest first.
    static std::vector<Suspend> Suspends();
    // Accepted ExitWindowsEx flags, oldest first.
    static std::vector<UINT> SessionEnds();
    // True while some thread keeps the system required (SetThreadExecutionState with ES_CONTINUOUS).
    static bool KeepAwake();
};

}  // namespace win32::testing
