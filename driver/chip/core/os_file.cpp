/*
 * Opens, reads, sizes and closes files through the kernel's Zw* calls, with an owning handle class
 * underneath and plain handle functions on top for callers that keep the handle themselves. Every
 * open goes through one helper that checks the IRQL, mode and path length before it builds the NT
 * name. The whole-file calls wrap the new handle in the owning class at once, so each later return
 * closes it.
 */
#include "driver/chip/core/os_file.h"

#include <cstring>
#include <iterator>
#include <string>
#include <utility>

#include "platform/kernel/irql.h"

namespace chip {
namespace {

struct ModeAccess {
    ACCESS_MASK access;
    ULONG disposition;
};

// Indexed by OsFileMode.
constexpr ModeAccess kModes[] = {
    {GENERIC_READ, FILE_OPEN},
    {GENERIC_WRITE, FILE_OVERWRITE_IF},
    {GENERIC_READ | GENERIC_WRITE, FILE_OPEN},
    {GENERIC_READ | GENERIC_WRITE, FILE_OVERWRITE_IF},
    {FILE_APPEND_DATA, FILE_OPEN},
};
// Ties the table to the enum's last value, since a mode is used directly as an index.
static_assert(std::size(kModes) == kOsFileAppend + 1);

// A path that does not fit is refused: opening a shortened name could reach a different file.
NTSTATUS OpenNt(const char* path, std::size_t maxChars, ULONG mode, HANDLE* handle) {
    *handle = nullptr;
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) {
        return STATUS_UNSUCCESSFUL;
    }
    if (path == nullptr || mode >= std::size(kModes)) {
        return STATUS_INVALID_PARAMETER;
    }
    // Scanning one character past the limit tells a path that just fits from one that is too long,
    // without running further: with a limit of 90, a result of 91 is refused.
    const std::size_t n = strnlen(path, maxChars + 1);
    if (n == 0 || n > maxChars) {
        return STATUS_OBJECT_NAME_INVALID;
    }
    std::wstring nt = L"\\??\\";
    for (std::size_t i = 0; i < n; ++i) {
        // Going through unsigned char stops sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9.
        // Bytes are widened one by one, with no code-page conversion.
        nt.push_back(static_cast<wchar_t>(static_cast<unsigned char>(path[i])));
    }
    UNICODE_STRING name;
    // The name only points into the string's buffer, so the string has to stay alive and unchanged
    // until the create call returns.
    RtlInitUnicodeString(&name, nt.c_str());
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                               nullptr);
    IO_STATUS_BLOCK iosb;
    // Synchronous I/O needs SYNCHRONIZE access and makes the kernel keep a file position, which
    // Read relies on. The share mode of 0 makes another open of the file fail while this handle
    // exists.
    return ZwCreateFile(handle, kModes[mode].access | SYNCHRONIZE, &attributes, &iosb, nullptr, 0, 0,
                        kModes[mode].disposition,
                        FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_SEQUENTIAL_ONLY,
                        nullptr, 0);
}

NTSTATUS QueryEndOfFile(HANDLE handle, ULONGLONG* size) {
    FILE_STANDARD_INFORMATION info{};
    IO_STATUS_BLOCK iosb;
    NTSTATUS status = ZwQueryInformationFile(handle, &iosb, &info, sizeof info, FileStandardInformation);
    if (NT_SUCCESS(status)) {
        *size = static_cast<ULONGLONG>(info.EndOfFile.QuadPart);
    }
    return status;
}

}  // namespace

OsFile& OsFile::operator=(OsFile&& other) noexcept {
    if (this != &other) {
        // The old handle is closed before the new one is taken. Without the self check, a
        // self-move would close the handle and leave the object empty.
        Close();
        handle_ = other.Release();
    }
    return *this;
}

