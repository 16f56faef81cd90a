#pragma once
// Extensions of the Win32 stand-in that the original platform did not have.

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include "platform/win32/windows.h"

namespace win32ext {

// Runs `body` so that every registry call in it is one transaction: committed when it returns ERROR_SUCCESS
// and none of its writes failed, rolled back otherwise (nothing of it is then stored). Other programs see
// all of it or none; a read-modify-write inside it cannot lose another program's update.
LSTATUS RegAtomic(const std::function<LSTATUS()>& body);

// The registry in the usual text form ("REGEDIT4", one [key] block per key, values in their stored order).
// Export writes the key and everything below it; import creates keys and sets values, "[-key]" deletes a
// tree and "name"=- a value. Both return ERROR_SUCCESS or the first error (import: ERROR_INVALID_DATA with
// the line number in `error`).
LSTATUS RegExportText(HKEY root, const char* subKey, std::string* text);
LSTATUS RegImportText(const std::string& text, std::string* error = nullptr);

// A module that exists only inside the process, loaded by its file name ("powrprof.dll") or by its path in
// the system folder. `exports` maps export names to entry points; `dllMain` (optional) sees attach/detach.
struct VirtualExport {
    const char* name;
    FARPROC address;
};
void RegisterVirtualModule(const char* fileName, std::initializer_list<VirtualExport> exports,
                           DllMainProc dllMain = nullptr);

// Function pointers to and from the type GetProcAddress returns.
template <typename F>
FARPROC AsProc(F* f) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(f));
}
template <typename F>
F* ProcAs(FARPROC p) {
    return reinterpret_cast<F*>(reinterpret_cast<void (*)()>(p));
}

// A device reached by a "\\.\" or "\\?\" path (other than pipes): CreateFile opens a session, DeviceIoControl
// and ReadFile/WriteFile go to it, CloseHandle ends it.
class DeviceSession {
  public:
    virtual ~DeviceSession() = default;
    // Win32 error codes.
    virtual DWORD IoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                            DWORD* returned) = 0;
    virtual DWORD Read(void*, DWORD, DWORD* done) {
        *done = 0;
        return ERROR_INVALID_FUNCTION;
    }
    virtual DWORD Write(const void*, DWORD, DWORD* done) {
        *done = 0;
        return ERROR_INVALID_FUNCTION;
    }
};
// Opens a session for the full path, or returns null with the error set in `error`.
using DeviceOpener =
    std::function<std::unique_ptr<DeviceSession>(const std::string& path, DWORD access, DWORD* error)>;
// Paths starting with `prefix` (case-insensitive) go to `opener`; the longest matching prefix wins.
void RegisterDeviceBackend(const std::string& prefix, DeviceOpener opener);
void UnregisterDeviceBackend(const std::string& prefix);

}  // namespace win32ext
