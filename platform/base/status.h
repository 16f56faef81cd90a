/*
 * Defines both result-code families as signed 32-bit integers, so that success or failure is read
 * from the sign alone. Codes with the top bit set go through a cast helper, because their unsigned
 * literals do not fit the signed type. The two families share a representation but not their
 * values, and the compiler will not notice when one is passed for the other.
 */
#pragma once
// Result codes: NTSTATUS in the driver, HRESULT in user mode.

#include <cstdint>

using NTSTATUS = std::int32_t;
using HRESULT = std::int32_t;

constexpr NTSTATUS NtStatus(std::uint32_t v) {
    return static_cast<NTSTATUS>(v);
}

inline constexpr NTSTATUS STATUS_SUCCESS = 0;
// Timeout and pending are positive, so NT_SUCCESS accepts them; a caller that must tell them from
// completion has to compare explicitly.
inline constexpr NTSTATUS STATUS_TIMEOUT = 0x102;
inline constexpr NTSTATUS STATUS_PENDING = 0x103;
inline constexpr NTSTATUS STATUS_OBJECT_NAME_EXISTS = 0x40000000;
inline constexpr NTSTATUS STATUS_UNSUCCESSFUL = NtStatus(0xC0000001);
inline constexpr NTSTATUS STATUS_NOT_IMPLEMENTED = NtStatus(0xC0000002);
inline constexpr NTSTATUS STATUS_INVALID_HANDLE = NtStatus(0xC0000008);
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER = NtStatus(0xC000000D);
inline constexpr NTSTATUS STATUS_NO_SUCH_DEVICE = NtStatus(0xC000000E);
inline constexpr NTSTATUS STATUS_INVALID_DEVICE_REQUEST = NtStatus(0xC0000010);
inline constexpr NTSTATUS STATUS_END_OF_FILE = NtStatus(0xC0000011);
inline constexpr NTSTATUS STATUS_MORE_PROCESSING_REQUIRED = NtStatus(0xC0000016);
inline constexpr NTSTATUS STATUS_NO_MEMORY = NtStatus(0xC0000017);
inline constexpr NTSTATUS STATUS_ACCESS_DENIED = NtStatus(0xC0000022);
inline constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = NtStatus(0xC0000023);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_INVALID = NtStatus(0xC0000033);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = NtStatus(0xC0000034);
inline constexpr NTSTATUS STATUS_OBJECT_PATH_NOT_FOUND = NtStatus(0xC000003A);
inline constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = NtStatus(0xC000009A);
inline constexpr NTSTATUS STATUS_DEVICE_NOT_READY = NtStatus(0xC00000A3);
inline constexpr NTSTATUS STATUS_IO_TIMEOUT = NtStatus(0xC00000B5);
inline constexpr NTSTATUS STATUS_NOT_SUPPORTED = NtStatus(0xC00000BB);
inline constexpr NTSTATUS STATUS_DEVICE_CONFIGURATION_ERROR = NtStatus(0xC0000182);
inline constexpr NTSTATUS STATUS_INVALID_DEVICE_STATE = NtStatus(0xC0000184);
inline constexpr NTSTATUS STATUS_IO_DEVICE_ERROR = NtStatus(0xC0000185);
inline constexpr NTSTATUS STATUS_DEVICE_REMOVED = NtStatus(0xC00002B6);
inline constexpr NTSTATUS STATUS_CANCELLED = NtStatus(0xC0000120);
// These two start with 0x8 rather than 0xC, yet the top bit still makes them negative, so
// NT_SUCCESS rejects them as well.
inline constexpr NTSTATUS STATUS_BUFFER_OVERFLOW = NtStatus(0x80000005);
inline constexpr NTSTATUS STATUS_DEVICE_BUSY = NtStatus(0x80000011);

constexpr bool NT_SUCCESS(NTSTATUS s) {
    return s >= 0;
}

constexpr HRESULT Hresult(std::uint32_t v) {
    return static_cast<HRESULT>(v);
}

inline constexpr HRESULT S_OK = 0;
// Counts as success under SUCCEEDED; comparing with S_OK alone would treat it as a failure.
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = Hresult(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = Hresult(0x80004002);
inline constexpr HRESULT E_POINTER = Hresult(0x80004003);
inline constexpr HRESULT E_ABORT = Hresult(0x80004004);
inline constexpr HRESULT E_FAIL = Hresult(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = Hresult(0x8000FFFF);
inline constexpr HRESULT E_ACCESSDENIED = Hresult(0x80070005);
inline constexpr HRESULT E_HANDLE = Hresult(0x80070006);
inline constexpr HRESULT E_OUTOFMEMORY = Hresult(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = Hresult(0x80070057);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = Hresult(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = Hresult(0x80040111);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = Hresult(0x80040154);

constexpr bool SUCCEEDED(HRESULT hr) {
    return hr >= 0;
}
constexpr bool FAILED(HRESULT hr) {
    return hr < 0;
}

// Win32 error code folded into the HRESULT family (FACILITY_WIN32).
constexpr HRESULT HRESULT_FROM_WIN32(std::uint32_t error) {
    // Zero must stay S_OK, since adding the failure bit would turn success into an error.
    // Otherwise the low 16 bits are kept: error 5 becomes 0x80070005, which equals E_ACCESSDENIED,
    // and 87 (0x57) becomes E_INVALIDARG. Higher bits of the error are dropped.
    return error == 0 ? S_OK : Hresult((error & 0xFFFF) | (7u << 16) | 0x80000000u);
}
