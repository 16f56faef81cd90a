/*
 * Declares the types, constants and functions that Win32 programs compile against, without any
 * function bodies. The aliases come first because the structures and prototypes are built from
 * them; LONG, SIZE_T, ULONGLONG and LARGE_INTEGER are used here but come from the included base
 * types. The functions have C linkage, so a definition is matched by name alone. Registry calls
 * return their status directly, while most other calls signal failure in the result and leave the
 * reason in the last error. The macros at the end redirect the undecorated names to the "A" forms.
 */
#pragma once
// The Win32 surface the user-mode programs were written against: published names, types and values,
// implemented on Linux by this library. Texts of the "A" calls are UTF-8; "W" calls take wchar_t texts.
//
// Semantics the programs rely on:
// - Handles are 32-bit ids with a generation; a stale handle or one of the wrong kind gives
//   ERROR_INVALID_HANDLE. The last error is per thread.
// - Every wait (objects, Sleep, critical sections) is a wait on the clock of platform/base, so tests on the
//   virtual clock hand on between registered threads and never wait for real time.
// - Named objects of every kind share one namespace per user; "Global\" and "Local\" are dropped.
// - The registry is a SQLite store per root; every call is one transaction (see win32ext::RegAtomic).

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "platform/base/types.h"

#define WINAPI
#define CALLBACK
#define APIENTRY
#define WINAPIV

using BOOL = int;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = unsigned int;
using INT = int;
using SHORT = std::int16_t;
using CHAR = char;
using WCHAR = wchar_t;
using DWORD64 = std::uint64_t;
using DWORD_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using INT_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using LPVOID = void*;
using LPCVOID = const void*;
using LPBYTE = BYTE*;
using LPDWORD = DWORD*;
using PDWORD = DWORD*;
using LPLONG = LONG*;
using PLONG = LONG*;
using LPBOOL = BOOL*;
using PUINT = UINT*;
using LPSTR = char*;
using LPCSTR = const char*;
using LPWSTR = wchar_t*;
using LPCWSTR = const wchar_t*;
using PSTR = char*;
using PCSTR = const char*;
using PWSTR = wchar_t*;
using PCWSTR = const wchar_t*;
using HRESULT = std::int32_t;
using LRESULT = LONG_PTR;
using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
using ATOM = WORD;
using LCID = DWORD;
using LANGID = WORD;
using ACCESS_MASK = DWORD;
using REGSAM = ACCESS_MASK;
using LSTATUS = LONG;
using EXECUTION_STATE = DWORD;

using HANDLE = void*;
using PHANDLE = HANDLE*;
using LPHANDLE = HANDLE*;
// Never defined, only pointed to. Each such tag makes a distinct pointer type, so the compiler
// rejects an HKEY where an HWND is wanted. HANDLE is void*, so these types still convert to it
// silently.
struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
// HMODULE is an alias of this same pointer type, so module and instance handles can be exchanged
// without a cast.
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;
struct HWND__;
using HWND = HWND__*;
using FARPROC = INT_PTR (*)();

#ifndef MAX_PATH
// Sizes the name array in WIN32_FIND_DATAA. A different value defined before this header would
// change that structure's layout, so all units that share it must agree.
#define MAX_PATH 260
#endif

// A macro because a reinterpret_cast cannot initialise a constexpr. Going through the signed
// LONG_PTR sets every bit of a 64-bit pointer. By Win32 convention CreateFile and FindFirstFile
// fail with this value, while CreateEvent, CreateMutex and similar calls fail with null, so one
// test does not serve for both.
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)))
// Means no time limit, not a count. The longest finite wait is one less, 0xFFFFFFFE ms, or about
// 49.7 days.
inline constexpr DWORD INFINITE = 0xFFFFFFFF;

// Last-error codes.
inline constexpr DWORD ERROR_SUCCESS = 0;
// The same 0 as ERROR_SUCCESS. Code that must tell a valid result from a failure with the same
// value sets the last error to this before the call.
inline constexpr DWORD NO_ERROR = 0;
inline constexpr DWORD ERROR_INVALID_FUNCTION = 1;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_INVALID_DATA = 13;
inline constexpr DWORD ERROR_OUTOFMEMORY = 14;
inline constexpr DWORD ERROR_SHARING_VIOLATION = 32;
inline constexpr DWORD ERROR_HANDLE_EOF = 38;
inline constexpr DWORD ERROR_NOT_SUPPORTED = 50;
inline constexpr DWORD ERROR_FILE_EXISTS = 80;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_BROKEN_PIPE = 109;
inline constexpr DWORD ERROR_DISK_FULL = 112;
inline constexpr DWORD ERROR_CALL_NOT_IMPLEMENTED = 120;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_INVALID_NAME = 123;
inline constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
inline constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
inline constexpr DWORD ERROR_DIR_NOT_EMPTY = 145;
inline constexpr DWORD ERROR_ALREADY_EXISTS = 183;
inline constexpr DWORD ERROR_PIPE_BUSY = 231;
inline constexpr DWORD ERROR_NO_DATA = 232;
// By Win32 convention a registry read into a short buffer gives this code and stores the needed
// size. The text conversions use ERROR_INSUFFICIENT_BUFFER for the same situation, so a retry loop
// must test for the code of its own call.
inline constexpr DWORD ERROR_MORE_DATA = 234;
// The normal end of a registry enumeration, not a fault. STILL_ACTIVE has the same number but is
// an exit code, so the two must not be compared with each other.
inline constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
inline constexpr DWORD ERROR_NOT_OWNER = 288;
inline constexpr DWORD ERROR_TOO_MANY_POSTS = 298;
// An overlapped call that returns FALSE with this code has started, not failed. Its buffer and
// OVERLAPPED must stay valid until the operation completes.
inline constexpr DWORD ERROR_IO_PENDING = 997;
inline constexpr DWORD ERROR_BADKEY = 1010;
inline constexpr DWORD ERROR_CANTREAD = 1012;
inline constexpr DWORD ERROR_CANTWRITE = 1013;
inline constexpr DWORD ERROR_REGISTRY_IO_FAILED = 1016;
inline constexpr DWORD ERROR_KEY_DELETED = 1018;
inline constexpr DWORD ERROR_DLL_INIT_FAILED = 1114;
inline constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;
inline constexpr DWORD ERROR_CANCELLED = 1223;
// A last-error code. Wait functions report an elapsed time limit through their return value as
// WAIT_TIMEOUT, 258, so comparing a wait result with this constant never matches.
inline constexpr DWORD ERROR_TIMEOUT = 1460;

