/*
 * Serves NT file calls with C stdio streams on the host. A create call turns the NT path into a
 * host path below the system root, opens a stream and enters it in a table under a new handle
 * value; read, write and query look the handle up, keep a shared reference and work under that
 * file's own lock. The table lock is released before the file lock is taken, so a slow transfer
 * does not hold up calls on other files. Handle values come from the counter shared with the other
 * handle table, so ZwClose can pass on a handle it does not find here.
 */
#include "platform/kernel/file_io.h"

#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <map>
#include <memory>
#include <mutex>

#include "platform/kernel/handle_table.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/lock_rank.h"

namespace kernel {
namespace {

// Guards gFiles as well as gRoot and gRootSet.
RankedMutex gMutex(lock_rank::kFileTable, "file table");
std::filesystem::path gRoot;
bool gRootSet = false;

// An open file. Reads and writes hold its lock (a seek and its transfer go together); a close takes the
// handle out of the table at once and the file is closed when the last access under way lets go of it.
struct FileObject {
    // Takes ownership of `f`, which must not be null because the destructor hands it to fclose.
    FileObject(std::FILE* f, bool a) : file(f), append(a) {}
    ~FileObject() { std::fclose(file); }
    FileObject(const FileObject&) = delete;
    FileObject& operator=(const FileObject&) = delete;

