// Files on the host through the drive mapping: share modes within the process, 64-bit positions, find with
// "." and "..", and volume figures (scripted in tests).

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "platform/win32/io_objects.h"
#include "platform/win32/paths.h"
#include "platform/win32/registry_store.h"
#include "platform/win32/testing/seams.h"
#include "platform/win32/text.h"

namespace win32::detail {

// Serves Win32 file, search and volume calls from POSIX descriptors and std::filesystem. A name
// goes through HostPath to a host path; OpenFile opens it, checks it against the shared table of
// open records and wraps the descriptor in a FileObject behind a handle. Later calls look that
// object up and work on its descriptor, whose kernel offset is the file position. Searches collect
// their names once in FindFirstFileA and then step through them. Volume calls consult a scripted
// table first and fall back on the host or on built-in values.
HANDLE OpenPipeClient(const std::string& name, DWORD access);
HANDLE OpenDevice(const std::string& path, DWORD access, DWORD share);

namespace {

struct OpenRecord {
    DWORD access;
    DWORD share;
};

std::mutex gSharesMutex;
std::multimap<std::string, OpenRecord>& Shares() {
    static std::multimap<std::string, OpenRecord> shares;
    return shares;
}

// The test runs both ways: each opening's access must be allowed by the other's share flags. If a
// reader is already in and shares only FILE_SHARE_READ, a new GENERIC_WRITE is refused whatever it
// shares, and a new GENERIC_READ with share 0 is refused because it does not tolerate the older
// reader.
bool Conflicts(DWORD access, DWORD share, const OpenRecord& other) {
    bool reads = access & (GENERIC_READ | GENERIC_ALL);
    bool writes = access & (GENERIC_WRITE | GENERIC_ALL);
    bool otherReads = other.access & (GENERIC_READ | GENERIC_ALL);
    bool otherWrites = other.access & (GENERIC_WRITE | GENERIC_ALL);
    return (reads && !(other.share & FILE_SHARE_READ)) || (writes && !(other.share & FILE_SHARE_WRITE)) ||
           (otherReads && !(share & FILE_SHARE_READ)) || (otherWrites && !(share & FILE_SHARE_WRITE));
}

// Device and inode number name the file itself, so two spellings of a path, or two hard links,
// meet in the same share records.
std::string Identity(int fd) {
    struct stat st {};
    ::fstat(fd, &st);
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// Values not listed become ERROR_INVALID_FUNCTION. A caller that needs another code for some value
// tests errno before coming here, as CreateDirectoryA does.
DWORD ErrorFromErrno(int error) {
    switch (error) {
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EROFS:
            return ERROR_ACCESS_DENIED;
        case EEXIST:
            return ERROR_FILE_EXISTS;
        case ENOSPC:
            return ERROR_DISK_FULL;
        case ENOTEMPTY:
            return ERROR_DIR_NOT_EMPTY;
        default:
            return ERROR_INVALID_FUNCTION;
    }
}

// Owns the descriptor and one share record; both last until the final shared pointer goes, even if
// a call is still running.
class FileObject final : public IoObject {
  public:
    FileObject(int fd, std::string identity, DWORD access, DWORD share, std::filesystem::path path,
               bool deleteOnClose)
        : IoObject(Kind::File),
          fd_(fd),
          identity_(std::move(identity)),
          access_(access),
          share_(share),
          path_(std::move(path)),
          deleteOnClose_(deleteOnClose) {}
    ~FileObject() override {
        {
            std::lock_guard lock(gSharesMutex);
            auto range = Shares().equal_range(identity_);
            for (auto it = range.first; it != range.second; ++it) {
                // Records carry no owner, but two with equal access and share are interchangeable,
                // so the first match will do. Only one may go: the others belong to openings still
                // in use.
                if (it->second.access == access_ && it->second.share == share_) {
                    Shares().erase(it);
                    break;
                }
            }
        }
        // The host lets an open file be unlinked, so the name goes first and the data follows with
        // the last descriptor.
        if (deleteOnClose_) {
            ::unlink(path_.c_str());
        }
        ::close(fd_);
    }
    // At the end of the file read gives 0, which is passed on as success with a count of 0.
    DWORD Read(void* buffer, DWORD size, DWORD* done) override {
        ssize_t n = ::read(fd_, buffer, size);
        if (n < 0) {
            return ErrorFromErrno(errno);
        }
        *done = static_cast<DWORD>(n);
        return ERROR_SUCCESS;
    }
    DWORD Write(const void* buffer, DWORD size, DWORD* done) override {
        ssize_t n = ::write(fd_, buffer, size);
        if (n < 0) {
            return ErrorFromErrno(errno);
        }
        *done = static_cast<DWORD>(n);
        // A short write, say 300 of 512 bytes, counts as a full disk; done still says 300.
        return static_cast<DWORD>(n) < size ? ERROR_DISK_FULL : ERROR_SUCCESS;
    }
    int fd() const { return fd_; }

  private:
    int fd_;
    std::string identity_;
    DWORD access_;
    DWORD share_;
    std::filesystem::path path_;
    bool deleteOnClose_;
};

// Keeps the names found by the first call, so files created or removed later do not shift the
// position in next.
class FindObject final : public Object {
  public:
    FindObject() : Object(Kind::Find) {}
    std::vector<std::filesystem::path> entries;  // "." and ".." as the names themselves
    std::filesystem::path folder;
    std::size_t next = 0;
};

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.rfind(prefix, 0) == 0;
}

void FillFindData(const std::filesystem::path& folder, const std::filesystem::path& name,
                  WIN32_FIND_DATAA* data) {
    *data = WIN32_FIND_DATAA{};
    std::filesystem::path full = name == "." || name == ".." ? folder / name : folder / name;
    struct stat st {};
    ::stat(full.c_str(), &st);
    data->dwFileAttributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    if (!(st.st_mode & S_IWUSR)) {
        data->dwFileAttributes |= FILE_ATTRIBUTE_READONLY;
    }
    auto size = static_cast<ULONGLONG>(S_ISDIR(st.st_mode) ? 0 : st.st_size);
    data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(size);
    // FILETIME counts 100 ns steps from 1601, the host seconds and nanoseconds from 1970; the
    // constant is the distance between the two starts. One second after the 1970 epoch becomes
    // 116444736010000000.
    ULONGLONG ft = static_cast<ULONGLONG>(st.st_mtim.tv_sec) * 10000000ULL + st.st_mtim.tv_nsec / 100 +
                   116444736000000000ULL;
    data->ftLastWriteTime = {static_cast<DWORD>(ft), static_cast<DWORD>(ft >> 32)};
    data->ftCreationTime = data->ftLastWriteTime;
    data->ftLastAccessTime = data->ftLastWriteTime;
    std::string text = name.string();
    // The structure was zeroed above, so a name cut at MAX_PATH - 1 bytes still ends in a zero.
    std::strncpy(data->cFileName, text.c_str(), MAX_PATH - 1);
}

// Returns an upper-case letter, the form in which the volume table is keyed. A path without a
// drive prefix counts as Z.
char DriveOf(std::string_view path) {
    if (path.size() >= 2 && path[1] == ':') {
        return static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
    }
    return 'Z';
}

}  // namespace

HANDLE OpenFile(const std::string& name, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
    // Pipe names also begin with the device prefix, so they must be tested first or they would go
    // to OpenDevice.
    if (StartsWith(name, "\\\\.\\pipe\\") || StartsWith(FoldName(name), "\\\\.\\pipe\\")) {
        return OpenPipeClient(name, access);
    }
    if (StartsWith(name, "\\\\.\\") || StartsWith(name, "\\\\?\\")) {
        return OpenDevice(name, access, share);
    }
    auto host = HostPath(name);
    if (!host || name.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::error_code ec;
    // open reports ENOENT both for a missing folder and for a missing file. Testing the folder
    // beforehand keeps ERROR_PATH_NOT_FOUND apart from ERROR_FILE_NOT_FOUND.
    if (!std::filesystem::is_directory(host->parent_path(), ec)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // Must be asked before open, which may create the file; the last error set at the end depends
    // on it.
    bool existed = std::filesystem::exists(*host, ec);
    int mode = (access & (GENERIC_WRITE | GENERIC_ALL))
                   ? ((access & (GENERIC_READ | GENERIC_ALL)) ? O_RDWR : O_WRONLY)
                   : O_RDONLY;
    int create = 0;
    switch (disposition) {
        case CREATE_NEW:
            create = O_CREAT | O_EXCL;
            break;
        // No O_TRUNC here: the sharing check comes after the open, and a refused caller must not
        // have emptied a file that is in use. The ftruncate further down runs once the check has
        // passed.
        case CREATE_ALWAYS:
            create = O_CREAT;
            break;
        case OPEN_EXISTING:
            break;
        case OPEN_ALWAYS:
            create = O_CREAT;
            break;
        case TRUNCATE_EXISTING:
            if (!(access & (GENERIC_WRITE | GENERIC_ALL))) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return INVALID_HANDLE_VALUE;
            }
            break;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
    }
    // The host would let a folder be opened with O_RDONLY, so it is refused by hand.
    if (std::filesystem::is_directory(*host, ec)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    int fd = ::open(host->c_str(), mode | create | O_CLOEXEC, 0644);
    if (fd < 0) {
        SetLastError(ErrorFromErrno(errno));
        return INVALID_HANDLE_VALUE;
    }
    std::string identity = Identity(fd);
    {
        // Check and insert share one lock; otherwise two threads could each find no conflict and
        // both enter. On a conflict no FileObject exists yet, so the descriptor is closed
        // directly.
        std::lock_guard lock(gSharesMutex);
        auto range = Shares().equal_range(identity);
        for (auto it = range.first; it != range.second; ++it) {
            if (Conflicts(access, share, it->second)) {
                ::close(fd);
                SetLastError(ERROR_SHARING_VIOLATION);
                return INVALID_HANDLE_VALUE;
            }
        }
        Shares().emplace(identity, OpenRecord{access, share});
    }
    if ((disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) && ::ftruncate(fd, 0) != 0) {
        // The open record above is dropped with the object.
    }
    auto file = std::make_shared<FileObject>(fd, identity, access, share, *host,
                                             (flags & FILE_FLAG_DELETE_ON_CLOSE) != 0);
    HANDLE handle = InsertHandle(file);
    if (!handle) {
        return INVALID_HANDLE_VALUE;
    }
    // ERROR_ALREADY_EXISTS comes with a valid handle here and tells the caller that the file was
    // there before. In the other cases the last error is cleared, so an older value is not
    // mistaken for news.
    SetLastError((existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS))
                     ? ERROR_ALREADY_EXISTS
                     : ERROR_SUCCESS);
    return handle;
}

}  // namespace win32::detail

using namespace win32::detail;

namespace {

// Tests for the base class rather than a Kind, so ReadFile and WriteFile work on whatever derives
// from IoObject, while FileFromHandle admits files alone. A null object casts to null and ends in
// the same error.
std::shared_ptr<IoObject> IoFromHandle(HANDLE handle) {
    auto object = LookupHandle(handle);
    auto io = std::dynamic_pointer_cast<IoObject>(object);
    if (!io) {
        SetLastError(ERROR_INVALID_HANDLE);
    }
    return io;
}

std::shared_ptr<FileObject> FileFromHandle(HANDLE handle) {
    return LookupAs<FileObject>(handle, Kind::File);
}

bool Fail(DWORD error) {
    SetLastError(error);
    return false;
}

}  // namespace

extern "C" {

HANDLE CreateFileA(LPCSTR fileName, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES, DWORD disposition,
                   DWORD flags, HANDLE) {
    if (!fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    return OpenFile(fileName, access, shareMode, disposition, flags);
}

HANDLE CreateFileW(LPCWSTR fileName, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES attributes,
                   DWORD disposition, DWORD flags, HANDLE templateFile) {
    if (!fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileA(Utf8FromWide(fileName).c_str(), access, shareMode, attributes, disposition, flags,
                       templateFile);
}

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED) {
    auto io = IoFromHandle(handle);
    if (!io) {
        return FALSE;
    }
    DWORD done = 0;
    DWORD error = io->Read(buffer, toRead, &done);
    if (read) {
        *read = done;
    }
    return error == ERROR_SUCCESS ? TRUE : Fail(error);
}

BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED) {
    auto io = IoFromHandle(handle);
    if (!io) {
        return FALSE;
    }
    DWORD done = 0;
    // The count is handed over on failure too: a short file write returns FALSE with
    // ERROR_DISK_FULL and the number of bytes that did go out.
    DWORD error = io->Write(buffer, toWrite, &done);
    if (written) {
        *written = done;
    }
    return error == ERROR_SUCCESS ? TRUE : Fail(error);
}

BOOL SetFilePointerEx(HANDLE handle, LARGE_INTEGER distance, PLARGE_INTEGER newPosition, DWORD method) {
    auto file = FileFromHandle(handle);
    if (!file) {
        return FALSE;
    }
    int whence = method == FILE_BEGIN     ? SEEK_SET
                 : method == FILE_CURRENT ? SEEK_CUR
                 : method == FILE_END     ? SEEK_END
                                          : -1;
    if (whence < 0) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    // FILE_END finds its base by seeking to the end, which already moves the position, so the old
    // one is kept to be restored if the target is negative. From position 10, a FILE_CURRENT move
    // of -20 gives -10: the call fails and the position is still 10.
    off_t current = ::lseek(file->fd(), 0, SEEK_CUR);
    off_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? current : ::lseek(file->fd(), 0, SEEK_END);
    if (base + distance.QuadPart < 0) {
        ::lseek(file->fd(), current, SEEK_SET);
        return Fail(ERROR_NEGATIVE_SEEK);
    }
    off_t at = ::lseek(file->fd(), base + distance.QuadPart, SEEK_SET);
    if (at < 0) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (newPosition) {
        newPosition->QuadPart = at;
    }
    return TRUE;
}

DWORD SetFilePointer(HANDLE handle, LONG distance, PLONG distanceHigh, DWORD method) {
    LARGE_INTEGER move;
    // With a high half the low one is taken as unsigned, since sign extension would overwrite the
    // high bits: high 1 and low 0x80000000 give 0x180000000. Without it distance is a signed move,
    // so -4 goes back four bytes.
    move.QuadPart =
        distanceHigh ? (static_cast<LONGLONG>(*distanceHigh) << 32) | static_cast<ULONG>(distance) : distance;
    LARGE_INTEGER at;
    if (!SetFilePointerEx(handle, move, &at, method)) {
        return INVALID_SET_FILE_POINTER;
    }
    if (distanceHigh) {
        *distanceHigh = at.u.HighPart;
    } else if (at.u.HighPart != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    // A low half of 0xFFFFFFFF is a possible position but equals INVALID_SET_FILE_POINTER; the
    // cleared error lets the caller tell them apart. GetFileSize does likewise.
    SetLastError(ERROR_SUCCESS);
    return at.u.LowPart;
}

BOOL GetFileSizeEx(HANDLE handle, PLARGE_INTEGER size) {
    auto file = FileFromHandle(handle);
    if (!file || !size) {
        return FALSE;
    }
    struct stat st {};
    if (::fstat(file->fd(), &st) != 0) {
        return Fail(ErrorFromErrno(errno));
    }
    size->QuadPart = st.st_size;
    return TRUE;
}

DWORD GetFileSize(HANDLE handle, LPDWORD sizeHigh) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle, &size)) {
        return INVALID_FILE_SIZE;
    }
    if (sizeHigh) {
        *sizeHigh = static_cast<DWORD>(size.u.HighPart);
    }
    SetLastError(ERROR_SUCCESS);
    return size.u.LowPart;
}

