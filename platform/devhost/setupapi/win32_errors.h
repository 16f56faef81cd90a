#pragma once
// How a status of the hosted driver reaches a Win32 caller (DeviceIoControl here, the kernel-streaming proxy
// likewise): one table, pinned by a data test.

#include <array>

#include "platform/base/status.h"
#include "platform/win32/windows.h"

// Win32 errors the door's calls answer beyond those the Win32 layer has needed so far.
inline constexpr DWORD ERROR_BAD_COMMAND = 22;
inline constexpr DWORD ERROR_GEN_FAILURE = 31;
inline constexpr DWORD ERROR_DEV_NOT_EXIST = 55;
inline constexpr DWORD ERROR_NOT_FOUND = 1168;
inline constexpr DWORD ERROR_NO_MATCH = 1169;
inline constexpr DWORD ERROR_SET_NOT_FOUND = 1170;
inline constexpr DWORD ERROR_NO_SYSTEM_RESOURCES = 1450;
inline constexpr DWORD ERROR_INVALID_USER_BUFFER = 1784;

namespace devhost {

// Kernel-streaming results that reach user mode through device controls (the kernel side has them in the
// framework's header).
inline constexpr NTSTATUS STATUS_INVALID_BUFFER_SIZE = NtStatus(0xC0000206);
inline constexpr NTSTATUS STATUS_NOT_FOUND = NtStatus(0xC0000225);
inline constexpr NTSTATUS STATUS_PROPSET_NOT_FOUND = NtStatus(0xC0000230);
inline constexpr NTSTATUS STATUS_NO_MATCH = NtStatus(0xC0000272);

struct StatusError {
    NTSTATUS status;
    DWORD error;
};

inline constexpr std::array kStatusErrors{
    StatusError{STATUS_SUCCESS, ERROR_SUCCESS},
    StatusError{STATUS_BUFFER_OVERFLOW, ERROR_MORE_DATA},
    StatusError{STATUS_BUFFER_TOO_SMALL, ERROR_INSUFFICIENT_BUFFER},
    StatusError{STATUS_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
    StatusError{STATUS_INVALID_BUFFER_SIZE, ERROR_INVALID_USER_BUFFER},
    StatusError{STATUS_NOT_FOUND, ERROR_NOT_FOUND},
    StatusError{STATUS_PROPSET_NOT_FOUND, ERROR_SET_NOT_FOUND},
    StatusError{STATUS_NO_MATCH, ERROR_NO_MATCH},
    StatusError{STATUS_INVALID_DEVICE_STATE, ERROR_BAD_COMMAND},
    StatusError{STATUS_INSUFFICIENT_RESOURCES, ERROR_NO_SYSTEM_RESOURCES},
    StatusError{STATUS_INVALID_HANDLE, ERROR_INVALID_HANDLE},
    StatusError{STATUS_DEVICE_REMOVED, ERROR_DEV_NOT_EXIST},
    StatusError{STATUS_INVALID_DEVICE_REQUEST, ERROR_INVALID_FUNCTION},
};

// The table's error; ERROR_GEN_FAILURE for any other status.
constexpr DWORD Win32ErrorOf(NTSTATUS status) {
    for (const StatusError& row : kStatusErrors) {
        if (row.status == status) {
            return row.error;
        }
    }
    return ERROR_GEN_FAILURE;
}

// The error of a failed open: a path the host does not know is a file not found.
constexpr DWORD OpenErrorOf(NTSTATUS status) {
    if (status == STATUS_OBJECT_NAME_NOT_FOUND || status == STATUS_OBJECT_PATH_NOT_FOUND ||
        status == STATUS_NO_SUCH_DEVICE || status == STATUS_OBJECT_NAME_INVALID) {
        return ERROR_FILE_NOT_FOUND;
    }
    return Win32ErrorOf(status);
}

}  // namespace devhost