// Waits.
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_ABANDONED = 0x80;
// A wait on several objects adds the object's index to the base value. With at most 64 objects,
// indexes run from 0 to 63, so normal results cover 0 to 63 and abandoned ones 128 to 191. The
// ranges cannot meet each other or WAIT_TIMEOUT: 130 means that the mutex at index 2 was
// abandoned.
inline constexpr DWORD WAIT_ABANDONED_0 = 0x80;
inline constexpr DWORD WAIT_TIMEOUT = 258;
// The same bits as INFINITE, but this one is a result and the other an argument.
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;
// What an exit-code query gives for something still running. A thread that really exits with 259
// looks the same, so waiting on the handle is the reliable test for its end.
inline constexpr DWORD STILL_ACTIVE = 259;

// Access rights of synchronisation objects and mappings (accepted, not enforced).
inline constexpr DWORD SYNCHRONIZE = 0x00100000;
// Contains the SYNCHRONIZE bit, 0x00100000, and EVENT_MODIFY_STATE, 0x0002, so a request for all
// access also covers waiting and setting.
inline constexpr DWORD EVENT_ALL_ACCESS = 0x1F0003;
inline constexpr DWORD EVENT_MODIFY_STATE = 0x0002;
inline constexpr DWORD MUTEX_ALL_ACCESS = 0x1F0001;
inline constexpr DWORD SEMAPHORE_ALL_ACCESS = 0x1F0003;
inline constexpr DWORD TIMER_ALL_ACCESS = 0x1F0003;
inline constexpr DWORD TIMER_MODIFY_STATE = 0x0002;
inline constexpr DWORD FILE_MAP_WRITE = 0x0002;
inline constexpr DWORD FILE_MAP_READ = 0x0004;
inline constexpr DWORD FILE_MAP_ALL_ACCESS = 0xF001F;
// Page protections go to CreateFileMapping and FILE_MAP rights to MapViewOfFile, and their numbers
// clash: 0x02 is read-only here but write there, and 0x04 is read-write here but read there. Both
// are DWORDs, so the compiler does not catch a mix-up.
inline constexpr DWORD PAGE_READONLY = 0x02;
inline constexpr DWORD PAGE_READWRITE = 0x04;
// The new thread runs nothing until ResumeThread is called on its handle, which lets the creator
// finish its setup first.
inline constexpr DWORD CREATE_SUSPENDED = 0x00000004;
inline constexpr DWORD DUPLICATE_SAME_ACCESS = 0x00000002;
inline constexpr DWORD DUPLICATE_CLOSE_SOURCE = 0x00000001;

// With 8-byte pointers, 4 bytes of padding follow nLength and the structure takes 24 bytes, so its
// size has to come from sizeof and not from adding up the members.
struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

// Recursive lock in the caller's memory. The fields are the stand-in's own bookkeeping.
struct CRITICAL_SECTION {
    void* DebugInfo;
    LONG LockCount;
    // Entries by the owning thread nest: after entering twice it must leave twice before another
    // thread can get in.
    LONG RecursionCount;
    HANDLE OwningThread;
    HANDLE LockSemaphore;
    ULONG_PTR SpinCount;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

// Two views of one 64-bit value. LowPart comes first, which matches QuadPart on a little-endian
// machine: 5 GiB is 0x140000000, so HighPart is 1 and LowPart is 0x40000000. The halves are
// reachable only through the member u.
union ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    ULONGLONG QuadPart;
};

// One 64-bit count of 100 ns units cut into two DWORDs. The structure is only 4-byte aligned, so
// the value is joined by shifting or through ULARGE_INTEGER rather than by casting the pointer. A
// high half of 1 with a low half of 0 is 4294967296 units, about 429.5 seconds.
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
using LPFILETIME = FILETIME*;