BOOL SetEndOfFile(HANDLE handle) {
    auto file = FileFromHandle(handle);
    if (!file) {
        return FALSE;
    }
    // The current position becomes the size, in either direction: at position 100 a 40-byte file
    // grows with zeros in the gap, and a 500-byte file loses its last 400 bytes.
    off_t at = ::lseek(file->fd(), 0, SEEK_CUR);
    return ::ftruncate(file->fd(), at) == 0 ? TRUE : Fail(ErrorFromErrno(errno));
}

BOOL FlushFileBuffers(HANDLE handle) {
    auto file = FileFromHandle(handle);
    if (!file) {
        return FALSE;
    }
    return ::fsync(file->fd()) == 0 ? TRUE : Fail(ErrorFromErrno(errno));
}

BOOL DeleteFileA(LPCSTR fileName) {
    auto host = fileName ? HostPath(fileName) : std::nullopt;
    if (!host) {
        return Fail(ERROR_PATH_NOT_FOUND);
    }
    std::error_code ec;
    if (std::filesystem::is_directory(*host, ec)) {
        return Fail(ERROR_ACCESS_DENIED);
    }
    return ::unlink(host->c_str()) == 0 ? TRUE : Fail(ErrorFromErrno(errno));
}

BOOL CreateDirectoryA(LPCSTR pathName, LPSECURITY_ATTRIBUTES) {
    auto host = pathName ? HostPath(pathName) : std::nullopt;
    if (!host) {
        return Fail(ERROR_PATH_NOT_FOUND);
    }
    if (::mkdir(host->c_str(), 0755) == 0) {
        return TRUE;
    }
    // These two cases override ErrorFromErrno, which would say ERROR_FILE_EXISTS and
    // ERROR_FILE_NOT_FOUND. For a new folder ENOENT means that its parent is missing.
    return Fail(errno == EEXIST   ? ERROR_ALREADY_EXISTS
                : errno == ENOENT ? ERROR_PATH_NOT_FOUND
                                  : ErrorFromErrno(errno));
}

