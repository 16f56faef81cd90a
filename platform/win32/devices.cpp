// Device paths go to the backends registered for them (the device host's door, test doubles).

#include <map>

#include "platform/win32/ext.h"
#include "platform/win32/io_objects.h"
#include "platform/win32/registry_store.h"

namespace win32::detail {
namespace {

std::mutex gBackendsMutex;
// Built on first use, so a backend may register during static initialization. Callers hold
// gBackendsMutex for as long as they use the reference.
std::map<std::string, win32ext::DeviceOpener>& Backends() {
    static std::map<std::string, win32ext::DeviceOpener> backends;
    return backends;
}

// Puts a backend's session into the handle table as an IoObject; the session ends with this
// object.
class DeviceObject final : public IoObject {
  public:
    explicit DeviceObject(std::unique_ptr<win32ext::DeviceSession> session)
        : IoObject(Kind::Device), session_(std::move(session)) {}
    DWORD Read(void* buffer, DWORD size, DWORD* done) override { return session_->Read(buffer, size, done); }
    DWORD Write(const void* buffer, DWORD size, DWORD* done) override {
        return session_->Write(buffer, size, done);
    }
    win32ext::DeviceSession& session() { return *session_; }

  private:
    std::unique_ptr<win32ext::DeviceSession> session_;
};

}  // namespace

// Picks a backend by prefix, has it open a session and wraps that in a handle. Failures give
// INVALID_HANDLE_VALUE, never null.
HANDLE OpenDevice(const std::string& path, DWORD access, DWORD share) {
    win32ext::DeviceOpener opener;
    {
        std::lock_guard lock(gBackendsMutex);
        std::string folded = FoldName(path);
        std::size_t best = 0;
        for (const auto& [prefix, candidate] : Backends()) {
            // Prefixes are stored folded, so the folded path compares without regard to case. With
            // prefixes of 4 and 7 characters both matching, the 7 wins in either order; >= also
            // admits an empty prefix.
            if (folded.rfind(prefix, 0) == 0 && prefix.size() >= best) {
                best = prefix.size();
                // Copied so that the opener can run after the lock is released: it may then
                // register backends itself, and unregistering meanwhile doesn't destroy it.
                opener = candidate;
            }
        }
    }
    if (!opener) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    DWORD error = ERROR_FILE_NOT_FOUND;
    // The opener gets the path as the caller spelled it, not the folded one.
    auto session = opener(path, access, share, &error);
    if (!session) {
        // A null session is a failure even if the opener reported success, so the caller still
        // sees an error code.
        SetLastError(error == ERROR_SUCCESS ? ERROR_FILE_NOT_FOUND : error);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = InsertHandle(std::make_shared<DeviceObject>(std::move(session)));
    if (!handle) {
        return INVALID_HANDLE_VALUE;
    }
    SetLastError(ERROR_SUCCESS);
    return handle;
}

}  // namespace win32::detail

using namespace win32::detail;

extern "C" {

BOOL DeviceIoControl(HANDLE handle, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                     LPDWORD returned, LPOVERLAPPED overlapped) {
    auto device = LookupAs<DeviceObject>(handle, Kind::Device);
    if (!device) {
        return FALSE;
    }
    if (overlapped) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    DWORD done = 0;
    DWORD error = device->session().IoControl(code, in, inSize, out, outSize, &done);
    // Stored on failure too, so a partial count reaches the caller.
    if (returned) {
        *returned = done;
    }
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

}  // extern "C"

namespace win32ext {

void RegisterDeviceBackend(const std::string& prefix, DeviceOpener opener) {
    std::lock_guard lock(gBackendsMutex);
    // Registering a prefix again, in any case, replaces its opener.
    Backends()[FoldName(prefix)] = std::move(opener);
}

void UnregisterDeviceBackend(const std::string& prefix) {
    std::lock_guard lock(gBackendsMutex);
    // An unknown prefix is ignored, and sessions already open keep working because their handles
    // own them.
    Backends().erase(FoldName(prefix));
}

}  // namespace win32ext