// Files, pipes and devices.
inline constexpr DWORD GENERIC_READ = 0x80000000;
// The generic rights are single bits and combine: read and write together are 0xC0000000.
inline constexpr DWORD GENERIC_WRITE = 0x40000000;
inline constexpr DWORD GENERIC_ALL = 0x10000000;
inline constexpr DWORD FILE_SHARE_READ = 0x1;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;
inline constexpr DWORD FILE_SHARE_DELETE = 0x4;
// The dispositions are alternatives, not flags. Combining CREATE_NEW with CREATE_ALWAYS gives 3,
// which is OPEN_EXISTING.
inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;
inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
inline constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x2;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
// Every bit is set, so this failure value passes any attribute test. It must be ruled out before
// checking FILE_ATTRIBUTE_DIRECTORY, or a missing path looks like a folder.
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;
// The same bit as GENERIC_WRITE. The two belong to different DWORD parameters of CreateFile, so
// swapped arguments compile without complaint.
inline constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000;
inline constexpr DWORD FILE_FLAG_DELETE_ON_CLOSE = 0x04000000;
inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;
// Also a possible low half of a valid position beyond 4 GiB. A caller that passes distanceHigh has
// to look at the last error as well before it takes this for a failure.
inline constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFF;
// Has the same ambiguity: a file of 4294967295 bytes has exactly this low half. GetFileSizeEx
// avoids it by returning success apart from the size.
inline constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFF;
inline constexpr UINT DRIVE_UNKNOWN = 0;
inline constexpr UINT DRIVE_NO_ROOT_DIR = 1;
inline constexpr UINT DRIVE_REMOVABLE = 2;
inline constexpr UINT DRIVE_FIXED = 3;
inline constexpr UINT DRIVE_REMOTE = 4;
inline constexpr UINT DRIVE_CDROM = 5;
inline constexpr DWORD PIPE_ACCESS_INBOUND = 0x1;
inline constexpr DWORD PIPE_ACCESS_OUTBOUND = 0x2;
// The inbound and outbound bits together: 0x1 | 0x2.
inline constexpr DWORD PIPE_ACCESS_DUPLEX = 0x3;
// The zero-valued pipe modes exist to be written, not tested: a mask with 0 is always 0. Byte mode
// is recognised by the absence of the message bit.
inline constexpr DWORD PIPE_TYPE_BYTE = 0x0;
inline constexpr DWORD PIPE_TYPE_MESSAGE = 0x4;
inline constexpr DWORD PIPE_READMODE_BYTE = 0x0;
inline constexpr DWORD PIPE_READMODE_MESSAGE = 0x2;
inline constexpr DWORD PIPE_WAIT = 0x0;
inline constexpr DWORD PIPE_NOWAIT = 0x1;
// A marker for no limit, not a limit of 255 instances.
inline constexpr DWORD PIPE_UNLIMITED_INSTANCES = 255;
inline constexpr DWORD NMPWAIT_WAIT_FOREVER = 0xFFFFFFFF;
// Zero does not mean a poll here. It selects the default timeout that the pipe was created with.
inline constexpr DWORD NMPWAIT_USE_DEFAULT_WAIT = 0;
// After ConnectNamedPipe returns FALSE, this code means that a client arrived before the call. The
// connection is usable, so callers treat it as success.
inline constexpr DWORD ERROR_PIPE_CONNECTED = 535;
inline constexpr DWORD ERROR_PIPE_NOT_CONNECTED = 233;
inline constexpr DWORD ERROR_SEM_TIMEOUT = 121;
inline constexpr DWORD ERROR_BAD_PATHNAME = 161;
inline constexpr DWORD ERROR_NOT_READY = 21;
// Ends a FindNextFile loop normally; another code there is a real failure. Registry enumeration
// ends with ERROR_NO_MORE_ITEMS instead.
inline constexpr DWORD ERROR_NO_MORE_FILES = 18;
inline constexpr DWORD ERROR_BAD_LENGTH = 24;
inline constexpr DWORD ERROR_NEGATIVE_SEEK = 131;

// Belongs to one operation at a time and must outlive it, so a local variable is only suitable if
// the function waits for completion. Members that are not used should be zeroed before the call.
struct OVERLAPPED {
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    // The file position for the operation, split in halves: 6 GiB is 0x180000000, so Offset is
    // 0x80000000 and OffsetHigh is 1.
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
};
using LPOVERLAPPED = OVERLAPPED*;

struct WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    // The high half comes first, the reverse of ULARGE_INTEGER, so the two size members cannot be
    // copied across as one block. The size is (high << 32) | low.
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    // Holds the bare name without its folder. The caller has to put the searched folder in front
    // before opening or deleting the file.
    CHAR cFileName[MAX_PATH];
    CHAR cAlternateFileName[14];
};
using LPWIN32_FIND_DATAA = WIN32_FIND_DATAA*;
using PULARGE_INTEGER = ULARGE_INTEGER*;

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID);
using PTIMERAPCROUTINE = void (*)(LPVOID, DWORD, DWORD);

// Registry.
#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000000)))
// The predefined roots are fixed numbers that serve as keys without being opened. The cast through
// an unsigned type leaves the upper half of a 64-bit pointer zero, giving 0x0000000080000001 here.
// A sign-extended form of the same number would not compare equal.
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000001)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000002)))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000003)))

inline constexpr DWORD REG_NONE = 0;
// The data size of a text counts its terminator: "abc" is stored through the "A" call with size 4.
inline constexpr DWORD REG_SZ = 1;
// The text is stored with its %NAME% references in place, and expanding them is left to the
// reader.
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
// Another name for REG_DWORD, so a switch over value types cannot list both.
inline constexpr DWORD REG_DWORD_LITTLE_ENDIAN = 4;
inline constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
inline constexpr DWORD REG_LINK = 6;
// Several terminated texts followed by one more terminator. "a" and "bc" in the "A" form take 2 +
// 3 + 1 = 6 bytes.
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
inline constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
inline constexpr REGSAM KEY_READ = 0x20019;
// Shares the bit 0x20000 with KEY_READ, so a nonzero mask with KEY_WRITE does not prove write
// access. Test KEY_SET_VALUE or KEY_CREATE_SUB_KEY instead.
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_EXECUTE = 0x20019;
// Does not contain the two WOW64 view bits, 0x0100 and 0x0200. A caller that wants a particular
// view has to add one of them even to this mask.
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_OPTION_VOLATILE = 1;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Modules.
inline constexpr DWORD DLL_PROCESS_DETACH = 0;
// By Win32 convention, returning FALSE for this reason makes the load fail. The return value is
// ignored for the other reasons.
inline constexpr DWORD DLL_PROCESS_ATTACH = 1;
inline constexpr DWORD DLL_THREAD_ATTACH = 2;
inline constexpr DWORD DLL_THREAD_DETACH = 3;
inline constexpr DWORD LOAD_WITH_ALTERED_SEARCH_PATH = 0x00000008;
using DllMainProc = BOOL (*)(HINSTANCE, DWORD, LPVOID);

// Time.
struct SYSTEMTIME {
    // The full year, such as 2024, with wMonth counted from 1. The fields of struct tm count years
    // from 1900 and months from 0, so copying between the two needs both adjustments.
    WORD wYear;
    WORD wMonth;
    // Runs from 0 for Sunday to 6 for Saturday. Conversion to a FILETIME works from the date and
    // ignores it.
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};
using LPSYSTEMTIME = SYSTEMTIME*;
// Eight WORDs of 2 bytes. The check stops the build if a changed type or packing would alter the
// layout.
static_assert(sizeof(SYSTEMTIME) == 16);

