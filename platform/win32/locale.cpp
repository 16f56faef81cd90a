// Version profile, locale values and date and time pictures.

#include <array>
#include <cstring>
#include <string>

#include "platform/win32/profile.h"
#include "platform/win32/windows.h"

namespace win32::detail {
namespace {

// The fixed texts of one locale. GetLocaleInfoA hands them out as they are, while the date and
// time formatters use the three pictures as patterns for Expand and take names and markers from
// the rest.
struct LocaleTable {
    LCID id;
    const char* languageHex;  // LOCALE_ILANGUAGE / IDEFAULTLANGUAGE
    const char* language;
    const char* englishLanguage;
    const char* englishCountry;
    const char* iso639;
    const char* iso3166;
    const char* countryCode;
    const char* ansiCodePage;
    const char* dateOrder;  // LOCALE_IDATE: 0 M-D-Y, 1 D-M-Y, 2 Y-M-D
    const char* dateSeparator;
    const char* shortDate;
    const char* longDate;
    const char* timeFormat;
    const char* clock24;  // LOCALE_ITIME
    const char* am;
    const char* pm;
    std::array<const char*, 7> days;  // Sunday first
    std::array<const char*, 7> abbrevDays;
    std::array<const char*, 12> months;
    std::array<const char*, 12> abbrevMonths;
    const char* era;
};

// The values are matched to the fields by position, and most are plain strings, so a swapped pair
// would still compile. The quoted characters in the long date are literals for Expand.
constexpr LocaleTable kJapanese{
    0x0411,
    "0411",
    "日本語",
    "Japanese",
    "Japan",
    "ja",
    "JP",
    "81",
    "932",
    "2",
    "/",
    "yyyy/MM/dd",
    "yyyy'年'M'月'd'日'",
    "H:mm:ss",
    "1",
    "午前",
    "午後",
    {"日曜日", "月曜日", "火曜日", "水曜日", "木曜日", "金曜日", "土曜日"},
    {"日", "月", "火", "水", "木", "金", "土"},
    {"1月", "2月", "3月", "4月", "5月", "6月", "7月", "8月", "9月", "10月", "11月", "12月"},
    {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"},
    "西暦"};

// Also stands in for the invariant locale, see TableFor.
constexpr LocaleTable kEnglish{
    0x0409,
    "0409",
    "English (United States)",
    "English",
    "United States",
    "en",
    "US",
    "1",
    "1252",
    "0",
    "/",
    "M/d/yyyy",
    "dddd, MMMM dd, yyyy",
    "h:mm:ss tt",
    "0",
    "AM",
    "PM",
    {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"},
    {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"},
    {"January", "February", "March", "April", "May", "June", "July", "August", "September", "October",
     "November", "December"},
    {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"},
    "A.D."};

// The table for a locale id, or null (ERROR_INVALID_PARAMETER).
const LocaleTable* TableFor(LCID locale) {
    // The user and system pseudo ids and 0 are resolved first, so the tests below see a concrete
    // id. A null result leaves the last error untouched; the callers set it.
    if (locale == LOCALE_USER_DEFAULT || locale == LOCALE_SYSTEM_DEFAULT || locale == 0) {
        locale = CurrentLocale();
    }
    if (locale == LOCALE_INVARIANT) {
        return &kEnglish;
    }
    // Only the language half of the id counts, so a different sort order in the upper bits, as in
    // 0x00010411, still finds the Japanese table.
    switch (locale & 0xFFFF) {
        case 0x0411:
            return &kJapanese;
        case 0x0409:
            return &kEnglish;
        default:
            return nullptr;
    }
}

// Copies a text with its terminator, or answers the size when `size` is 0.
int CopyOut(const std::string& text, LPSTR out, int size) {
    // Counted in bytes, not characters: the Japanese morning marker is two characters of three
    // UTF-8 bytes each, so it needs 7.
    int needed = static_cast<int>(text.size()) + 1;
    // Tested before the buffer, so a size query may pass a null pointer.
    if (size == 0) {
        return needed;
    }
    if (!out || size < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A short buffer gets nothing at all, unlike the cut values of the ini functions.
    if (size < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(out, text.c_str(), text.size() + 1);
    return needed;
}

// The caller must strip flag bits from the type first, because the ranges and the switch compare
// the whole value. Only an unknown type clears *found, so an empty text can still be a valid
// answer.
std::string LocaleValue(const LocaleTable& t, LCTYPE type, bool* found) {
    *found = true;
    if (type >= LOCALE_SDAYNAME1 && type < LOCALE_SDAYNAME1 + 7) {
        // Offset 0 is Monday and becomes index 1; offset 6 is Sunday and becomes 7 % 7 = 0, the
        // first array entry.
        return t.days[(type - LOCALE_SDAYNAME1 + 1) % 7];  // the names start on Monday
    }
    if (type >= LOCALE_SABBREVDAYNAME1 && type < LOCALE_SABBREVDAYNAME1 + 7) {
        return t.abbrevDays[(type - LOCALE_SABBREVDAYNAME1 + 1) % 7];
    }
    if (type >= LOCALE_SMONTHNAME1 && type < LOCALE_SMONTHNAME1 + 12) {
        return t.months[type - LOCALE_SMONTHNAME1];
    }
    if (type >= LOCALE_SABBREVMONTHNAME1 && type < LOCALE_SABBREVMONTHNAME1 + 12) {
        return t.abbrevMonths[type - LOCALE_SABBREVMONTHNAME1];
    }
    switch (type) {
        case LOCALE_ILANGUAGE:
        case LOCALE_IDEFAULTLANGUAGE:
            return t.languageHex;
        case LOCALE_SLANGUAGE:
            return t.language;
        case LOCALE_SENGLANGUAGE:
            return t.englishLanguage;
        case LOCALE_SENGCOUNTRY:
            return t.englishCountry;
        case LOCALE_SISO639LANGNAME:
            return t.iso639;
        case LOCALE_SISO3166CTRYNAME:
            return t.iso3166;
        case LOCALE_ICOUNTRY:
        case LOCALE_IDEFAULTCOUNTRY:
            return t.countryCode;
        case LOCALE_IDEFAULTCODEPAGE:
            return t.id == 0x0411 ? "932" : "437";  // the OEM page
        case LOCALE_IDEFAULTANSICODEPAGE:
            return t.ansiCodePage;
        case LOCALE_SDECIMAL:
            return ".";
        case LOCALE_STHOUSAND:
            return ",";
        case LOCALE_SDATE:
            return t.dateSeparator;
        case LOCALE_STIME:
            return ":";
        case LOCALE_SSHORTDATE:
            return t.shortDate;
        case LOCALE_SLONGDATE:
            return t.longDate;
        case LOCALE_IDATE:
        case LOCALE_ILDATE:
            return t.dateOrder;
        case LOCALE_ITIME:
            return t.clock24;
        case LOCALE_STIMEFORMAT:
            return t.timeFormat;
        case LOCALE_S1159:
            return t.am;
        case LOCALE_S2359:
            return t.pm;
        default:
            *found = false;
            return {};
    }
}

// The width is a minimum and never cuts: 5 at width 2 gives "05", and 2024 at width 1 stays
// "2024".
std::string Padded(int value, int width) {
    std::string text = std::to_string(value);
    while (static_cast<int>(text.size()) < width) {
        text.insert(text.begin(), '0');
    }
    return text;
}

// Expands a picture: runs of the picture letters are fields, quoted text is literal, "''" is a quote,
// everything else is copied.
template <typename Field>
std::string Expand(const std::string& picture, const char* letters, Field field) {
    std::string out;
    bool quoted = false;
    for (std::size_t i = 0; i < picture.size();) {
        char c = picture[i];
        if (c == '\'') {
            // Looked at before the toggle, so a doubled quote yields one quote both inside and
            // outside quoted text. The picture h 'o''clock' therefore gives the hour followed by
            // o'clock.
            if (i + 1 < picture.size() && picture[i + 1] == '\'') {
                out += '\'';
                i += 2;
                continue;
            }
            quoted = !quoted;
            ++i;
            continue;
        }
        // The match is case-sensitive, which keeps the month letter M apart from the minute letter
        // m. Bytes of non-ASCII characters match no letter and pass through one by one.
        if (quoted || !std::strchr(letters, c)) {
            out += c;
            ++i;
            continue;
        }
        // The whole run goes to the callback at once: "yyyy/MM/dd" makes three calls, with runs of
        // 4, 2 and 2.
        std::size_t run = 1;
        while (i + run < picture.size() && picture[i + run] == c) {
            ++run;
        }
        out += field(c, static_cast<int>(run));
        i += run;
    }
    return out;
}

std::string DateField(const LocaleTable& t, const SYSTEMTIME& d, char c, int run) {
    switch (c) {
        case 'd':
            // For one or two letters the run length is also the minimum width, so day 5 is "5" or
            // "05". Three letters give the short name and more give the full one.
            if (run <= 2) {
                return Padded(d.wDay, run);
            }
            return run == 3 ? t.abbrevDays[d.wDayOfWeek % 7] : t.days[d.wDayOfWeek % 7];
        case 'M':
            if (run <= 2) {
                return Padded(d.wMonth, run);
            }
            // Relies on a month from 1 to 12; GetDateFormatA checks a caller's date before it gets
            // here.
            return run == 3 ? t.abbrevMonths[d.wMonth - 1] : t.months[d.wMonth - 1];
        case 'y':
            // For 2005 one letter gives "5", two give "05", and three or more give "2005".
            if (run == 1) {
                return std::to_string(d.wYear % 100);
            }
            if (run == 2) {
                return Padded(d.wYear % 100, 2);
            }
            return Padded(d.wYear, 4);
        default:  // 'g'
            return t.era;
    }
}

std::string TimeField(const LocaleTable& t, const SYSTEMTIME& s, DWORD flags, char c, int run) {
    bool force24 = (flags & TIME_FORCE24HOURFORMAT) != 0;
    switch (c) {
        case 'h':
            // With the 24-hour flag the letter h skips the 12-hour conversion and falls through to
            // behave like H.
            if (!force24) {
                // Hours 0 and 12 both show as 12, and 15 shows as 3.
                int hour = s.wHour % 12 == 0 ? 12 : s.wHour % 12;
                return Padded(hour, std::min(run, 2));
            }
            [[fallthrough]];
        case 'H':
            // A run longer than two letters still pads to two digits only.
            return Padded(s.wHour, std::min(run, 2));
        case 'm':
            return Padded(s.wMinute, std::min(run, 2));
        case 's':
            return Padded(s.wSecond, std::min(run, 2));
        default: {  // 't'
            if (flags & TIME_NOTIMEMARKER) {
                return {};
            }
            std::string marker = s.wHour < 12 ? t.am : t.pm;
            // A single t takes the first character of the marker, not its first byte. The loop
            // adds the continuation bytes, so "PM" gives "P" and a Japanese marker gives one whole
            // three-byte character.
            if (run == 1 && !marker.empty()) {
                std::size_t length = 1;
                while (length < marker.size() &&
                       (static_cast<unsigned char>(marker[length]) & 0xC0) == 0x80) {
                    ++length;
                }
                return marker.substr(0, length);
            }
            return marker;
        }
    }
}

// Drops minutes, seconds and their separators from a locale's own picture as the flags ask.
std::string TrimTimePicture(std::string picture, DWORD flags) {
    // Removes the first run of the letter together with the separators before it. In "h:mm:ss tt"
    // the seconds go with their colon, leaving "h:mm tt", and dropping the minutes then leaves "h
    // tt". A picture without the letter is unchanged.
    auto dropField = [&](char letter) {
        std::size_t at = picture.find(letter);
        if (at == std::string::npos) {
            return;
        }
        std::size_t end = at;
        while (end < picture.size() && picture[end] == letter) {
            ++end;
        }
        std::size_t start = at;
        // Walks back until the previous field letter or the start of the picture.
        while (start > 0 && std::strchr("hHmst", picture[start - 1]) == nullptr) {
            --start;
        }
        picture.erase(start, end - start);
    };
    // The flag that drops minutes drops the seconds as well, so it appears in both tests.
    if (flags & (TIME_NOSECONDS | TIME_NOMINUTESORSECONDS)) {
        dropField('s');
    }
    if (flags & TIME_NOMINUTESORSECONDS) {
        dropField('m');
    }
    return picture;
}

// Returns a copy, so the formatter can correct fields without touching the caller's record; null
// stands for the current local time.
SYSTEMTIME NowOrGiven(const SYSTEMTIME* given) {
    if (given) {
        return *given;
    }
    SYSTEMTIME now;
    GetLocalTime(&now);
    return now;
}

// Lets the file time conversion judge the date. The time fields are cleared in a copy first, so
// that a bad hour does not make a good date fail.
bool ValidDate(const SYSTEMTIME& d) {
    FILETIME ignored;
    SYSTEMTIME probe = d;
    probe.wHour = probe.wMinute = probe.wSecond = probe.wMilliseconds = 0;
    return SystemTimeToFileTime(&probe, &ignored) != FALSE;
}

}  // namespace
}  // namespace win32::detail

using namespace win32::detail;

extern "C" {

DWORD GetVersion() {
    auto v = CurrentVersion();
    // The major version is in the lowest byte and the minor version above it. On the NT family the
    // build fills the upper word with its top bit clear: 5.1 build 2600 gives 0x0A280105.
    // Otherwise the top bit is set and the build is left out, so 4.10 gives 0x80000A04.
    DWORD low = (v.major & 0xFF) | ((v.minor & 0xFF) << 8);
    if (v.platformId == VER_PLATFORM_WIN32_NT) {
        return low | ((v.build & 0x7FFF) << 16);
    }
    return low | 0x80000000u;
}

// The caller must fill in dwOSVersionInfoSize before the call, since that field alone decides
// which of the two records is written.
BOOL GetVersionExA(LPOSVERSIONINFOA info) {
    auto v = CurrentVersion();
    if (!info || (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA) &&
                  info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXA))) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    bool extended = info->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXA);
    if (extended && v.platformId != VER_PLATFORM_WIN32_NT) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);  // the 95 family knows only the basic record
        return FALSE;
    }
    info->dwMajorVersion = v.major;
    info->dwMinorVersion = v.minor;
    // Outside the NT family the upper word repeats the version: 4.10 build 2222 is reported as
    // 0x040A08AE.
    info->dwBuildNumber =
        v.platformId == VER_PLATFORM_WIN32_NT ? v.build : (v.build | (v.major << 24) | (v.minor << 16));
    info->dwPlatformId = v.platformId;
    // Clearing the field and copying at most one byte less than its size leaves a terminator even
    // when the service pack text is too long.
    std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
    std::strncpy(info->szCSDVersion, v.servicePack.c_str(), sizeof info->szCSDVersion - 1);
    if (extended) {
        // The extended record begins with the fields of the basic one, and the size check above
        // has confirmed that the caller declared the larger record.
        auto* ex = reinterpret_cast<OSVERSIONINFOEXA*>(info);
        ex->wServicePackMajor = v.servicePackMajor;
        ex->wServicePackMinor = v.servicePackMinor;
        ex->wSuiteMask = v.suiteMask;
        ex->wProductType = v.productType;
        ex->wReserved = 0;
    }
    return TRUE;
}

// The user, system and thread queries all answer with the one locale of the current profile.
LCID GetUserDefaultLCID() {
    return CurrentLocale();
}

LCID GetSystemDefaultLCID() {
    return CurrentLocale();
}

LCID GetThreadLocale() {
    return CurrentLocale();
}

LANGID GetUserDefaultLangID() {
    // A language id is the lower 16 bits of a locale id.
    return static_cast<LANGID>(CurrentLocale() & 0xFFFF);
}

LANGID GetSystemDefaultLangID() {
    return static_cast<LANGID>(CurrentLocale() & 0xFFFF);
}

// Matches the UTF-8 texts that this file returns. The code page values from GetLocaleInfoA come
// from the locale table instead and differ from this.
UINT GetACP() {
    return CP_UTF8;
}

UINT GetOEMCP() {
    return CP_UTF8;
}

int GetLocaleInfoA(LCID locale, LCTYPE type, LPSTR data, int size) {
    const LocaleTable* table = TableFor(locale);
    // Only texts are produced, so a request for a binary number is refused rather than answered
    // with digits.
    if (!table || (type & LOCALE_RETURN_NUMBER)) {
        SetLastError(table ? ERROR_INVALID_FLAGS : ERROR_INVALID_PARAMETER);
        return 0;
    }
    bool found = false;
    // There are no user overrides here, so the flag is simply removed before the type is matched.
    std::string value = LocaleValue(*table, type & ~LOCALE_NOUSEROVERRIDE, &found);
    if (!found) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    return CopyOut(value, data, size);
}

// Parameters are checked before flags, so a call wrong in both ways reports
// ERROR_INVALID_PARAMETER. A null date means today, and the result counts bytes including the
// terminator.
int GetDateFormatA(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCSTR picture, LPSTR out, int size) {
    const LocaleTable* table = TableFor(locale);
    // Removed first, because the test below refuses a picture combined with any remaining flag.
    flags &= ~LOCALE_NOUSEROVERRIDE;
    if (!table || (date && !ValidDate(*date))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The flags choose between the locale's own pictures, so they exclude a caller's picture and
    // each other. With neither flag the short date is used.
    if ((picture && flags != 0) || (flags & ~(DATE_SHORTDATE | DATE_LONGDATE)) ||
        flags == (DATE_SHORTDATE | DATE_LONGDATE)) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    SYSTEMTIME d = NowOrGiven(date);
    if (date) {
        // The day of the week is the date's own, whatever the caller left in the field.
        FILETIME ft;
        SYSTEMTIME day = d;
        // ValidDate did not look at the time fields, so they are cleared here too; a bad hour
        // would otherwise fail the conversion and leave ft unset.
        day.wHour = day.wMinute = day.wSecond = day.wMilliseconds = 0;
        SystemTimeToFileTime(&day, &ft);
        FileTimeToSystemTime(&ft, &day);
        d.wDayOfWeek = day.wDayOfWeek;
    }
    // For 5 March 2024 the English table gives "3/5/2024" in the short form and "Tuesday, March
    // 05, 2024" in the long one.
    std::string pattern = picture ? picture : (flags & DATE_LONGDATE ? table->longDate : table->shortDate);
    std::string text = Expand(pattern, "dMyg", [&](char c, int run) { return DateField(*table, d, c, run); });
    return CopyOut(text, out, size);
}

int GetTimeFormatA(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCSTR picture, LPSTR out, int size) {
    const LocaleTable* table = TableFor(locale);
    flags &= ~LOCALE_NOUSEROVERRIDE;
    // Only the time fields are checked, so the caller may leave the date part unset. A second of
    // 60 is refused.
    if (!table || (time && (time->wHour > 23 || time->wMinute > 59 || time->wSecond > 59 ||
                            time->wMilliseconds > 999))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Unlike the date flags, these may be combined with each other and with a caller's picture.
    if (flags & ~(TIME_NOMINUTESORSECONDS | TIME_NOSECONDS | TIME_NOTIMEMARKER | TIME_FORCE24HOURFORMAT)) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    SYSTEMTIME t = NowOrGiven(time);
    // The flags trim a caller's picture as well as the locale's. For 15:04:05 in English with
    // TIME_NOSECONDS the picture becomes "h:mm tt" and the text "3:04 PM".
    std::string pattern = TrimTimePicture(picture ? picture : table->timeFormat, flags);
    std::string text =
        Expand(pattern, "hHmst", [&](char c, int run) { return TimeField(*table, t, flags, c, run); });
    return CopyOut(text, out, size);
}

}  // extern "C"
