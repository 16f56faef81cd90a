/*
 * Opens device paths through the door and wraps the resulting filter in a session that forwards
 * control calls to it and closes it on destruction. A live session also keeps a record in one
 * process-wide list: the constructor adds it, the destructor removes it, and openDeviceFiles
 * copies the list out, all under the list's mutex.
 */
#include "platform/devhost/setupapi/device_files.h"

#include <algorithm>
#include <list>
#include <mutex>
#include <span>

#include "platform/devhost/door.h"
#include "platform/devhost/setupapi/user_side.h"
#include "platform/devhost/setupapi/win32_errors.h"

namespace devhost::setupapi {
namespace {

// A std::list because a session holds an iterator to its own record, which must stay valid while
// other sessions add and remove theirs.
struct OpenFiles {
    std::mutex mutex;
    std::list<DeviceFileRecord> records;
};

OpenFiles& TheOpenFiles() {
    static OpenFiles files;
    return files;
}

class DoorFile final : public win32ext::DeviceSession {
  public:
    DoorFile(Door& door, Handle filter, DeviceFileRecord record) : door_(door), filter_(filter) {
        OpenFiles& files = TheOpenFiles();
        std::lock_guard lock(files.mutex);
        record_ = files.records.insert(files.records.end(), std::move(record));
    }
    ~DoorFile() override {
        // The filter is closed before the mutex is taken, so the door call does not block the
        // list; the record stays visible until the close returns.
        door_.close(filter_);
        OpenFiles& files = TheOpenFiles();
        std::lock_guard lock(files.mutex);
        files.records.erase(record_);
    }
    DoorFile(const DoorFile&) = delete;
    DoorFile& operator=(const DoorFile&) = delete;

    DWORD IoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                    DWORD* returned) override {
        *returned = 0;
        if ((!in && inSize != 0) || (!out && outSize != 0)) {
            return ERROR_INVALID_PARAMETER;
        }
        const auto* inBytes = static_cast<const std::uint8_t*>(in);
        auto* outBytes = static_cast<std::uint8_t*>(out);
        const IoctlResult result = door_.ioctl(filter_, code, {inBytes, inSize}, {outBytes, outSize});
        // STATUS_BUFFER_OVERFLOW fails NT_SUCCESS but comes with partial output, so the count is
        // reported along with the error. It is capped at the buffer: information 100 with outSize
        // 64 reports 64.
        if (NT_SUCCESS(result.status) || result.status == STATUS_BUFFER_OVERFLOW) {
            *returned = static_cast<DWORD>(std::min<ULONG_PTR>(result.information, outSize));
        }
        return NT_SUCCESS(result.status) ? ERROR_SUCCESS : Win32ErrorOf(result.status);
    }

  private:
    Door& door_;
    const Handle filter_;
    std::list<DeviceFileRecord>::iterator record_;
};

// "\\.\" and "\\?\" name the same interface; the host publishes the "\\?\" form.
std::string LinkOf(const std::string& path) {
    std::string link = path;
    if (link.size() >= 4 && link.compare(0, 4, "\\\\.\\") == 0) {
        link[2] = '?';
    }
    return link;
}

}  // namespace

std::unique_ptr<win32ext::DeviceSession> OpenDeviceFile(const std::string& path, DWORD access, DWORD share,
                                                        DWORD* error) {
    Door* door = currentDoor();
    Handle filter = 0;
    if (const NTSTATUS s = door->open(LinkOf(path), &filter); !NT_SUCCESS(s)) {
        *error = OpenErrorOf(s);
        return nullptr;
    }
    // The record keeps the path as the caller wrote it, not the form LinkOf made for the door.
    return std::make_unique<DoorFile>(*door, filter, DeviceFileRecord{path, access, share});
}

}  // namespace devhost::setupapi

namespace devhost {

std::vector<DeviceFileRecord> openDeviceFiles() {
    auto& files = setupapi::TheOpenFiles();
    std::lock_guard lock(files.mutex);
    return {files.records.begin(), files.records.end()};
}

}  // namespace devhost