// Version.
inline constexpr DWORD VER_PLATFORM_WIN32s = 0;
inline constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
inline constexpr DWORD VER_PLATFORM_WIN32_NT = 2;
inline constexpr BYTE VER_NT_WORKSTATION = 1;
inline constexpr BYTE VER_NT_DOMAIN_CONTROLLER = 2;
inline constexpr BYTE VER_NT_SERVER = 3;
struct OSVERSIONINFOA {
    // Set by the caller before GetVersionExA, because the size tells the call which of the two
    // structures it was given.
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
};
// Starts with the same members in the same order as OSVERSIONINFOA, so its address can be cast to
// the shorter type for GetVersionExA. New members could only go at the end.
struct OSVERSIONINFOEXA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    BYTE wProductType;
    BYTE wReserved;
};
using LPOSVERSIONINFOA = OSVERSIONINFOA*;
// Five DWORDs and 128 characters make 148 bytes. Three WORDs and two BYTEs add 8, which gives 156.
static_assert(sizeof(OSVERSIONINFOA) == 148 && sizeof(OSVERSIONINFOEXA) == 156);

// Locale and code pages. Every "ANSI" code page of this system is UTF-8.
inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_OEMCP = 1;
inline constexpr UINT CP_THREAD_ACP = 3;
inline constexpr UINT CP_UTF8 = 65001;
inline constexpr DWORD MB_PRECOMPOSED = 0x1;
inline constexpr DWORD MB_ERR_INVALID_CHARS = 0x8;
// Not the same bit as MB_ERR_INVALID_CHARS, which is 0x8. Each conversion direction needs its own
// flag.
inline constexpr DWORD WC_ERR_INVALID_CHARS = 0x80;
inline constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x400;
inline constexpr DWORD ERROR_INVALID_FLAGS = 1004;
inline constexpr DWORD ERROR_PRIVILEGE_NOT_HELD = 1314;
inline constexpr DWORD ERROR_NOT_ALL_ASSIGNED = 1300;
inline constexpr DWORD ERROR_NO_SUCH_PRIVILEGE = 1313;
inline constexpr DWORD ERROR_BAD_FORMAT = 11;
inline constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;
inline constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
inline constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
inline constexpr LCID LOCALE_INVARIANT = 0x007F;
using LCTYPE = DWORD;
inline constexpr LCTYPE LOCALE_NOUSEROVERRIDE = 0x80000000;
// Combined with an LCTYPE, this makes the result a binary DWORD in the buffer instead of digits.
// The size is still counted in characters, so the "A" call needs sizeof(DWORD), which is 4.
inline constexpr LCTYPE LOCALE_RETURN_NUMBER = 0x20000000;
inline constexpr LCTYPE LOCALE_ILANGUAGE = 0x01;
inline constexpr LCTYPE LOCALE_SLANGUAGE = 0x02;
inline constexpr LCTYPE LOCALE_ICOUNTRY = 0x05;
inline constexpr LCTYPE LOCALE_IDEFAULTLANGUAGE = 0x09;
inline constexpr LCTYPE LOCALE_IDEFAULTCOUNTRY = 0x0A;
inline constexpr LCTYPE LOCALE_IDEFAULTCODEPAGE = 0x0B;
inline constexpr LCTYPE LOCALE_SDECIMAL = 0x0E;
inline constexpr LCTYPE LOCALE_STHOUSAND = 0x0F;
inline constexpr LCTYPE LOCALE_SDATE = 0x1D;
inline constexpr LCTYPE LOCALE_STIME = 0x1E;
inline constexpr LCTYPE LOCALE_SSHORTDATE = 0x1F;
inline constexpr LCTYPE LOCALE_SLONGDATE = 0x20;
inline constexpr LCTYPE LOCALE_IDATE = 0x21;
inline constexpr LCTYPE LOCALE_ILDATE = 0x22;
inline constexpr LCTYPE LOCALE_ITIME = 0x23;
inline constexpr LCTYPE LOCALE_S1159 = 0x28;
inline constexpr LCTYPE LOCALE_S2359 = 0x29;
inline constexpr LCTYPE LOCALE_SDAYNAME1 = 0x2A;  // Monday; SDAYNAME7 (0x30) is Sunday
// The seven abbreviated names run from 0x31 to 0x37, Monday first. SYSTEMTIME puts Sunday first,
// so the offset is (wDayOfWeek + 6) % 7: Sunday, 0, gives 6 and thus 0x37.
inline constexpr LCTYPE LOCALE_SABBREVDAYNAME1 = 0x31;
// Month names are consecutive, and wMonth starts at 1, so the constant for a month is this plus
// wMonth - 1. December is 0x38 + 11 = 0x43, directly before the abbreviated names at 0x44.
inline constexpr LCTYPE LOCALE_SMONTHNAME1 = 0x38;
inline constexpr LCTYPE LOCALE_SABBREVMONTHNAME1 = 0x44;
inline constexpr LCTYPE LOCALE_SISO639LANGNAME = 0x59;
inline constexpr LCTYPE LOCALE_SISO3166CTRYNAME = 0x5A;
inline constexpr LCTYPE LOCALE_SENGLANGUAGE = 0x1001;
inline constexpr LCTYPE LOCALE_SENGCOUNTRY = 0x1002;
inline constexpr LCTYPE LOCALE_STIMEFORMAT = 0x1003;
inline constexpr LCTYPE LOCALE_IDEFAULTANSICODEPAGE = 0x1004;
inline constexpr DWORD DATE_SHORTDATE = 0x1;
inline constexpr DWORD DATE_LONGDATE = 0x2;
// The time flags reuse the numbers of the date flags: 0x2 is DATE_LONGDATE for GetDateFormat but
// TIME_NOSECONDS for GetTimeFormat.
inline constexpr DWORD TIME_NOMINUTESORSECONDS = 0x1;
inline constexpr DWORD TIME_NOSECONDS = 0x2;
inline constexpr DWORD TIME_NOTIMEMARKER = 0x4;
inline constexpr DWORD TIME_FORCE24HOURFORMAT = 0x8;

