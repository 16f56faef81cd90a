#pragma once
// Extensions of the Win32 stand-in that the original platform did not have.

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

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

// Resources of a module: a virtual module's compiled resource container, or the one a program or plug-in
// embeds (registered from that file's own start-up code; the file is found from the address). The bytes stay
// valid until unregistered.
void RegisterVirtualModuleResources(const char* fileName, const void* begin, const void* end);
void RegisterEmbeddedResources(const void* begin, const void* end);
void UnregisterEmbeddedResources(const void* begin);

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
// and ReadFile/WriteFile go to it, CloseHandle ends it. Device controls are synchronous: an OVERLAPPED
// argument is refused with ERROR_NOT_SUPPORTED.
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
// Opens a session for the full path with CreateFile's access and share mode, or returns null with the error
// set in `error`.
using DeviceOpener = std::function<std::unique_ptr<DeviceSession>(const std::string& path, DWORD access,
                                                                  DWORD share, DWORD* error)>;
// Paths starting with `prefix` (case-insensitive) go to `opener`; the longest matching prefix wins.
void RegisterDeviceBackend(const std::string& prefix, DeviceOpener opener);
void UnregisterDeviceBackend(const std::string& prefix);

// Ends its subscription when destroyed.
class Subscription {
  public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    ~Subscription() { Reset(); }
    Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            Reset();
            cancel_ = std::exchange(other.cancel_, nullptr);
        }
        return *this;
    }
    void Reset() {
        if (auto cancel = std::exchange(cancel_, nullptr)) {
            cancel();
        }
    }

  private:
    std::function<void()> cancel_;
};

// Power broadcasts of the stand-in machine, as WM_POWERBROADCAST carries them: `event` is a PBT_ code,
// `data` its parameter (for PBT_APMQUERYSUSPEND, bit 0 set: the listener may ask the user). The answer
// counts only for PBT_APMQUERYSUSPEND: BROADCAST_QUERY_DENY refuses, anything else allows. Listeners run on
// the thread that suspends, one after another in the order they were added, with no lock of this library
// held; a listener added or removed meanwhile takes effect at the next broadcast. The listeners are this
// process's (every simulated program of a test system shares them): only the suspending process is asked,
// so a listener that forwards to windows should reach the windows of every program.
using PowerListener = std::function<LRESULT(WPARAM event, LPARAM data)>;
[[nodiscard]] Subscription ListenForPower(PowerListener listener);

// ExitWindowsEx: the listeners hear the flags once the request is accepted (the stand-in machine itself
// never shuts down, logs off or restarts).
using SessionEndListener = std::function<void(UINT flags)>;
[[nodiscard]] Subscription ListenForSessionEnd(SessionEndListener listener);

// Ends a suspend in progress as if the user pressed the power button; false when the machine is awake.
bool ResumeFromSuspend();

// The mixer's window notices (MM_MIXM_CONTROL_CHANGE with the handle and the control id) for the window
// layer to post. The listener runs on the thread that changed the value, with no lock of this library held;
// true when it posted the message.
using MixerNoticeListener = std::function<bool(HWND window, UINT message, WPARAM wParam, LPARAM lParam)>;
[[nodiscard]] Subscription ListenForMixerNotices(MixerNoticeListener listener);

}  // namespace win32ext
