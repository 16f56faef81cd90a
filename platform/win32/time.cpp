// Ticks, sleeps and dates on the clock of platform/base.

#include <algorithm>
#include <ctime>

#include "platform/base/clock_threads.h"
#include "platform/win32/profile.h"
#include "platform/win32/windows.h"

namespace win32::detail {
namespace {

// Between the FILETIME epoch (1601) and the Unix epoch, in 100 ns units.
constexpr std::int64_t kFileTimeToUnix = 116444736000000000LL;
// Also the frequency reported for the performance counter, which counts in the same 100 ns units.
constexpr std::int64_t kTicksPerSecond = 10'000'000;
// SYSTEMTIME covers the years 1601 to 30827.
constexpr std::int64_t kLastFileTime = 0x7FFFFFFFFFFFFFFFLL;

std::int64_t WallFileTime() {
    return base::SystemClock().WallNanoseconds() / 100 + kFileTimeToUnix;
}

// A value with the top bit set comes out negative, which is how the conversions below recognise
// and refuse it.
std::int64_t FromFileTime(const FILETIME& time) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                     time.dwLowDateTime);
}

FILETIME ToFileTime(std::int64_t value) {
    auto bits = static_cast<std::uint64_t>(value);
    return {static_cast<DWORD>(bits), static_cast<DWORD>(bits >> 32)};
}

// Floor division, so times before 1970 split into seconds and a positive remainder.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    // C++ division rounds toward zero: -1 / 10 is 0, and the correction makes it -1.
    std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

bool IsLeap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// The month is checked before DaysInMonth uses it as an index. The weekday is not checked, as it
// follows from the date.
bool ValidSystemTime(const SYSTEMTIME& t) {
    return t.wYear >= 1601 && t.wYear <= 30827 && t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 &&
           t.wDay <= DaysInMonth(t.wYear, t.wMonth) && t.wHour < 24 && t.wMinute < 60 && t.wSecond < 60 &&
           t.wMilliseconds < 1000;
}

// Breaks a file time down as UTC (the zone does not enter).
SYSTEMTIME SplitFileTime(std::int64_t fileTime) {
    std::int64_t unixTicks = fileTime - kFileTimeToUnix;
    std::int64_t seconds = FloorDiv(unixTicks, kTicksPerSecond);
    auto ms = static_cast<WORD>((unixTicks - seconds * kTicksPerSecond) / 10'000);
    std::int64_t days = FloorDiv(seconds, 86400);
    std::int64_t rest = seconds - days * 86400;
    // Civil date from days since 1970 (proleptic Gregorian).
    std::int64_t z = days + 719468;
    // Days are grouped into eras of 400 years, 146097 days each, with years starting on 1 March so
    // that a leap day comes last. For 2026-01-01, days is 20454 and z is 739922, which gives era 5
    // and day 9437 within it.
    std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    auto doe = static_cast<unsigned>(z - era * 146097);
    // Taking out the leap days before dividing by 365 gives the year of the era. Day 9437 falls in
    // year 25, so the March-based year is 2025 and the day of that year is 306.
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t year = static_cast<std::int64_t>(yoe) + era * 400;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months from March on follow a pattern of 153 days per five months. Day 306 gives month index
    // 10, which is January, and day 1.
    unsigned mp = (5 * doy + 2) / 153;
    unsigned day = doy - (153 * mp + 2) / 5 + 1;
    unsigned month = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year before, so the calendar year is one
    // higher.
    year += month <= 2;
    SYSTEMTIME out{};
    out.wYear = static_cast<WORD>(year);
    out.wMonth = static_cast<WORD>(month);
    out.wDay = static_cast<WORD>(day);
    // Day 0, 1 January 1970, was a Thursday, hence the 4. For day 20454 the remainder of 20458 by
    // 7 is 4, again a Thursday.
    out.wDayOfWeek = static_cast<WORD>(FloorDiv(days + 4, 7) * -7 + days + 4);
    out.wHour = static_cast<WORD>(rest / 3600);
    out.wMinute = static_cast<WORD>(rest / 60 % 60);
    out.wSecond = static_cast<WORD>(rest % 60);
    out.wMilliseconds = ms;
    return out;
}

// The inverse of SplitFileTime, for fields that have already been checked; the weekday is ignored.
// 2026-01-01 becomes year 2025, day 306, then day 9437 of era 5, and so 20454 days since 1970.
std::int64_t JoinFileTime(const SYSTEMTIME& t) {
    std::int64_t y = t.wYear;
    int m = t.wMonth;
    y -= m <= 2;
    std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    auto yoe = static_cast<unsigned>(y - era * 400);
    unsigned doy = (153 * static_cast<unsigned>(m + (m > 2 ? -3 : 9)) + 2) / 5 + t.wDay - 1;
    unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    std::int64_t days = era * 146097 + static_cast<std::int64_t>(doe) - 719468;
    std::int64_t seconds = days * 86400 + t.wHour * 3600 + t.wMinute * 60 + t.wSecond;
    return seconds * kTicksPerSecond + t.wMilliseconds * 10'000LL + kFileTimeToUnix;
}

// The offset (in file-time ticks) in force at a UTC instant.
std::int64_t LocalOffsetTicks(std::int64_t utcFileTime) {
    // The zone lookup takes whole Unix seconds, so the file time is moved to that epoch and
    // rounded down first.
    return UtcOffsetAt(FloorDiv(utcFileTime - kFileTimeToUnix, kTicksPerSecond)) * kTicksPerSecond;
}

}  // namespace
}  // namespace win32::detail