// CRT time values of the original 32-bit build.
using __time32_t = std::int32_t;
using __time64_t = std::int64_t;
// A forward declaration is enough for the pointer parameters below. Code that touches the fields
// has to include <ctime> itself.
struct tm;

// Power and session end. The power calls never touch the host: suspends, resumes and shut-downs are the
// stand-in's own (see win32ext::ListenForPower and win32::testing::Power).
inline constexpr WPARAM PBT_APMQUERYSUSPEND = 0x0000;
inline constexpr WPARAM PBT_APMQUERYSUSPENDFAILED = 0x0002;
inline constexpr WPARAM PBT_APMSUSPEND = 0x0004;
inline constexpr WPARAM PBT_APMRESUMESUSPEND = 0x0007;
inline constexpr WPARAM PBT_APMPOWERSTATUSCHANGE = 0x000A;
inline constexpr WPARAM PBT_APMRESUMEAUTOMATIC = 0x0012;
// An answer, not an event: a listener returns it to refuse PBT_APMQUERYSUSPEND. That is why it is
// an LRESULT, while the constants above are WPARAMs.
inline constexpr LRESULT BROADCAST_QUERY_DENY = 0x424D5144;
inline constexpr EXECUTION_STATE ES_SYSTEM_REQUIRED = 0x00000001;
inline constexpr EXECUTION_STATE ES_DISPLAY_REQUIRED = 0x00000002;
inline constexpr EXECUTION_STATE ES_AWAYMODE_REQUIRED = 0x00000040;
// Makes the other flags last until the next call that carries this bit. Passing it alone clears
// them again, so each lasting request needs such a call to end it.
inline constexpr EXECUTION_STATE ES_CONTINUOUS = 0x80000000;
inline constexpr UINT EWX_LOGOFF = 0x0;
// The first bit of the set. EWX_LOGOFF is 0, so a log-off is recognised only by the absence of the
// shut-down, reboot and power-off bits.
inline constexpr UINT EWX_SHUTDOWN = 0x1;
inline constexpr UINT EWX_REBOOT = 0x2;
inline constexpr UINT EWX_FORCE = 0x4;
inline constexpr UINT EWX_POWEROFF = 0x8;
inline constexpr UINT EWX_FORCEIFHUNG = 0x10;
inline constexpr DWORD ERROR_BUSY = 170;
inline constexpr DWORD TOKEN_QUERY = 0x0008;
inline constexpr DWORD TOKEN_ADJUST_PRIVILEGES = 0x0020;
inline constexpr DWORD SE_PRIVILEGE_ENABLED = 0x00000002;
#define SE_SHUTDOWN_NAME "SeShutdownPrivilege"
struct LUID {
    DWORD LowPart;
    LONG HighPart;
};
using PLUID = LUID*;
struct LUID_AND_ATTRIBUTES {
    LUID Luid;
    DWORD Attributes;
};
struct TOKEN_PRIVILEGES {
    DWORD PrivilegeCount;
    // Declared with one entry, but PrivilegeCount may be higher; further entries then follow in a
    // buffer allocated large enough for them. sizeof(TOKEN_PRIVILEGES) therefore fits only the
    // single-entry case.
    LUID_AND_ATTRIBUTES Privileges[1];
};
using PTOKEN_PRIVILEGES = TOKEN_PRIVILEGES*;

// Processes.
struct STARTUPINFOA {
    // Holds the size of the structure. The usual preparation is to zero the whole structure and
    // then set this, so that unused pointers and flags are not left indeterminate.
    DWORD cb;
    LPSTR lpReserved;
    LPSTR lpDesktop;
    LPSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    // Looked at only when dwFlags contains STARTF_USESHOWWINDOW.
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
};
using LPSTARTUPINFOA = STARTUPINFOA*;
struct PROCESS_INFORMATION {
    // After a successful CreateProcess the caller owns both handles and must close each of them.
    // Closing them does not end the process.
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;
inline constexpr DWORD STARTF_USESHOWWINDOW = 0x00000001;
// These come back inside the HINSTANCE of ShellExecute, which is then not a module at all. The
// result is cast to an integer and counts as success only above 32. The first three match the
// last-error codes 2, 3 and 5.
inline constexpr DWORD SE_ERR_FNF = 2;
inline constexpr DWORD SE_ERR_PNF = 3;
inline constexpr DWORD SE_ERR_ACCESSDENIED = 5;
inline constexpr DWORD SE_ERR_NOASSOC = 31;

extern "C" {

// Errors.
DWORD GetLastError();
// The value is per thread and any later call may replace it, so it should be read directly after
// the failure and before logging or cleanup.
void SetLastError(DWORD code);

// Handles and waits.
BOOL CloseHandle(HANDLE object);
BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, LPHANDLE target, DWORD access,
                     BOOL inherit, DWORD options);
// Success is WAIT_OBJECT_0, which is 0, so the result must be compared and not used as a truth
// value. A time of 0 polls without waiting.
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL waitAll, DWORD milliseconds);
void Sleep(DWORD milliseconds);

// Events, mutexes, semaphores.
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name);
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
HANDLE OpenEventA(DWORD access, BOOL inherit, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
BOOL PulseEvent(HANDLE event);
HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name);
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCWSTR name);
HANDLE OpenMutexA(DWORD access, BOOL inherit, LPCSTR name);
// Only the owning thread can release, once for each time it acquired the mutex. Another thread's
// attempt fails with ERROR_NOT_OWNER.
BOOL ReleaseMutex(HANDLE mutex);
HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount, LPCSTR name);
HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount, LPCWSTR name);
HANDLE OpenSemaphoreA(DWORD access, BOOL inherit, LPCSTR name);
// A release that would pass the maximum fails with ERROR_TOO_MANY_POSTS and adds nothing: with
// count 3 of 4, releasing 2 leaves the count at 3.
BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount);

// Critical sections.
void InitializeCriticalSection(LPCRITICAL_SECTION section);
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spinCount);
void DeleteCriticalSection(LPCRITICAL_SECTION section);
void EnterCriticalSection(LPCRITICAL_SECTION section);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);