    RankedMutex lock{lock_rank::kFile, "file"};
    std::FILE* file;
    // Set when append access was asked without GENERIC_WRITE; ZwWriteFile then ignores the
    // caller's offset.
    bool append;
};
std::map<HANDLE, std::shared_ptr<FileObject>> gFiles;

std::string Narrow(const std::wstring& w) {
    std::string s;
    for (wchar_t c : w) {
        // Keeps one char for each wchar_t, with '?' for what lies outside ASCII.
        s.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    return s;
}

bool EqualNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The casts matter: tolower is undefined for a negative char value other than EOF.
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Finds an existing entry of `dir` that matches `name` ignoring case; the name itself when none does.
std::filesystem::path MatchComponent(const std::filesystem::path& dir, const std::string& name) {
    // With an error code, a missing `dir` makes exists answer false and the iterator start at its
    // end instead of throwing.
    std::error_code ec;
    // The exact spelling wins. On a case-sensitive host "Log" and "log" can both exist, and the
    // scan below would take whichever the directory lists first.
    if (std::filesystem::exists(dir / name, ec)) {
        return dir / name;
    }
    for (auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        if (EqualNoCase(entry.path().filename().string(), name)) {
            return entry.path();
        }
    }
    // The unmatched name is still returned so that a create call can make the file.
    return dir / name;
}

NTSTATUS Passive() {
    return KeGetCurrentIrql() == PASSIVE_LEVEL ? STATUS_SUCCESS : STATUS_INVALID_DEVICE_STATE;
}

}  // namespace

void SetSystemRoot(const std::filesystem::path& root) {
    std::lock_guard lock(gMutex);
    gRoot = root;
    gRootSet = true;
}

std::filesystem::path SystemRoot() {
    std::lock_guard lock(gMutex);
    // The default is settled on the first call and kept; later changes to the environment or the
    // working directory have no effect.
    if (!gRootSet) {
        const char* env = std::getenv("VEMBA_SYSTEM_ROOT");
        gRoot = env ? std::filesystem::path(env) : std::filesystem::current_path() / "sysroot";
        gRootSet = true;
    }
    return gRoot;
}

namespace {

// A path component as the platform reads it: trailing dots and spaces do not count ("name. " is "name").
// Empty when nothing is left (".." and its spellings); "." stays.
std::string NormaliseComponent(const std::string& part) {
    // Stripping would leave "." empty, which ResolveNtPath takes as a reason to refuse the path.
    if (part == ".") {
        return part;
    }
    // For "name. " the last character kept is at index 3, so substr(0, 4) gives "name"; for ".."
    // none is found and the result is empty.
    std::size_t end = part.find_last_not_of(". ");
    return end == std::string::npos ? std::string() : part.substr(0, end + 1);
}

// True when `path`, with every symlink of its existing part followed, stays inside `root`.
bool StaysInside(const std::filesystem::path& path, const std::filesystem::path& root) {
    std::error_code ec;
    // Also works for a file not created yet: the existing part is resolved and the rest is only
    // normalised as text.
    const std::filesystem::path real = std::filesystem::weakly_canonical(path, ec);
    if (ec) {
        return false;
    }
    // The root may itself be reached through a symlink, so both sides are resolved before they are
    // compared.
    const std::filesystem::path realRoot = std::filesystem::weakly_canonical(root, ec);
    if (ec) {
        return false;
    }
    // With root /r, /r/c/x gives "c/x" and passes, while /other/x gives "../other/x" and fails on
    // its first component.
    const std::filesystem::path inside = real.lexically_relative(realRoot);
    return !inside.empty() && *inside.begin() != "..";
}

}  // namespace

std::filesystem::path ResolveNtPath(const std::wstring& ntPath) {
    std::string p = Narrow(ntPath);
    if (p.rfind("\\??\\", 0) == 0) {
        p = p.substr(4);
    }
    // The shortest path accepted is a drive with its separator: "c:\" resolves to root/c, while
    // "c:" is refused.
    if (p.size() < 3 || !std::isalpha(static_cast<unsigned char>(p[0])) || p[1] != ':' ||
        (p[2] != '\\' && p[2] != '/')) {
        return {};
    }
    const std::filesystem::path root = SystemRoot();
    // The drive folder is always lower case and is not looked up ignoring case, so "C:" and "c:"
    // both mean root/c.
    std::filesystem::path out = root / std::string(1, static_cast<char>(std::tolower(p[0])));
    // Both separators split; a name that would leave its folder, or that names a stream, is refused.
    std::size_t pos = 3;
    // For "c:\dir\file" the first round takes "dir" from 3 up to the separator at 6, the second
    // takes "file" from 7 and ends the loop.
    while (pos <= p.size()) {
        const std::size_t next = p.find_first_of("\\/", pos);
        const std::string raw = p.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
        // Doubled and trailing separators yield empty pieces, which are skipped and not refused.
        if (!raw.empty()) {
            const std::string part = NormaliseComponent(raw);
            if (part.empty() || part.find(':') != std::string::npos) {
                return {};
            }
            if (part != ".") {
                // Each name is matched in the folder found so far, so the case of earlier folders
                // is already settled.
                out = MatchComponent(out, part);
            }
        }
        if (next == std::string::npos) {
            break;
        }
        pos = next + 1;
    }
    if (!StaysInside(out, root)) {
        return {};  // a link that leads out of the root
    }
    return out;
}

int OpenFileHandles() {
    std::lock_guard lock(gMutex);
    // Counts table entries: a file closed during a transfer is no longer counted, though its
    // stream is still open.
    return static_cast<int>(gFiles.size());
}

}  // namespace kernel

using kernel::gFiles;
using kernel::gMutex;

NTSTATUS ZwCreateFile(PHANDLE fileHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes,
                      PIO_STATUS_BLOCK ioStatusBlock, PLARGE_INTEGER, ULONG, ULONG, ULONG createDisposition,
                      ULONG, PVOID, ULONG) {
    // The handle and the status block are written only on success; each failure returns before
    // touching them.
    if (NTSTATUS s = kernel::Passive(); !NT_SUCCESS(s)) {
        return s;
    }
    if (!fileHandle || !objectAttributes || !objectAttributes->ObjectName ||
        !objectAttributes->ObjectName->Buffer) {
        return STATUS_INVALID_PARAMETER;
    }
    const UNICODE_STRING& name = *objectAttributes->ObjectName;
    // Length counts bytes, not characters, and the buffer needs no terminator.
    std::wstring path(name.Buffer, name.Length / sizeof(wchar_t));
    std::filesystem::path host = kernel::ResolveNtPath(path);
    if (host.empty()) {
        return STATUS_OBJECT_NAME_INVALID;
    }
    std::error_code ec;
    // A directory does not count as existing here, so FILE_OPEN on a folder answers
    // STATUS_OBJECT_NAME_NOT_FOUND.
    const bool exists = std::filesystem::is_regular_file(host, ec);
    const bool write = desiredAccess & (GENERIC_WRITE | FILE_APPEND_DATA);
    // GENERIC_WRITE takes precedence: with both rights the file is opened for writes at any
    // offset.
    const bool append = (desiredAccess & FILE_APPEND_DATA) && !(desiredAccess & GENERIC_WRITE);
    const char* mode = nullptr;
    // The stdio modes carry the disposition: "rb" and "r+b" need the file and keep its contents,
    // "ab" keeps them or creates the file, "w+b" creates it or empties it.
    switch (createDisposition) {
        case FILE_OPEN:
            if (!exists) {
                return STATUS_OBJECT_NAME_NOT_FOUND;
            }
            mode = append ? "ab" : (write ? "r+b" : "rb");
            break;
        case FILE_OPEN_IF:
            // A new file gets "w+b" even for read access, since "rb" cannot create one.
            mode = exists ? (append ? "ab" : (write ? "r+b" : "rb")) : (append ? "ab" : "w+b");
            break;
        case FILE_CREATE:
            // Must be refused before fopen, because "w+b" would empty the existing file.
            if (exists) {
                return STATUS_ACCESS_DENIED;
            }
            mode = "w+b";
            break;
        case FILE_OVERWRITE:
            if (!exists) {
                return STATUS_OBJECT_NAME_NOT_FOUND;
            }
            mode = "w+b";
            break;
        case FILE_SUPERSEDE:
        case FILE_OVERWRITE_IF:
            mode = "w+b";
            break;
        default:
            return STATUS_INVALID_PARAMETER;
    }
    // fopen does not create folders. An error here is not reported by itself; it shows when fopen
    // fails.
    if (!exists && createDisposition != FILE_OPEN) {
        std::filesystem::create_directories(host.parent_path(), ec);
    }
    std::FILE* f = std::fopen(host.c_str(), mode);
    if (!f) {
        return exists ? STATUS_ACCESS_DENIED : STATUS_OBJECT_PATH_NOT_FOUND;
    }
    // From here the object owns the stream, so an exception while it is entered in the table still
    // closes it.
    auto object = std::make_shared<kernel::FileObject>(f, append);
    std::lock_guard lock(gMutex);
    HANDLE handle = kernel::NewHandleValue();
    gFiles.emplace(handle, std::move(object));
    *fileHandle = handle;
    if (ioStatusBlock) {
        ioStatusBlock->Status = STATUS_SUCCESS;
        ioStatusBlock->Information = 0;
    }
    return STATUS_SUCCESS;
}

namespace {
// The file stays open while the caller holds it, even if the handle is closed meanwhile.
std::shared_ptr<kernel::FileObject> Find(HANDLE h) {
    std::lock_guard lock(gMutex);
    auto it = gFiles.find(h);
    return it == gFiles.end() ? nullptr : it->second;
}
}  // namespace

NTSTATUS ZwReadFile(HANDLE fileHandle, PKEVENT, PVOID, PVOID, PIO_STATUS_BLOCK ioStatusBlock, PVOID buffer,
                    ULONG length, PLARGE_INTEGER byteOffset, PULONG) {
    if (NTSTATUS s = kernel::Passive(); !NT_SUCCESS(s)) {
        return s;
    }
    const std::shared_ptr<kernel::FileObject> f = Find(fileHandle);
    if (!f) {
        return STATUS_INVALID_HANDLE;
    }
    // Declared after `f`, so the lock is released before the reference that keeps the mutex alive
    // is dropped.
    std::lock_guard hold(f->lock);
    // With an offset the stream moves there first, and the position afterwards is past the bytes
    // read, where a later call without an offset continues.
    if (byteOffset && std::fseek(f->file, static_cast<long>(byteOffset->QuadPart), SEEK_SET) != 0) {
        return STATUS_INVALID_PARAMETER;
    }
    std::size_t n = std::fread(buffer, 1, length, f->file);
    if (ioStatusBlock) {
        ioStatusBlock->Information = n;
        // A short read succeeds: asking for 100 bytes with 30 left reports 30, and the next read
        // reports end of file. A zero-length request is never end of file.
        ioStatusBlock->Status = (n == 0 && length > 0) ? STATUS_END_OF_FILE : STATUS_SUCCESS;
    }
    return (n == 0 && length > 0) ? STATUS_END_OF_FILE : STATUS_SUCCESS;
}

NTSTATUS ZwWriteFile(HANDLE fileHandle, PKEVENT, PVOID, PVOID, PIO_STATUS_BLOCK ioStatusBlock,
                     const void* buffer, ULONG length, PLARGE_INTEGER byteOffset, PULONG) {
    if (NTSTATUS s = kernel::Passive(); !NT_SUCCESS(s)) {
        return s;
    }
    const std::shared_ptr<kernel::FileObject> f = Find(fileHandle);
    if (!f) {
        return STATUS_INVALID_HANDLE;
    }
    std::lock_guard hold(f->lock);
    if (byteOffset && !f->append &&
        std::fseek(f->file, static_cast<long>(byteOffset->QuadPart), SEEK_SET) != 0) {
        return STATUS_INVALID_PARAMETER;
    }
    std::size_t n = std::fwrite(buffer, 1, length, f->file);
    // Moves the bytes out of the stream's buffer, so another handle on the same file can read
    // them.
    std::fflush(f->file);
    if (ioStatusBlock) {
        ioStatusBlock->Information = n;
        ioStatusBlock->Status = n == length ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
    }
    return n == length ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS ZwQueryInformationFile(HANDLE fileHandle, PIO_STATUS_BLOCK ioStatusBlock, PVOID fileInformation,
                                ULONG length, FILE_INFORMATION_CLASS fileInformationClass) {
    if (NTSTATUS s = kernel::Passive(); !NT_SUCCESS(s)) {
        return s;
    }
    const std::shared_ptr<kernel::FileObject> f = Find(fileHandle);
    if (!f) {
        return STATUS_INVALID_HANDLE;
    }
    std::lock_guard hold(f->lock);
    if (fileInformationClass != FileStandardInformation || length < sizeof(FILE_STANDARD_INFORMATION)) {
        return STATUS_INVALID_PARAMETER;
    }
    // The size is found by seeking to the end. The old position is put back so that reads and
    // writes without an offset carry on where they were; the file lock hides the detour from them.
    long pos = std::ftell(f->file);
    std::fseek(f->file, 0, SEEK_END);
    long end = std::ftell(f->file);
    std::fseek(f->file, pos, SEEK_SET);
    auto* info = static_cast<FILE_STANDARD_INFORMATION*>(fileInformation);
    *info = {};
    info->EndOfFile.QuadPart = end;
    // The allocation size is reported as the exact length, not rounded up to a disk unit.
    info->AllocationSize.QuadPart = end;
    info->NumberOfLinks = 1;
    if (ioStatusBlock) {
        ioStatusBlock->Status = STATUS_SUCCESS;
        ioStatusBlock->Information = sizeof(FILE_STANDARD_INFORMATION);
    }
    return STATUS_SUCCESS;
}

NTSTATUS ZwClose(HANDLE handle) {
    // Lives outside the locked block, so an fclose caused by dropping the last reference runs
    // without the table lock.
    std::shared_ptr<kernel::FileObject> f;
    {
        std::lock_guard lock(gMutex);
        auto it = gFiles.find(handle);
        if (it != gFiles.end()) {
            f = std::move(it->second);
            // A second close of the same handle finds nothing here and ends in
            // STATUS_INVALID_HANDLE from the other table.
            gFiles.erase(it);
        }
    }
    if (!f) {
        return kernel::CloseObjectHandle(handle);  // a key: the other table, outside this one's lock
    }
    return STATUS_SUCCESS;  // closed here unless an access still holds it
}