using namespace win32::detail;

extern "C" {

DWORD GetTickCount() {
    // Keeps the low 32 bits, so the value wraps to zero after about 49.7 days; differences taken
    // in DWORD stay right across one wrap.
    return static_cast<DWORD>(GetTickCount64());
}

ULONGLONG GetTickCount64() {
    return static_cast<ULONGLONG>(
        std::chrono::duration_cast<std::chrono::milliseconds>(base::SystemClock().Now()).count());
}

DWORD timeGetTime() {
    return GetTickCount();
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
    if (!count) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The clock's nanoseconds divided by 100 match the fixed frequency of ten million per second.
    count->QuadPart = base::SystemClock().Now().count() / 100;
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
    if (!frequency) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    frequency->QuadPart = kTicksPerSecond;
    return TRUE;
}

// The alertable flag has no effect, and the result is 0, as for a sleep that ran its full time.
DWORD SleepEx(DWORD milliseconds, BOOL) {
    Sleep(milliseconds);
    return 0;
}

void GetSystemTime(LPSYSTEMTIME time) {
    if (time) {
        *time = SplitFileTime(WallFileTime());
    }
}

void GetLocalTime(LPSYSTEMTIME time) {
    if (time) {
        // The clock is read once, so the offset belongs to the very instant being shown.
        std::int64_t utc = WallFileTime();
        *time = SplitFileTime(utc + LocalOffsetTicks(utc));
    }
}

void GetSystemTimeAsFileTime(LPFILETIME time) {
    if (time) {
        *time = ToFileTime(WallFileTime());
    }
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, LPFILETIME fileTime) {
    // On failure the destination is not written.
    if (!systemTime || !fileTime || !ValidSystemTime(*systemTime)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *fileTime = ToFileTime(JoinFileTime(*systemTime));
    return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime) {
    if (!fileTime || !systemTime || FromFileTime(*fileTime) < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *systemTime = SplitFileTime(FromFileTime(*fileTime));
    return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* localTime, LPFILETIME utcTime) {
    if (!localTime || !utcTime || FromFileTime(*localTime) < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::int64_t local = FromFileTime(*localTime);
    // The fields are those of the local clock. UnixFromLocal looks up the offset for that date, so
    // a summer time converts correctly even when the call is made in winter.
    SYSTEMTIME f = SplitFileTime(local);
    std::int64_t unixSeconds = UnixFromLocal(f.wYear, f.wMonth, f.wDay, f.wHour, f.wMinute, f.wSecond);
    // The fields above stop at whole seconds, so the ticks below a second are taken from the input
    // and added back. The distance between the epochs is a whole number of seconds and does not
    // disturb them.
    std::int64_t subSecond = local - FloorDiv(local, kTicksPerSecond) * kTicksPerSecond;
    *utcTime = ToFileTime(unixSeconds * kTicksPerSecond + kFileTimeToUnix + subSecond);
    return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* utcTime, LPFILETIME localTime) {
    if (!utcTime || !localTime || FromFileTime(*utcTime) < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::int64_t utc = FromFileTime(*utcTime);
    // A UTC instant has exactly one offset, so no choice between skipped or repeated hours arises
    // in this direction.
    std::int64_t local = utc + LocalOffsetTicks(utc);
    *localTime = ToFileTime(std::min(local, kLastFileTime));
    return TRUE;
}

// Compared as unsigned, so values with the top bit set sort last instead of first.
LONG CompareFileTime(const FILETIME* first, const FILETIME* second) {
    auto a = static_cast<std::uint64_t>(FromFileTime(*first));
    auto b = static_cast<std::uint64_t>(FromFileTime(*second));
    return a < b ? -1 : (a > b ? 1 : 0);
}

__time64_t _time64(__time64_t* out) {
    __time64_t now = base::SystemClock().WallNanoseconds() / 1'000'000'000;
    if (out) {
        *out = now;
    }
    return now;
}

__time32_t _time32(__time32_t* out) {
    auto now = static_cast<__time32_t>(_time64(nullptr));
    if (out) {
        *out = now;
    }
    return now;
}

__time64_t _mktime64(struct tm* local) {
    if (!local) {
        return -1;
    }
    // With the flag given, the C library converts and also normalizes the caller's fields.
    if (local->tm_isdst >= 0) {
        // The caller says whether summer time holds.
        std::time_t value = ::mktime(local);
        return value;
    }
    // Fold the fields first (a day 32 is the next month's first), then let the zone rules decide.
    std::tm folded = *local;
    folded.tm_isdst = 0;
    // timegm reads the fields as UTC, so folding them shifts no hour. Its -1 can mean failure or
    // the last second of 1969, so a result in that year is let through.
    if (::timegm(&folded) == static_cast<std::time_t>(-1) && folded.tm_year != 69) {
        return -1;
    }
    // struct tm counts years from 1900 and months from 0, while this call takes the full year and
    // months 1 to 12.
    std::int64_t instant = UnixFromLocal(folded.tm_year + 1900, folded.tm_mon + 1, folded.tm_mday,
                                         folded.tm_hour, folded.tm_min, folded.tm_sec);
    // Filling the caller's fields from the instant also sets the weekday and the summer time flag,
    // and moves a skipped hour to one that exists.
    std::time_t t = static_cast<std::time_t>(instant);
    ::localtime_r(&t, local);
    return instant;
}

__time32_t _mktime32(struct tm* local) {
    // Works on a copy, so the caller's fields stay unchanged when the result does not fit.
    std::tm copy = local ? *local : std::tm{};
    __time64_t value = _mktime64(local ? &copy : nullptr);
    // A null argument has given -1 by now and leaves here, before the pointer is written through.
    // The upper limit is the last second of January 2038 that 32 bits can hold.
    if (value < 0 || value > 0x7FFFFFFF) {
        return -1;
    }
    *local = copy;
    return static_cast<__time32_t>(value);
}

int _localtime64_s(struct tm* out, const __time64_t* time) {
    if (!out || !time || *time < 0) {
        return 22;  // EINVAL
    }
    std::time_t t = static_cast<std::time_t>(*time);
    ::localtime_r(&t, out);
    return 0;
}

int _localtime32_s(struct tm* out, const __time32_t* time) {
    if (!time) {
        return 22;
    }
    // Widened so that the 64-bit function does the work; it also checks the destination and
    // refuses negative times.
    __time64_t wide = *time;
    return _localtime64_s(out, &wide);
}

}  // extern "C"
