/*
 * Gives a named object one identity across processes by pairing it with a small file in the
 * `objects` folder. OpenOrCreateNamed looks first in this process's map of weak pointers, then
 * opens the file under a FolderLock and learns from a byte lock whether another holder exists.
 * RuntimeFile keeps that descriptor until its destruction, when the same byte lock decides whether
 * the file goes too. Where both locks are needed, gNamesMutex comes before the folder lock.
 */
#include "platform/win32/named.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>

#include "platform/win32/state.h"
#include "platform/win32/text.h"

namespace win32::detail {

namespace {

constexpr off_t kPresenceByte = 0;
constexpr off_t kOwnerByte = 1;
constexpr off_t kKindOffset = 0;
constexpr size_t kKindSize = 16;
// The file is 17 bytes long: the kind name fills bytes 0 to 15 and the held flag is byte 16. The
// lock bytes may overlap the name because record locks do not touch the data.
constexpr off_t kHeldOffset = 16;

// These locks belong to the open file description, not the process, so two opens of one file
// within a process still conflict. The struct must start zeroed, as this lock type requires
// `l_pid` to be 0.
bool SetLock(int fd, short type, off_t start, bool wait) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = 1;
    return ::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0;
}

std::filesystem::path ObjectsFolder() {
    std::filesystem::path folder = CurrentPaths().runtimeDir / "objects";
    EnsurePrivateFolder(folder);
    return folder;
}

// Serialises attach and detach of runtime files across threads and processes.
class FolderLock {
  public:
    explicit FolderLock(const std::filesystem::path& folder)
        : fd_(::open((folder / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (fd_ >= 0) {
            ::flock(fd_, LOCK_EX);
        }
    }
    ~FolderLock() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

  private:
    int fd_;
};

// Escapes other bytes as % and two hex digits, so "a/b" becomes "a%2Fb"; % itself is escaped too,
// which keeps the two forms apart.
std::string FileNameFor(const std::string& name) {
    std::string out;
    for (unsigned char c : name) {
        if (std::isalnum(c) || c == '_' || c == '-' || c == '.') {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    // A leading dot would allow "..", or ".lock", which FolderLock uses; such names, like empty or
    // long ones, get a hash prefix.
    if (out.size() > 180 || out.empty() || out[0] == '.') {
        out = "h" + std::to_string(std::hash<std::string>{}(name)) + "_" + out.substr(0, 100);
    }
    return out;
}

std::string ReadKind(int fd) {
    char kind[kKindSize + 1] = {};
    if (::pread(fd, kind, kKindSize, kKindOffset) <= 0) {
        return {};
    }
    return kind;
}

std::mutex gNamesMutex;
std::map<std::string, std::weak_ptr<Object>>& Names() {
    static std::map<std::string, std::weak_ptr<Object>> names;
    return names;
}

}  // namespace

RuntimeFile::RuntimeFile(int fd, std::string path, std::string name)
    : fd_(fd), path_(std::move(path)), name_(std::move(name)) {}

RuntimeFile::~RuntimeFile() {
    std::filesystem::path folder = std::filesystem::path(path_).parent_path();
    // Attaching takes the same lock, so nobody can join between the test for other holders and the
    // unlink. `onLastHolder` also runs under it and must not attach or drop a named object in this
    // folder, or it would block on itself.
    FolderLock lock(folder);
    if (SetLock(fd_, F_WRLCK, kPresenceByte, false)) {
        ::unlink(path_.c_str());
        if (onLastHolder) {
            onLastHolder();
        }
    }
    ::close(fd_);
}

bool RuntimeFile::TryLockOwner() {
    return SetLock(fd_, F_WRLCK, kOwnerByte, false);
}

void RuntimeFile::UnlockOwner() {
    SetLock(fd_, F_UNLCK, kOwnerByte, false);
}

bool RuntimeFile::HeldFlag() const {
    char held = 0;
    return ::pread(fd_, &held, 1, kHeldOffset) == 1 && held == 1;
}

// The kernel drops a dead owner's lock but keeps the file's bytes, which is how this flag outlives
// its owner.
void RuntimeFile::SetHeldFlag(bool held) {
    char value = held ? 1 : 0;
    if (::pwrite(fd_, &value, 1, kHeldOffset) == 1) {
        ::fdatasync(fd_);
    }
}

std::string RuntimeFile::CompanionName() const {
    return "/vemba-" + std::to_string(std::hash<std::string>{}(path_));
}

std::string StripNamespace(const std::string& name) {
    for (const char* prefix : {"Global\\", "Local\\"}) {
        if (name.rfind(prefix, 0) == 0) {
            return name.substr(std::strlen(prefix));
        }
    }
    return name;
}

NamedResult OpenOrCreateNamed(
    const std::string& rawName, Kind kind, bool create,
    const std::function<std::shared_ptr<Object>(std::unique_ptr<RuntimeFile>, bool)>& make) {
    std::string name = StripNamespace(rawName);
    NamedResult result;
    std::lock_guard names(gNamesMutex);
    auto found = Names().find(name);
    if (found != Names().end()) {
        if (auto live = found->second.lock()) {
            if (live->kind() != kind) {
                result.error = ERROR_INVALID_HANDLE;
                return result;
            }
            result.object = live;
            result.existed = true;
            return result;
        }
        Names().erase(found);
    }
    std::filesystem::path folder = ObjectsFolder();
    std::string path = (folder / FileNameFor(name)).string();
    FolderLock lock(folder);
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
    if (fd < 0) {
        result.error = create ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
        return result;
    }
    bool alone = SetLock(fd, F_WRLCK, kPresenceByte, false);
    if (alone) {
        // The file exists but has no holder, so for an open-only call the object does not exist.
        if (!create) {
            ::unlink(path.c_str());
            ::close(fd);
            result.error = ERROR_FILE_NOT_FOUND;
            return result;
        }
        // Nobody holds it: whatever is in the file was left by a process that died.
        char header[kKindSize + 1] = {};
        // At most 16 characters are copied, so byte 16 stays 0 and the write below also clears the
        // held flag.
        std::strncpy(header, KindName(kind), kKindSize);
        if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, header, kKindSize + 1, kKindOffset) != kKindSize + 1) {
            ::close(fd);
            result.error = ERROR_ACCESS_DENIED;
            return result;
        }
    } else if (ReadKind(fd) != KindName(kind)) {
        ::close(fd);
        result.error = ERROR_INVALID_HANDLE;
        return result;
    }
    // Turns the exclusive lock into a shared one, or joins the other holders; later arrivals then
    // find that they are not alone.
    SetLock(fd, F_RDLCK, kPresenceByte, false);
    auto file = std::make_unique<RuntimeFile>(fd, path, name);
    result.object = make(std::move(file), !alone);
    if (!result.object) {
        result.error = ERROR_NOT_ENOUGH_MEMORY;
        return result;
    }
    result.existed = !alone;
    Names()[name] = result.object;
    return result;
}

std::string Narrow(const wchar_t* text) {
    return text ? Utf8FromWide(text) : std::string();
}

}  // namespace win32::detail
