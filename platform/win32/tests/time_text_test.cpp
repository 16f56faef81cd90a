/*
 * Exercises the Win32 time, version, locale and text functions against values worked out by hand.
 * The fixture tests run inside a simulated system whose clock moves when a test advances it or
 * waits, so elapsed times can be compared exactly. Zone, version and locale are set through
 * Profiles before the calls that depend on them. Small helpers build calendar times and turn
 * FILETIME pairs into 64-bit counts, so that expected UTC instants can be written as dates. The
 * conversion and formatting tests at the end need no simulated system.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "platform/win32/testing/seams.h"
#include "platform/win32/testing/system.h"
#include "platform/win32/windows.h"

namespace {

using win32::testing::Profiles;
using win32::testing::System;
using namespace std::chrono_literals;

// FILETIME counts units of 100 ns, so one second is ten million of them.
constexpr std::int64_t kTicksPerSecond = 10'000'000;

class TimeText : public ::testing::Test {
  protected:
    // The test framework builds a new fixture for each test, so a clock advance in one test does
    // not carry over through this member.
    System system_;
    base::VirtualClock& clock() { return *system_.clock(); }
};

// Seconds, milliseconds and the weekday stay zero. Nothing is range-checked, so an impossible date
// such as 29 February 2026 can be built to test its rejection.
SYSTEMTIME Local(WORD year, WORD month, WORD day, WORD hour, WORD minute) {
    SYSTEMTIME t{};
    t.wYear = year;
    t.wMonth = month;
    t.wDay = day;
    t.wHour = hour;
    t.wMinute = minute;
    return t;
}

// The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
std::int64_t Ticks(const FILETIME& t) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

// The UTC file time of a local time, the way the schedule manager arms its wake timer.
std::int64_t UtcOfLocal(const SYSTEMTIME& local) {
    // The first conversion only packs the local clock reading; the zone's offset is applied by the
    // second, so the zone has to be set before this runs.
    FILETIME localFile{};
    FILETIME utc{};
    EXPECT_TRUE(SystemTimeToFileTime(&local, &localFile));
    EXPECT_TRUE(LocalFileTimeToFileTime(&localFile, &utc));
    return Ticks(utc);
}

// No zone step is involved here, so these results can serve as expected values under any zone
// setting.
std::int64_t UtcOf(WORD year, WORD month, WORD day, WORD hour, WORD minute) {
    FILETIME utc{};
    SYSTEMTIME t = Local(year, month, day, hour, minute);
    EXPECT_TRUE(SystemTimeToFileTime(&t, &utc));
    return Ticks(utc);
}

TEST_F(TimeText, TicksAndCountersFollowTheClock) {
    // The start value of the counters is not assumed; the checks below compare differences only.
    DWORD ticks = GetTickCount();
    LARGE_INTEGER before{};
    LARGE_INTEGER frequency{};
    ASSERT_TRUE(QueryPerformanceCounter(&before));
    ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
    clock().Advance(1500ms);
    LARGE_INTEGER after{};
    QueryPerformanceCounter(&after);
    EXPECT_EQ(GetTickCount() - ticks, 1500u);
    // One and a half seconds are three halves of the frequency, which is counts per second.
    EXPECT_EQ(after.QuadPart - before.QuadPart, frequency.QuadPart * 3 / 2);
    Sleep(250);  // a sleep of a test thread moves the virtual clock
    EXPECT_EQ(GetTickCount() - ticks, 1750u);
}

TEST_F(TimeText, SystemAndLocalTimeComeFromTheClockAndTheZone) {
    Profiles::SetTimeZone("Europe/Berlin");
    SYSTEMTIME utc{};
    SYSTEMTIME local{};
    GetSystemTime(&utc);
    GetLocalTime(&local);
    // The virtual clock starts at 2026-01-01 00:00 UTC, a Thursday.
    EXPECT_EQ(utc.wYear, 2026);
    EXPECT_EQ(utc.wHour, 0);
    // Weekdays count from Sunday as 0, which makes Thursday 4. Berlin is one hour ahead of UTC in
    // winter, hence local hour 1 below.
    EXPECT_EQ(utc.wDayOfWeek, 4);
    EXPECT_EQ(local.wHour, 1);
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    EXPECT_EQ(Ticks(now), UtcOf(2026, 1, 1, 0, 0));
    SYSTEMTIME back{};
    ASSERT_TRUE(FileTimeToSystemTime(&now, &back));
    // SYSTEMTIME is eight 16-bit fields without padding, so comparing bytes compares every field,
    // the weekday included.
    EXPECT_EQ(std::memcmp(&back, &utc, sizeof back), 0);

    // 2026 is no leap year. The last error is cleared first so that the code checked below must
    // come from the failed call.
    SYSTEMTIME bad = Local(2026, 2, 29, 0, 0);
    FILETIME ignored{};
    SetLastError(0);
    EXPECT_FALSE(SystemTimeToFileTime(&bad, &ignored));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// A wake time converted in winter for a morning after the change to summer time keeps its local hour: the
// offset is the one in force at the wake time, not today's.
TEST_F(TimeText, LocalTimesConvertWithTheOffsetOfTheirOwnInstant) {
    Profiles::SetTimeZone("Europe/Berlin");
    struct Row {
        const char* what;
        SYSTEMTIME local;
        std::int64_t utc;
    };
    // Berlin goes from UTC+1 to UTC+2 on 29 March and back on 25 October. 02:30 does not exist in
    // March; with the winter offset it becomes 01:30 UTC. In October 02:30 comes twice, and the
    // first one is still at UTC+2, so it is 00:30 UTC.
    const Row rows[] = {
        {"winter", Local(2026, 1, 10, 12, 0), UtcOf(2026, 1, 10, 11, 0)},
        {"summer", Local(2026, 3, 29, 10, 0), UtcOf(2026, 3, 29, 8, 0)},
        {"skipped hour counts with the winter offset", Local(2026, 3, 29, 2, 30), UtcOf(2026, 3, 29, 1, 30)},
        {"repeated hour is its first occurrence", Local(2026, 10, 25, 2, 30), UtcOf(2026, 10, 25, 0, 30)},
        {"back in winter", Local(2026, 10, 25, 3, 0), UtcOf(2026, 10, 25, 2, 0)},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(UtcOfLocal(row.local), row.utc) << row.what;
    }
    FILETIME summerUtc{};
    FILETIME summerLocal{};
    // Here the fields are read as UTC: 10:00 UTC in July is 12:00 in Berlin, a difference of two
    // hours in ticks.
    SYSTEMTIME noon = Local(2026, 7, 1, 10, 0);
    SystemTimeToFileTime(&noon, &summerUtc);
    ASSERT_TRUE(FileTimeToLocalFileTime(&summerUtc, &summerLocal));
    EXPECT_EQ(Ticks(summerLocal) - Ticks(summerUtc), 2 * 3600 * kTicksPerSecond);
}

TEST_F(TimeText, WakeTimerArmedInWinterForASummerMorningFiresAtThatLocalTime) {
    Profiles::SetTimeZone("Europe/Berlin");
    clock().Advance(std::chrono::hours(24 * 86));  // 2026-03-28 00:00 UTC, still winter time
    HANDLE timer = CreateWaitableTimerA(nullptr, TRUE, "WakeTimer");
    ASSERT_NE(timer, nullptr);
    LARGE_INTEGER due{};
    // A positive due time is an absolute UTC instant. 06:55 on the 29th is already summer time, so
    // it is 04:55 UTC; the winter offset would give 05:55 UTC and a wake-up at 07:55 local time.
    due.QuadPart = UtcOfLocal(Local(2026, 3, 29, 6, 55));
    ASSERT_TRUE(SetWaitableTimer(timer, &due, 0, nullptr, nullptr, TRUE));
    // The local time read after the wait shows that the virtual clock stands at the due instant,
    // 28 hours and 55 minutes after the timer was made.
    EXPECT_EQ(WaitForSingleObject(timer, INFINITE), WAIT_OBJECT_0);
    SYSTEMTIME local{};
    GetLocalTime(&local);
    EXPECT_EQ(local.wDay, 29);
    EXPECT_EQ(local.wHour, 6);
    EXPECT_EQ(local.wMinute, 55);
    CloseHandle(timer);
}

TEST_F(TimeText, CrtLocalTimeLetsTheZoneDecideSummerTime) {
    Profiles::SetTimeZone("Europe/Berlin");
    std::tm summer{};
    summer.tm_year = 2006 - 1900;
    summer.tm_mon = 6;
    summer.tm_mday = 9;
    summer.tm_hour = 21;
    summer.tm_min = 5;
    // A negative value asks the conversion to find out from the zone whether summer time holds;
    // zero or more would be taken as the caller's own statement.
    summer.tm_isdst = -1;
    __time32_t value = _mktime32(&summer);
    EXPECT_EQ(value, 1152471900);  // 2006-07-09 19:05 UTC
    // The conversion writes the completed fields back, so the flag now tells what the zone
    // decided.
    EXPECT_GT(summer.tm_isdst, 0);
    std::tm back{};
    ASSERT_EQ(_localtime32_s(&back, &value), 0);
    EXPECT_EQ(back.tm_hour, 21);
    // The copy carries the positive summer flag from above, so it takes the path where the caller
    // decides. A 32-bit time ends in January 2038, so July 2040 must fail.
    std::tm overflow = summer;
    overflow.tm_year = 2040 - 1900;
    EXPECT_EQ(_mktime32(&overflow), -1);
    EXPECT_EQ(_time32(nullptr), 1767225600);
}

TEST_F(TimeText, VersionProfileAnswersBothRecordShapes) {
    OSVERSIONINFOEXA ex{};
    // The size field tells the function which of the two record shapes it has been given, so it
    // must be set before the call.
    ex.dwOSVersionInfoSize = sizeof ex;
    ASSERT_TRUE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&ex)));
    EXPECT_EQ(ex.dwMajorVersion, 5u);
    EXPECT_EQ(ex.dwMinorVersion, 1u);
    EXPECT_EQ(ex.wProductType, VER_NT_WORKSTATION);
    EXPECT_STREQ(ex.szCSDVersion, "Service Pack 2");
    // The high word 0x0A28 is build 2600; the low word holds minor version 1 in its upper byte and
    // major version 5 in its lower byte.
    EXPECT_EQ(GetVersion(), 0x0A280105u);

    win32::testing::VersionProfile windows98;
    windows98.major = 4;
    windows98.minor = 10;
    windows98.build = 2222;
    windows98.platformId = VER_PLATFORM_WIN32_WINDOWS;
    windows98.servicePack = " A ";
    // Under this profile the extended record is refused and only the basic one is filled in. The
    // top bit of GetVersion marks a system outside the NT line.
    Profiles::SetVersion(windows98);
    EXPECT_FALSE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&ex)));
    OSVERSIONINFOA basic{};
    basic.dwOSVersionInfoSize = sizeof basic;
    ASSERT_TRUE(GetVersionExA(&basic));
    EXPECT_EQ(basic.dwPlatformId, VER_PLATFORM_WIN32_WINDOWS);
    EXPECT_EQ(basic.dwMinorVersion, 10u);
    EXPECT_EQ(GetVersion() & 0x80000000u, 0x80000000u);
}

TEST_F(TimeText, LocaleValuesAndDatePictures) {
    char text[64];
    // The returned length counts the terminator: four digits and a zero.
    ASSERT_EQ(GetLocaleInfoA(LOCALE_SYSTEM_DEFAULT, LOCALE_IDEFAULTLANGUAGE, text, sizeof text), 5);
    EXPECT_STREQ(text, "0411");
    // The date order "2" means year, month, day; "0", expected after the locale switch at the end,
    // means month, day, year.
    GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_IDATE, text, sizeof text);
    EXPECT_STREQ(text, "2");
    EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, 0x7777, text, sizeof text), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);

    SYSTEMTIME when = Local(2026, 12, 17, 9, 5);
    when.wSecond = 7;
    struct Row {
        LCID locale;
        const char* picture;
        const char* expected;
    };
    // Text in single quotes is copied as it stands, and a doubled quote inside it yields one
    // quote. The same picture gives a month name or a bare number depending on the locale.
    const Row dates[] = {
        {0x0411, "ddd dd MMM yyyy' '", "木 17 12 2026 "},
        {0x0409, "ddd dd MMM yyyy' '", "Thu 17 Dec 2026 "},
        {0x0409, "dddd, MMMM d, yy", "Thursday, December 17, 26"},
        {0x0409, "'It''s' d/M", "It's 17/12"},
    };
    for (const Row& row : dates) {
        ASSERT_GT(GetDateFormatA(row.locale, 0, &when, row.picture, text, sizeof text), 0) << row.picture;
        EXPECT_STREQ(text, row.expected);
    }
    // The first picture opens with an empty quoted pair, which prints one apostrophe ahead of the
    // hour.
    const Row times[] = {
        {0x0411, "''HH':'mm':'ss' '", "'09:05:07 "},
        {0x0409, "h:mm tt", "9:05 AM"},
        {0x0411, "tt h", "午前 9"},
    };
    for (const Row& row : times) {
        ASSERT_GT(GetTimeFormatA(row.locale, 0, &when, row.picture, text, sizeof text), 0) << row.picture;
        EXPECT_STREQ(text, row.expected);
    }
    // With no buffer and size zero the call only reports the length needed: ten characters and the
    // terminator.
    EXPECT_EQ(GetDateFormatA(0x0409, DATE_SHORTDATE, &when, nullptr, nullptr, 0), 11);  // "12/17/2026"
    // The filler shows that a buffer too short for the result is left untouched.
    std::memset(text, '#', sizeof text);
    EXPECT_EQ(GetDateFormatA(0x0409, DATE_SHORTDATE, &when, nullptr, text, 5), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(text[0], '#');
    Profiles::SetLocale(0x0409);
    GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_IDATE, text, sizeof text);
    EXPECT_STREQ(text, "0");
}

TEST(TextConversion, WideAndUtf8HonourTheDestinationSize) {
    const wchar_t* title = L"録画予約";  // four characters, twelve UTF-8 bytes
    // Ten bytes would hold four two-byte characters and a terminator, but UTF-8 needs thirteen.
    // The four bytes beyond the stated size are there to catch a write past it.
    char buffer[2 * 4 + 2 + 4];
    std::memset(buffer, '#', sizeof buffer);
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, title, -1, buffer, 2 * 4 + 2, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    for (char c : buffer) {
        EXPECT_EQ(c, '#');
    }
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, title, -1, nullptr, 0, nullptr, nullptr), 13);
    char fits[13];
    ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, title, -1, fits, sizeof fits, nullptr, nullptr), 13);
    wchar_t back[8];
    ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, fits, -1, back, 8), 5);
    EXPECT_STREQ(back, title);
    // The first three bytes are one whole character, and no terminator is added to the result.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, fits, 3, back, 8), 1);  // a count without the terminator

    const char bad[] = "A\xC0\xAF\xED\xA0\x80Z";  // an overlong slash and an encoded surrogate
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bad, -1, back, 8), 0);
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
    // Without the strict flag the bad sequences turn into replacement characters. The count
    // includes the terminator, so the last letter sits at n - 2.
    int n = MultiByteToWideChar(CP_UTF8, 0, bad, -1, back, 8);
    ASSERT_GT(n, 0);
    EXPECT_EQ(back[0], L'A');
    EXPECT_EQ(back[1], L'\uFFFD');
    EXPECT_EQ(back[n - 2], L'Z');
    EXPECT_EQ(MultiByteToWideChar(932, 0, "x", -1, back, 8), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(TextFormatting, SnprintfKeepsTheOriginalRules) {
    char out[64];
    struct Row {
        std::string text;
        const char* expected;
    };
    // Each call clears the shared buffer, checks the returned length against the text and returns
    // a copy, since the next row overwrites the buffer.
    auto format = [&](auto... args) {
        std::memset(out, 0, sizeof out);
        int n = _snprintf(out, sizeof out, args...);
        EXPECT_EQ(n, static_cast<int>(std::strlen(out)));
        return std::string(out);
    };
    LONG negative = -5;
    ULONG big = 0xDEADBEEF;
    LONGLONG stamp = 1234;
    const Row rows[] = {
        {format("%ld %d", negative, 7), "-5 7"},
        {format("%lX|%lu", big, big), "DEADBEEF|3735928559"},
        {format("%016I64d ", stamp), "0000000000001234 "},
        {format("%I64u %d", 0xFFFFFFFFFFFFFFFFULL, 3), "18446744073709551615 3"},
        {format("%S and %hs", L"録画", "narrow"), "録画 and narrow"},
        {format("%s_%08d_%02d", "qnIIC_Mutex_Local", 0x12345, 3), "qnIIC_Mutex_Local_00074565_03"},
        {format("%-4s|%5.1f|%c%%", "ab", 2.25, 'x'), "ab  |  2.2|x%"},
        {format("%p", reinterpret_cast<void*>(0x12FF7C)), "000000000012FF7C"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.text, row.expected);
    }
    int sink = 99;
    // %n prints nothing and stores nothing: the count covers "abcd", and the variable keeps its
    // value.
    EXPECT_EQ(_snprintf(out, sizeof out, "ab%ncd", &sink), 4);
    EXPECT_EQ(sink, 99);

    char exact[4];
    std::memset(exact, '#', sizeof exact);
    EXPECT_EQ(_snprintf(exact, 4, "%s", "abcd"), 4);
    EXPECT_EQ(std::string(exact, 4), "abcd");  // no room for the terminator: none written
    std::memset(exact, '#', sizeof exact);
    // Five digits do not fit in three bytes, so the result is -1, three digits are kept and the
    // fourth byte stays as it was.
    EXPECT_EQ(_snprintf(exact, 3, "%d", 12345), -1);
    EXPECT_EQ(std::string(exact, 4), "123#");
    char wide[2048];
    // wsprintfA takes no size; it stops by itself at 1024 bytes with the terminator, well inside
    // this buffer.
    EXPECT_EQ(wsprintfA(wide, "%s", std::string(3000, 'x').c_str()), 1023);
}

}  // namespace