// Interlocked operations.
LONG InterlockedIncrement(LONG volatile* addend);
// Increment and decrement return the new value, while the exchange forms return the old one. From
// 5, InterlockedIncrement gives 6 but InterlockedExchangeAdd with 1 gives 5. A reference count is
// therefore finished when this call returns 0.
LONG InterlockedDecrement(LONG volatile* addend);
LONG InterlockedExchange(LONG volatile* target, LONG value);
LONG InterlockedExchangeAdd(LONG volatile* addend, LONG value);
// The new value comes before the expected one, the reverse of the order in std::atomic. The swap
// took place exactly when the returned old value equals comparand.
LONG InterlockedCompareExchange(LONG volatile* destination, LONG exchange, LONG comparand);

// Threads.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD flags, LPDWORD threadId);
// Returns the suspend count from before the call, so 1 means that the thread now runs and
// 0xFFFFFFFF means failure.
DWORD ResumeThread(HANDLE thread);
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
HANDLE GetCurrentThread();
DWORD GetCurrentThreadId();
HANDLE GetCurrentProcess();
DWORD GetCurrentProcessId();
BOOL SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);

// Waitable timers.
HANDLE CreateWaitableTimerA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, LPCSTR name);
HANDLE CreateWaitableTimerW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, LPCWSTR name);
HANDLE OpenWaitableTimerA(DWORD access, BOOL inherit, LPCSTR name);
// The two times use different units: dueTime counts 100 ns and period counts milliseconds. A
// dueTime of -50000000 with a period of 1000 fires after 5 s and then every second; a period of 0
// fires once.
BOOL SetWaitableTimer(HANDLE timer, const LARGE_INTEGER* dueTime, LONG period, PTIMERAPCROUTINE completion,
                      LPVOID argument, BOOL resume);
BOOL CancelWaitableTimer(HANDLE timer);

// File mappings.
HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect, DWORD sizeHigh,
                          DWORD sizeLow, LPCSTR name);
HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect, DWORD sizeHigh,
                          DWORD sizeLow, LPCWSTR name);
HANDLE OpenFileMappingA(DWORD access, BOOL inherit, LPCSTR name);
LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes);
BOOL UnmapViewOfFile(LPCVOID base);

// Registry.
LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result);
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result);
LSTATUS RegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY result);
LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options, REGSAM access,
                        LPSECURITY_ATTRIBUTES attributes, PHKEY result, LPDWORD disposition);
LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options,
                        REGSAM access, LPSECURITY_ATTRIBUTES attributes, PHKEY result, LPDWORD disposition);
LSTATUS RegCreateKeyA(HKEY key, LPCSTR subKey, PHKEY result);
LSTATUS RegCloseKey(HKEY key);
LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD dataSize);
// dataSize counts bytes even in this wide form, so a character count has to be multiplied by
// sizeof(wchar_t). It goes in as the buffer size and comes out as the data size; a null data
// pointer asks for the size alone.
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD dataSize);
LSTATUS RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                       DWORD dataSize);
LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                       DWORD dataSize);
LSTATUS RegSetValueA(HKEY key, LPCSTR subKey, DWORD type, LPCSTR data, DWORD dataSize);
LSTATUS RegQueryValueA(HKEY key, LPCSTR subKey, LPSTR data, PLONG dataSize);
LSTATUS RegDeleteValueA(HKEY key, LPCSTR valueName);
LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName);
LSTATUS RegDeleteKeyA(HKEY key, LPCSTR subKey);
LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey);
// Removes the subkey with everything below it, whereas RegDeleteKey refuses a key that still has
// subkeys.
LSTATUS RegDeleteTreeA(HKEY key, LPCSTR subKey);
LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR subKey);
// nameSize goes in as the buffer size with the terminator and comes out as the length without it.
// A loop must set it again before each call, or a short name makes the next longer one fail.
// Deleting keys during the loop shifts the indexes, so such loops run from the highest index down.
LSTATUS RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved, LPSTR keyClass,
                      LPDWORD classSize, LPFILETIME lastWrite);
LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameSize, LPDWORD reserved, LPWSTR keyClass,
                      LPDWORD classSize, LPFILETIME lastWrite);
LSTATUS RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD nameSize);
LSTATUS RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved, LPDWORD type,
                      LPBYTE data, LPDWORD dataSize);
LSTATUS RegQueryInfoKeyA(HKEY key, LPSTR keyClass, LPDWORD classSize, LPDWORD reserved, LPDWORD subKeys,
                         LPDWORD maxSubKeyLength, LPDWORD maxClassLength, LPDWORD values,
                         LPDWORD maxValueNameLength, LPDWORD maxValueLength, LPDWORD securityDescriptor,
                         LPFILETIME lastWrite);
LSTATUS RegFlushKey(HKEY key);

// Modules.
HMODULE LoadLibraryA(LPCSTR fileName);
HMODULE LoadLibraryW(LPCWSTR fileName);
HMODULE LoadLibraryExA(LPCSTR fileName, HANDLE reserved, DWORD flags);
// Gives back one reference. Each successful LoadLibrary needs its own call, and function pointers
// obtained from the module must not be used after the last one.
BOOL FreeLibrary(HMODULE module);
// The returned type is only a placeholder. The pointer has to be cast to the function's real
// signature before it is called.
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
HMODULE GetModuleHandleA(LPCSTR moduleName);
// With FROM_ADDRESS, `moduleName` is an address inside the module. Only UNCHANGED_REFCOUNT is served.
BOOL GetModuleHandleExA(DWORD flags, LPCSTR moduleName, HMODULE* module);
inline constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT = 0x2;
inline constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS = 0x4;
DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);
DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);
BOOL DisableThreadLibraryCalls(HMODULE module);
UINT GetSystemDirectoryA(LPSTR buffer, UINT size);
UINT GetWindowsDirectoryA(LPSTR buffer, UINT size);

// Files.
HANDLE CreateFileA(LPCSTR fileName, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES attributes,
                   DWORD disposition, DWORD flags, HANDLE templateFile);
