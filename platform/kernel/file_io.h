#pragma once
// Kernel file access. NT paths "\??\c:\dir\file" resolve under a configurable root that stands for the
// system's drives (root/c/dir/file, names matched case-insensitively). Access above PASSIVE_LEVEL fails.

#include <filesystem>
#include <string>

#include "platform/base/status.h"
#include "platform/kernel/device.h"
#include "platform/kernel/rtl_string.h"

using HANDLE = PVOID;
using PHANDLE = HANDLE*;
using ACCESS_MASK = ULONG;

inline constexpr ULONG OBJ_CASE_INSENSITIVE = 0x40;
inline constexpr ULONG OBJ_KERNEL_HANDLE = 0x200;

struct OBJECT_ATTRIBUTES {
    ULONG Length = sizeof(OBJECT_ATTRIBUTES);
    HANDLE RootDirectory = nullptr;
    PUNICODE_STRING ObjectName = nullptr;
    ULONG Attributes = 0;
};
using POBJECT_ATTRIBUTES = OBJECT_ATTRIBUTES*;

inline void InitializeObjectAttributes(POBJECT_ATTRIBUTES p, PUNICODE_STRING name, ULONG attributes,
                                       HANDLE root, PVOID) {
    p->Length = sizeof(OBJECT_ATTRIBUTES);
    p->RootDirectory = root;
    p->ObjectName = name;
    p->Attributes = attributes;
}

inline constexpr ACCESS_MASK GENERIC_READ = 0x80000000;
inline constexpr ACCESS_MASK GENERIC_WRITE = 0x40000000;
inline constexpr ACCESS_MASK FILE_APPEND_DATA = 0x0004;
inline constexpr ACCESS_MASK SYNCHRONIZE = 0x00100000;

// Create dispositions.
inline constexpr ULONG FILE_SUPERSEDE = 0;
inline constexpr ULONG FILE_OPEN = 1;
inline constexpr ULONG FILE_CREATE = 2;
inline constexpr ULONG FILE_OPEN_IF = 3;
inline constexpr ULONG FILE_OVERWRITE = 4;
inline constexpr ULONG FILE_OVERWRITE_IF = 5;

// Create options (accepted; the stand-in's files are always synchronous).
inline constexpr ULONG FILE_NON_DIRECTORY_FILE = 0x40;
inline constexpr ULONG FILE_SYNCHRONOUS_IO_NONALERT = 0x20;
inline constexpr ULONG FILE_SEQUENTIAL_ONLY = 0x04;

enum FILE_INFORMATION_CLASS { FileStandardInformation = 5 };

struct FILE_STANDARD_INFORMATION {
    LARGE_INTEGER AllocationSize;
    LARGE_INTEGER EndOfFile;
    ULONG NumberOfLinks;
    BOOLEAN DeletePending;
    BOOLEAN Directory;
};

NTSTATUS ZwCreateFile(PHANDLE fileHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes,
                      PIO_STATUS_BLOCK ioStatusBlock, PLARGE_INTEGER allocationSize, ULONG fileAttributes,
                      ULONG shareAccess, ULONG createDisposition, ULONG createOptions, PVOID eaBuffer,
                      ULONG eaLength);
// Reads at the current position when byteOffset is null. End of file: STATUS_END_OF_FILE with 0 bytes.
NTSTATUS ZwReadFile(HANDLE fileHandle, PKEVENT event, PVOID apcRoutine, PVOID apcContext,
                    PIO_STATUS_BLOCK ioStatusBlock, PVOID buffer, ULONG length, PLARGE_INTEGER byteOffset,
                    PULONG key);
NTSTATUS ZwWriteFile(HANDLE fileHandle, PKEVENT event, PVOID apcRoutine, PVOID apcContext,
                     PIO_STATUS_BLOCK ioStatusBlock, const void* buffer, ULONG length,
                     PLARGE_INTEGER byteOffset, PULONG key);
NTSTATUS ZwQueryInformationFile(HANDLE fileHandle, PIO_STATUS_BLOCK ioStatusBlock, PVOID fileInformation,
                                ULONG length, FILE_INFORMATION_CLASS fileInformationClass);
NTSTATUS ZwClose(HANDLE handle);

namespace kernel {

// The folder that stands for the system's drives; defaults to $VEMBA_SYSTEM_ROOT or ./sysroot.
void SetSystemRoot(const std::filesystem::path& root);
std::filesystem::path SystemRoot();
// Host path for an NT path such as "\??\c:\vemba\vemba2drv.cfg" or "c:\vemba\x"; empty when malformed.
std::filesystem::path ResolveNtPath(const std::wstring& ntPath);
int OpenFileHandles();

}  // namespace kernel