BOOL RemoveDirectoryA(LPCSTR pathName) {
    auto host = pathName ? HostPath(pathName) : std::nullopt;
    if (!host) {
        return Fail(ERROR_PATH_NOT_FOUND);
    }
    return ::rmdir(host->c_str()) == 0 ? TRUE : Fail(ErrorFromErrno(errno));
}

DWORD GetFileAttributesA(LPCSTR fileName) {
    auto host = fileName ? HostPath(fileName) : std::nullopt;
    struct stat st {};
    if (!host || ::stat(host->c_str(), &st) != 0) {
        SetLastError(host ? ErrorFromErrno(errno) : ERROR_PATH_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    DWORD attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    if (!(st.st_mode & S_IWUSR)) {
        attributes |= FILE_ATTRIBUTE_READONLY;
    }
    return attributes;
}

BOOL MoveFileA(LPCSTR existing, LPCSTR newName) {
    auto from = existing ? HostPath(existing) : std::nullopt;
    auto to = newName ? HostPath(newName) : std::nullopt;
    if (!from || !to) {
        return Fail(ERROR_PATH_NOT_FOUND);
    }
    std::error_code ec;
    // rename would silently replace an existing target file, so that is ruled out first.
    if (std::filesystem::exists(*to, ec)) {
        return Fail(ERROR_ALREADY_EXISTS);
    }
    return ::rename(from->c_str(), to->c_str()) == 0 ? TRUE : Fail(ErrorFromErrno(errno));
}

BOOL CopyFileA(LPCSTR existing, LPCSTR newName, BOOL failIfExists) {
    auto from = existing ? HostPath(existing) : std::nullopt;
    auto to = newName ? HostPath(newName) : std::nullopt;
    if (!from || !to) {
        return Fail(ERROR_PATH_NOT_FOUND);
    }
    std::error_code ec;
    auto options = failIfExists ? std::filesystem::copy_options::none
                                : std::filesystem::copy_options::overwrite_existing;
    // Without options copy_file reports an existing target as file_exists; with overwrite_existing
    // it replaces it. Other system errors arrive in ec as errno values.
    if (!std::filesystem::copy_file(*from, *to, options, ec)) {
        return Fail(ec == std::errc::file_exists ? ERROR_FILE_EXISTS : ErrorFromErrno(ec.value()));
    }
    return TRUE;
}

namespace {

std::string UpperName(std::string name) {
    for (char& c : name) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return name;
}

}  // namespace

HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data) {
    if (!pattern || !data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::string text = pattern;
    // The folder keeps its trailing slash, so "C:\*" gives "C:\" and not a bare "C:". A pattern
    // without a slash searches ".".
    std::size_t slash = text.find_last_of("\\/");
    std::string folderPart = slash == std::string::npos ? std::string(".") : text.substr(0, slash + 1);
    std::string mask = slash == std::string::npos ? text : text.substr(slash + 1);
    auto folder = HostPath(folderPart);
    std::error_code ec;
    if (!folder || !std::filesystem::is_directory(*folder, ec)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    auto find = std::make_shared<FindObject>();
    find->folder = *folder;
    // "*.*" is every name, with or without a dot.
    std::string foldedMask = mask == "*.*" ? std::string("*") : FoldName(mask);
    // Mask and name get the same folding before they are compared. With flags 0 fnmatch lets a
    // star match a leading dot, so "*" also finds "." and "..".
    auto matches = [&](const std::string& name) {
        return ::fnmatch(foldedMask.c_str(), FoldName(name).c_str(), 0) == 0;
    };
    bool isRoot = std::filesystem::equivalent(*folder, "/", ec) ||
                  std::filesystem::equivalent(*folder, DriveCRoot(), ec);
    if (!isRoot) {
        // directory_iterator leaves out both dots, so they are added here, ahead of the sorted
        // names and only if the mask admits them: "*" does, "*.txt" does not.
        for (const char* dot : {".", ".."}) {
            if (matches(dot)) {
                find->entries.emplace_back(dot);
            }
        }
    }
    std::vector<std::filesystem::path> names;
    for (const auto& entry : std::filesystem::directory_iterator(*folder, ec)) {
        std::string name = entry.path().filename().string();
        if (matches(name)) {
            names.push_back(name);
        }
    }
    // NTFS lists a folder in the order of its upper-cased names, so the first match of a pattern does not
    // depend on how each name is capitalised.
    std::sort(names.begin(), names.end(), [](const std::filesystem::path& a, const std::filesystem::path& b) {
        // Upper-casing puts '_' after the letters, so "aab" comes before "a_b". Names that differ
        // only in case, which the host may allow, fall back to their raw bytes: "A.txt" before
        // "a.txt".
        const std::string ua = UpperName(a.string()), ub = UpperName(b.string());
        return ua != ub ? ua < ub : a < b;
    });
    find->entries.insert(find->entries.end(), names.begin(), names.end());
    if (find->entries.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // This call delivers the first match itself, so FindNextFileA has to go on from index 1.
    FillFindData(find->folder, find->entries[0], data);
    find->next = 1;
    return InsertHandle(find);
}

BOOL FindNextFileA(HANDLE handle, LPWIN32_FIND_DATAA data) {
    auto find = LookupAs<FindObject>(handle, Kind::Find);
    if (!find) {
        return FALSE;
    }
    if (find->next >= find->entries.size()) {
        return Fail(ERROR_NO_MORE_FILES);
    }
    FillFindData(find->folder, find->entries[find->next++], data);
    return TRUE;
}

BOOL FindClose(HANDLE handle) {
    // The kind is checked first so that a handle of another kind is not closed here.
    if (!LookupAs<FindObject>(handle, Kind::Find)) {
        return FALSE;
    }
    return CloseHandleEntry(handle) ? TRUE : FALSE;
}

BOOL GetDiskFreeSpaceExA(LPCSTR directory, PULARGE_INTEGER freeToCaller, PULARGE_INTEGER total,
                         PULARGE_INTEGER totalFree) {
    std::string path = directory ? directory : "C:\\";
    ULONGLONG available, size, free;
    if (const auto* script = win32::testing::Volumes::Find(DriveOf(path))) {
        // For C and Z a script replaces only the figures; the path must still exist on the host,
        // as checked below. One scripted free figure serves both free results.
        available = free = script->freeBytes;
        size = script->totalBytes;
        if (DriveOf(path) != 'C' && DriveOf(path) != 'Z') {
            // A scripted drive of its own has no host folder to look at.
            if (freeToCaller) {
                freeToCaller->QuadPart = available;
            }
            if (total) {
                total->QuadPart = size;
            }
            if (totalFree) {
                totalFree->QuadPart = free;
            }
            return TRUE;
        }
    } else {
        auto host = HostPath(path);
        struct statvfs vfs {};
        if (!host || ::statvfs(host->c_str(), &vfs) != 0) {
            return Fail(ERROR_PATH_NOT_FOUND);
        }
        // Block counts are in units of f_frsize: 1000 blocks of 4096 bytes are 4096000. f_bavail
        // leaves out blocks reserved for privileged users and f_bfree includes them. Casting
        // before the multiplication keeps it in 64 bits.
        available = static_cast<ULONGLONG>(vfs.f_bavail) * vfs.f_frsize;
        free = static_cast<ULONGLONG>(vfs.f_bfree) * vfs.f_frsize;
        size = static_cast<ULONGLONG>(vfs.f_blocks) * vfs.f_frsize;
    }
    auto host = HostPath(path);
    std::error_code ec;
    if (!host || !std::filesystem::exists(*host, ec)) {
        return Fail(ERROR_PATH_NOT_FOUND);
    }
    if (freeToCaller) {
        freeToCaller->QuadPart = available;
    }
    if (total) {
        total->QuadPart = size;
    }
    if (totalFree) {
        totalFree->QuadPart = free;
    }
    return TRUE;
}

BOOL GetVolumeInformationA(LPCSTR root, LPSTR volumeName, DWORD volumeNameSize, LPDWORD serial,
                           LPDWORD maxComponentLength, LPDWORD fileSystemFlags, LPSTR fileSystemName,
                           DWORD fileSystemNameSize) {
    char drive = DriveOf(root ? root : "C:\\");
    if (drive != 'C' && drive != 'Z' && !win32::testing::Volumes::Find(drive)) {
        return Fail(ERROR_PATH_NOT_FOUND);
    }
    win32::testing::VolumeScript defaults;
    defaults.volumeName = drive == 'C' ? "VEMBA" : "HOST";
    const auto* script = win32::testing::Volumes::Find(drive);
    const auto& volume = script ? *script : defaults;
    auto copy = [](const std::string& text, LPSTR out, DWORD size) {
        if (!out || size == 0) {
            return true;
        }
        // The size includes the terminator, so "VEMBA" needs 6. A text that does not fit fails the
        // call instead of being cut; a null or zero-sized buffer is simply skipped.
        if (text.size() + 1 > size) {
            return false;
        }
        std::memcpy(out, text.c_str(), text.size() + 1);
        return true;
    };
    if (!copy(volume.volumeName, volumeName, volumeNameSize) ||
        !copy(volume.fileSystem, fileSystemName, fileSystemNameSize)) {
        return Fail(ERROR_BAD_LENGTH);
    }
    if (serial) {
        *serial = drive == 'C' ? 0x56454D42 : 0x484F5354;
    }
    if (maxComponentLength) {
        *maxComponentLength = 255;
    }
    if (fileSystemFlags) {
        *fileSystemFlags = 0x3;  // case-preserved, case-sensitive search
    }
    return TRUE;
}

UINT GetDriveTypeA(LPCSTR root) {
    char drive = DriveOf(root ? root : "C:\\");
    // A script wins even for C and Z. If its type is DRIVE_NO_ROOT_DIR, the letter also disappears
    // from GetLogicalDrives.
    if (const auto* script = win32::testing::Volumes::Find(drive)) {
        return script->driveType;
    }
    return drive == 'C' || drive == 'Z' ? DRIVE_FIXED : DRIVE_NO_ROOT_DIR;
}

DWORD GetLogicalDrives() {
    DWORD drives = 0;
    for (char drive = 'A'; drive <= 'Z'; ++drive) {
        const char root[] = {drive, ':', '\\', '\0'};
        if (GetDriveTypeA(root) != DRIVE_NO_ROOT_DIR) {
            // Bit 0 is A. Without scripts only C and Z are set, bits 2 and 25, giving 0x2000004.
            drives |= 1u << (drive - 'A');
        }
    }
    return drives;
}

DWORD GetTempPathA(DWORD size, LPSTR buffer) {
    std::filesystem::path temp = DriveCRoot() / "WINDOWS" / "Temp";
    std::error_code ec;
    std::filesystem::create_directories(temp, ec);
    std::string text = "C:\\WINDOWS\\Temp\\";
    // A missing or short buffer returns the size needed with the terminator, 17, and nothing is
    // written; success returns the length without it, 16.
    if (!buffer || size < text.size() + 1) {
        return static_cast<DWORD>(text.size() + 1);
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<DWORD>(text.size());
}

}  // extern "C"

namespace win32::testing {

namespace {
std::mutex gVolumesMutex;
std::map<char, VolumeScript>& Scripts() {
    static std::map<char, VolumeScript> scripts;
    return scripts;
}
}  // namespace

void Volumes::Script(char drive, const VolumeScript& script) {
    std::lock_guard lock(gVolumesMutex);
    // Keys are stored in upper case. Find does not fold its argument, so callers pass letters that
    // came through DriveOf.
    Scripts()[static_cast<char>(std::toupper(static_cast<unsigned char>(drive)))] = script;
}

void Volumes::Clear() {
    std::lock_guard lock(gVolumesMutex);
    Scripts().clear();
}

// Returns null for an unscripted drive. The pointer leads into the map, whose nodes stay put when
// other drives are added, but Clear ends its life, so no call may still be using it then.
const VolumeScript* Volumes::Find(char drive) {
    std::lock_guard lock(gVolumesMutex);
    auto found = Scripts().find(drive);
    return found == Scripts().end() ? nullptr : &found->second;
}

}  // namespace win32::testing