HANDLE CreateFileW(LPCWSTR fileName, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES attributes,
                   DWORD disposition, DWORD flags, HANDLE templateFile);
// On a file, TRUE with a read count of 0 means the end was reached. A loop that tests only the
// return value would never stop there.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED overlapped);
DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method);
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER newPosition, DWORD method);
DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh);
BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size);
BOOL SetEndOfFile(HANDLE file);
BOOL FlushFileBuffers(HANDLE file);
BOOL DeleteFileA(LPCSTR fileName);
BOOL CreateDirectoryA(LPCSTR pathName, LPSECURITY_ATTRIBUTES attributes);
BOOL RemoveDirectoryA(LPCSTR pathName);
DWORD GetFileAttributesA(LPCSTR fileName);
BOOL MoveFileA(LPCSTR existing, LPCSTR newName);
BOOL CopyFileA(LPCSTR existing, LPCSTR newName, BOOL failIfExists);
HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data);
BOOL FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA data);
// Search handles are closed with this call, not with CloseHandle.
BOOL FindClose(HANDLE find);
BOOL GetDiskFreeSpaceExA(LPCSTR directory, PULARGE_INTEGER freeToCaller, PULARGE_INTEGER total,
                         PULARGE_INTEGER totalFree);
BOOL GetVolumeInformationA(LPCSTR root, LPSTR volumeName, DWORD volumeNameSize, LPDWORD serial,
                           LPDWORD maxComponentLength, LPDWORD fileSystemFlags, LPSTR fileSystemName,
                           DWORD fileSystemNameSize);
UINT GetDriveTypeA(LPCSTR root);
// Bit 0 for A: and on: C: and Z: always, and the drives a test scripted.
DWORD GetLogicalDrives();
// The size comes first here, the other way round from GetSystemDirectoryA and
// GetWindowsDirectoryA.
DWORD GetTempPathA(DWORD size, LPSTR buffer);

// Pipes.
HANDLE CreateNamedPipeA(LPCSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances, DWORD outSize,
                        DWORD inSize, DWORD defaultTimeout, LPSECURITY_ATTRIBUTES attributes);
BOOL ConnectNamedPipe(HANDLE pipe, LPOVERLAPPED overlapped);
BOOL DisconnectNamedPipe(HANDLE pipe);
BOOL WaitNamedPipeA(LPCSTR name, DWORD timeout);
BOOL SetNamedPipeHandleState(HANDLE pipe, LPDWORD mode, LPDWORD maxCollection, LPDWORD timeout);

// Devices.
BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                     LPDWORD returned, LPOVERLAPPED overlapped);

// Initialisation files (read only).
DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR out, DWORD size,
                               LPCSTR fileName);
UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR fileName);

// Time: ticks, sleeps and dates on the clock of platform/base. Local time follows the system's zone rules
// (the host's; tests choose one). Local file times convert with the offset in force at that instant, so a
// wake time set across a daylight-saving change is the intended instant.
DWORD GetTickCount();
// The 32-bit counters wrap after 2^32 ms, about 49.7 days. A DWORD subtraction of start from now
// is still right across one wrap: 0x00000010 - 0xFFFFFFF0 is 0x20, or 32 ms. Comparing two such
// tick values directly is not.
ULONGLONG GetTickCount64();
DWORD timeGetTime();
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
// Ticks per second, the divisor for differences between two counter readings. Multiplying the
// difference before dividing keeps the fraction that integer division would drop.
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
DWORD SleepEx(DWORD milliseconds, BOOL alertable);
void GetSystemTime(LPSYSTEMTIME time);
void GetLocalTime(LPSYSTEMTIME time);
void GetSystemTimeAsFileTime(LPFILETIME time);
BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, LPFILETIME fileTime);
BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime);
BOOL LocalFileTimeToFileTime(const FILETIME* localTime, LPFILETIME utcTime);
BOOL FileTimeToLocalFileTime(const FILETIME* utcTime, LPFILETIME localTime);
LONG CompareFileTime(const FILETIME* first, const FILETIME* second);
__time32_t _time32(__time32_t* out);
__time64_t _time64(__time64_t* out);
// Local broken-down time to seconds since 1970 UTC; tm_isdst < 0 lets the zone rules decide. -1 when the
// fields do not form a time.
__time32_t _mktime32(struct tm* local);
__time64_t _mktime64(struct tm* local);
// The output comes first, the reverse of POSIX localtime_r, and 0 means success.
int _localtime32_s(struct tm* out, const __time32_t* time);
int _localtime64_s(struct tm* out, const __time64_t* time);

// Version profile (Windows XP SP2 unless a test chooses another).
DWORD GetVersion();
BOOL GetVersionExA(LPOSVERSIONINFOA info);

// Locale values and date pictures (ja-JP unless $VEMBA_LCID or a test chooses en-US).
LCID GetUserDefaultLCID();
LCID GetSystemDefaultLCID();
LCID GetThreadLocale();
LANGID GetUserDefaultLangID();
LANGID GetSystemDefaultLangID();
UINT GetACP();
UINT GetOEMCP();
int GetLocaleInfoA(LCID locale, LCTYPE type, LPSTR data, int size);
int GetDateFormatA(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCSTR picture, LPSTR out, int size);
int GetTimeFormatA(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCSTR picture, LPSTR out, int size);

// UTF-8 and wide texts. A count of -1 includes the terminator; a destination size of 0 asks for the size;
// a short destination fails with ERROR_INSUFFICIENT_BUFFER and nothing is written.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int bytes, LPWSTR out, int size);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR text, int chars, LPSTR out, int size,
                        LPCSTR defaultChar, LPBOOL usedDefault);

