// CTime over the Win32 core's CRT time functions (the stand-in machine's clock and zone).

#include <cstring>

#include "platform/ui/afxwin.h"

// Wraps a 64-bit count of seconds and converts it to and from local calendar fields through the C
// run-time library. The constructor shifts to tm's bases, so March 2024 becomes year 124 and month
// 2, and _mktime64 carries out-of-range fields over or yields -1 on failure. Readers go back
// through Local, which computes the fields anew on each call.
CTime::CTime(int year, int month, int day, int hour, int minute, int second, int dst) {
    struct tm fields {};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    fields.tm_isdst = dst;
    time_ = _mktime64(&fields);
}

CTime::CTime(const SYSTEMTIME& local, int dst)
    : CTime(local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond, dst) {}

CTime CTime::GetCurrentTime() {
    return CTime(_time64(nullptr));
}

struct tm CTime::Local() const {
    struct tm fields {};
    _localtime64_s(&fields, &time_);
    return fields;
}

BOOL CTime::GetAsSystemTime(SYSTEMTIME& out) const {
    struct tm fields = Local();
    // Clearing first leaves the milliseconds at zero, since time_ holds whole seconds.
    out = SYSTEMTIME{};
    out.wYear = static_cast<WORD>(fields.tm_year + 1900);
    out.wMonth = static_cast<WORD>(fields.tm_mon + 1);
    out.wDay = static_cast<WORD>(fields.tm_mday);
    out.wDayOfWeek = static_cast<WORD>(fields.tm_wday);
    out.wHour = static_cast<WORD>(fields.tm_hour);
    out.wMinute = static_cast<WORD>(fields.tm_min);
    out.wSecond = static_cast<WORD>(fields.tm_sec);
    // The fields are written even when the result is FALSE.
    return time_ >= 0;
}

CString CTime::Format(const char* format) const {
    struct tm fields = Local();
    char text[256] = {};
    // strftime returns 0 when the text does not fit in 256 bytes, which gives an empty string.
    std::size_t length = format ? std::strftime(text, sizeof text, format, &fields) : 0;
    return CString(text, static_cast<int>(length));
}
