#pragma once
// The chip layer's file access: thin wrappers over the kernel's Zw* file calls. Paths are DOS paths such as
// "c:\vemba\vemba2drv.cfg"; the wrappers put them under the NT "\??\" root. All of it works at PASSIVE_LEVEL
// only; above it every open fails.

#include <cstddef>

#include "platform/base/status.h"
#include "platform/base/types.h"
#include "platform/kernel/file_io.h"

namespace chip {

// Open modes of OsFileOpen.
enum OsFileMode : ULONG {
    kOsFileRead = 0,             // read, the file must exist
    kOsFileWrite = 1,            // write, overwrite or create
    kOsFileReadWrite = 2,        // read and write, the file must exist
    kOsFileReadWriteCreate = 3,  // read and write, overwrite or create
    kOsFileAppend = 4,           // append, the file must exist
};

// Longest path OsFileOpen takes (the settings' path fields hold 89 characters and a terminator).
inline constexpr std::size_t kOsFilePathMax = 90;
// Longest path OsFileReadAll and OsFileQuerySize take (registry-configured full paths).
inline constexpr std::size_t kOsFileFullPathMax = 259;
// Largest file OsFileReadAll reads.
inline constexpr ULONG kOsFileReadAllMax = 500000;

// Owns one kernel file handle; closes it when it goes.
class OsFile {
  public:
    OsFile() = default;
    explicit OsFile(HANDLE handle) : handle_(handle) {}
    ~OsFile() { Close(); }
    OsFile(OsFile&& other) noexcept : handle_(other.Release()) {}
    OsFile& operator=(OsFile&& other) noexcept;
    OsFile(const OsFile&) = delete;
    OsFile& operator=(const OsFile&) = delete;

    // Opens `path` (at most kOsFilePathMax characters) in one of the OsFileMode modes; not open on failure.
    static OsFile Open(const char* path, ULONG mode);

    bool IsOpen() const { return handle_ != nullptr; }
    HANDLE Get() const { return handle_; }
    // Bytes read at the current position; 0 at the end of the file or on an error.
    ULONG Read(void* buffer, ULONG length);
    // 1 when the handle was closed, -1 when there was none or the kernel refused.
    int Close();
    // Gives the handle up without closing it.
    HANDLE Release();

  private:
    HANDLE handle_ = nullptr;
};

// Handle of `path` opened in `mode`, or 0 (null). Paths longer than kOsFilePathMax are refused, not cut.
HANDLE OsFileOpen(const char* path, ULONG mode);
// Bytes read (0 on error or at the end of the file).
ULONG OsFileRead(HANDLE handle, void* buffer, ULONG length);
// 1 when closed, -1 otherwise.
int OsFileClose(HANDLE handle);

// Reads the whole file (1..kOsFileReadAllMax bytes) into `buffer` of `length` bytes. STATUS_INVALID_PARAMETER
// for no buffer or a length of 0 or above kOsFileReadAllMax; STATUS_UNSUCCESSFUL above PASSIVE_LEVEL;
// STATUS_END_OF_FILE for an empty file; STATUS_BUFFER_TOO_SMALL when the file is longer than `length`. The
// number of bytes read goes to `bytesRead` when given.
NTSTATUS OsFileReadAll(const char* path, void* buffer, ULONG length, ULONG* bytesRead = nullptr);
// End-of-file size of `path`; STATUS_UNSUCCESSFUL above PASSIVE_LEVEL.
NTSTATUS OsFileQuerySize(const char* path, ULONGLONG* size);

}  // namespace chip