// Formatting with the original library's rules: %ld, %lu, %lx and %d are 32 bits, %I64d/%I64u/%I64x and
// %lld 64 bits, %I pointer-sized, %S and %ls wide texts, %p 16 hex digits; %n writes nothing.
// _snprintf stores at most `count` bytes: a text of exactly `count` bytes gets no terminator, a longer one
// is cut (no terminator) and gives -1. wsprintfA writes at most 1024 bytes, always terminated.
int _snprintf(char* buffer, SIZE_T count, const char* format, ...);
int _vsnprintf(char* buffer, SIZE_T count, const char* format, va_list args);
int WINAPIV wsprintfA(LPSTR buffer, LPCSTR format, ...);
int wvsprintfA(LPSTR buffer, LPCSTR format, va_list args);

// Power, session end and privileges.
EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE flags);
BOOL ExitWindowsEx(UINT flags, DWORD reason);
BOOL OpenProcessToken(HANDLE process, DWORD access, PHANDLE token);
BOOL LookupPrivilegeValueA(LPCSTR systemName, LPCSTR name, PLUID luid);
// Can return TRUE although a privilege was not granted. Success is certain only if the last error
// is not ERROR_NOT_ALL_ASSIGNED, so callers check both.
BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAll, PTOKEN_PRIVILEGES newState, DWORD bufferLength,
                           PTOKEN_PRIVILEGES previousState, PDWORD returnLength);

// Processes. The program is found the Windows way: a quoted name is taken as it stands; an unquoted command
// line is tried at every blank from the left ("C:\Program" first), each try logged on the "process" debug
// channel, ".exe" added to a name without an extension. A bare name is looked for in the calling program's
// folder, the system folder and the Windows folder (never the working folder). "X.exe" may be the ELF file
// "X". The child gets the exact command line (GetCommandLine); a test system runs its simulated programs
// inside the process instead of starting them (win32::testing::System::AddProgram).
BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                    LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD flags,
                    LPVOID environment, LPCSTR currentDirectory, LPSTARTUPINFOA startupInfo,
                    LPPROCESS_INFORMATION processInformation);
// Returns above 31 on success, else 0, ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND or ERROR_BAD_FORMAT.
UINT WinExec(LPCSTR commandLine, UINT show);
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);
// Ends a started child at once (SIGKILL); a simulated program cannot be ended from outside
// (ERROR_NOT_SUPPORTED).
BOOL TerminateProcess(HANDLE process, UINT exitCode);
LPSTR GetCommandLineA();
LPWSTR GetCommandLineW();
// Opens only web addresses (http, https: the browser) and programs of the calling program's own folder,
// with the verb "open" (or none); anything else gives SE_ERR_ACCESSDENIED or SE_ERR_NOASSOC.
HINSTANCE ShellExecuteA(HWND window, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory, INT show);

}  // extern "C"

// The programs call the "A" forms through the undecorated names.
#define CreateEvent CreateEventA
// These macros replace the bare word wherever it appears after this header, not only in calls. A
// class method named DeleteFile or CreateEvent is renamed too, so its declaration and its uses
// must all see the header, or the link fails.
#define OpenEvent OpenEventA
#define CreateMutex CreateMutexA
#define OpenMutex OpenMutexA
#define CreateSemaphore CreateSemaphoreA
#define OpenSemaphore OpenSemaphoreA
#define CreateWaitableTimer CreateWaitableTimerA
#define OpenWaitableTimer OpenWaitableTimerA
#define CreateFileMapping CreateFileMappingA
#define OpenFileMapping OpenFileMappingA
#define RegOpenKeyEx RegOpenKeyExA
#define RegOpenKey RegOpenKeyA
#define RegCreateKeyEx RegCreateKeyExA
#define RegCreateKey RegCreateKeyA
#define RegQueryValueEx RegQueryValueExA
#define RegSetValueEx RegSetValueExA
#define RegSetValue RegSetValueA
#define RegQueryValue RegQueryValueA
#define RegDeleteValue RegDeleteValueA
#define RegDeleteKey RegDeleteKeyA
#define RegDeleteTree RegDeleteTreeA
#define RegEnumKeyEx RegEnumKeyExA
#define RegEnumKey RegEnumKeyA
#define RegEnumValue RegEnumValueA
#define RegQueryInfoKey RegQueryInfoKeyA
#define LoadLibrary LoadLibraryA
#define LoadLibraryEx LoadLibraryExA
#define GetModuleHandle GetModuleHandleA
#define GetModuleFileName GetModuleFileNameA
#define GetSystemDirectory GetSystemDirectoryA
#define GetWindowsDirectory GetWindowsDirectoryA
#define CreateFile CreateFileA
#define DeleteFile DeleteFileA
#define CreateDirectory CreateDirectoryA
#define RemoveDirectory RemoveDirectoryA
#define GetFileAttributes GetFileAttributesA
#define MoveFile MoveFileA
#define CopyFile CopyFileA
#define FindFirstFile FindFirstFileA
#define FindNextFile FindNextFileA
// Structure names are mapped as well as functions, so a variable declared with the plain name
// matches the "A" call that fills it.
#define WIN32_FIND_DATA WIN32_FIND_DATAA
#define GetDiskFreeSpaceEx GetDiskFreeSpaceExA
#define GetVolumeInformation GetVolumeInformationA
#define GetDriveType GetDriveTypeA
#define GetTempPath GetTempPathA
#define CreateNamedPipe CreateNamedPipeA
#define WaitNamedPipe WaitNamedPipeA
#define GetPrivateProfileString GetPrivateProfileStringA
#define GetPrivateProfileInt GetPrivateProfileIntA
#define GetVersionEx GetVersionExA
#define OSVERSIONINFO OSVERSIONINFOA
#define OSVERSIONINFOEX OSVERSIONINFOEXA
#define GetLocaleInfo GetLocaleInfoA
#define GetDateFormat GetDateFormatA
#define GetTimeFormat GetTimeFormatA
#define LookupPrivilegeValue LookupPrivilegeValueA
#define CreateProcess CreateProcessA
#define STARTUPINFO STARTUPINFOA
#define GetCommandLine GetCommandLineA
#define ShellExecute ShellExecuteA
#define wsprintf wsprintfA
#define wvsprintf wvsprintfA

#include "platform/win32/winres.h"