OsFile OsFile::Open(const char* path, ULONG mode) {
    HANDLE handle = nullptr;
    if (!NT_SUCCESS(OpenNt(path, kOsFilePathMax, mode, &handle))) {
        return OsFile();
    }
    return OsFile(handle);
}

ULONG OsFile::Read(void* buffer, ULONG length) {
    if (handle_ == nullptr || buffer == nullptr || length == 0) {
        return 0;
    }
    IO_STATUS_BLOCK iosb;
    // The null byte offset means the current position, so successive calls walk through the file.
    // Reading at the end yields an error status, which becomes 0 here.
    NTSTATUS status = ZwReadFile(handle_, nullptr, nullptr, nullptr, &iosb, buffer, length, nullptr, nullptr);
    if (!NT_SUCCESS(status) || iosb.Information > length) {
        return 0;
    }
    return static_cast<ULONG>(iosb.Information);
}

int OsFile::Close() {
    // The member is cleared before the kernel call, so the destructor that follows an explicit
    // close finds nothing left to close.
    HANDLE handle = Release();
    if (handle == nullptr) {
        return -1;
    }
    return NT_SUCCESS(ZwClose(handle)) ? 1 : -1;
}

HANDLE OsFile::Release() {
    return std::exchange(handle_, nullptr);
}

HANDLE OsFileOpen(const char* path, ULONG mode) {
    // Release empties the temporary, so its destructor leaves the returned handle open.
    return OsFile::Open(path, mode).Release();
}

ULONG OsFileRead(HANDLE handle, void* buffer, ULONG length) {
    OsFile file(handle);
    ULONG n = file.Read(buffer, length);
    file.Release();  // the caller still owns the handle
    return n;
}

int OsFileClose(HANDLE handle) {
    return OsFile(handle).Close();
}

NTSTATUS OsFileReadAll(const char* path, void* buffer, ULONG length, ULONG* bytesRead) {
    if (bytesRead != nullptr) {
        *bytesRead = 0;
    }
    // Without a buffer nothing can be read: say so instead of answering success.
    if (buffer == nullptr || length == 0 || length > kOsFileReadAllMax) {
        return STATUS_INVALID_PARAMETER;
    }
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) {
        return STATUS_UNSUCCESSFUL;
    }
    HANDLE handle = nullptr;
    if (NTSTATUS status = OpenNt(path, kOsFileFullPathMax, kOsFileRead, &handle); !NT_SUCCESS(status)) {
        return status;
    }
    OsFile file(handle);
    ULONGLONG size = 0;
    if (NTSTATUS status = QueryEndOfFile(file.Get(), &size); !NT_SUCCESS(status)) {
        return status;
    }
    if (size == 0) {
        return STATUS_END_OF_FILE;
    }
    if (size > length) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    auto* out = static_cast<UCHAR*>(buffer);
    ULONG done = 0;
    // A read may return fewer bytes than asked, so it repeats until the queried size is reached.
    // That size is at most `length`, hence the narrowing cast loses nothing.
    while (done < size) {
        ULONG n = file.Read(out + done, static_cast<ULONG>(size) - done);
        if (n == 0) {
            break;
        }
        done += n;
    }
    if (done != size) {
        return STATUS_UNSUCCESSFUL;  // the file changed under us or the read failed
    }
    if (bytesRead != nullptr) {
        *bytesRead = done;
    }
    return STATUS_SUCCESS;
}

// An empty file is a success with size 0 here, unlike in OsFileReadAll. On failure the size stays
// 0.
NTSTATUS OsFileQuerySize(const char* path, ULONGLONG* size) {
    if (size == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *size = 0;
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) {
        return STATUS_UNSUCCESSFUL;
    }
    HANDLE handle = nullptr;
    if (NTSTATUS status = OpenNt(path, kOsFileFullPathMax, kOsFileRead, &handle); !NT_SUCCESS(status)) {
        return status;
    }
    OsFile file(handle);
    return QueryEndOfFile(file.Get(), size);
}

}  // namespace chip
