/*
 * Supplies the system version, locale and time zone, and converts between local and UTC time. Test
 * overrides of version and locale sit in optionals behind one mutex, while a zone override goes
 * into the process's TZ variable so that the C library's conversions follow it. ResetProfiles
 * undoes all three and relies on the TZ value saved at the first zone change.
 */
#include "platform/win32/profile.h"

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>

namespace win32::detail {
namespace {

std::mutex gMutex;
std::optional<testing::VersionProfile> gVersion;
std::optional<LCID> gLocale;
std::optional<std::string> gHostZone;  // the TZ value before a test changed it
bool gZoneChanged = false;

// The text is read as hex with or without 0x, so 409 and 0x0409 both give 0x0409; other values
// fall back to 0x0411.
LCID LocaleFromEnvironment() {
    if (const char* text = std::getenv("VEMBA_LCID"); text && *text) {
        LCID value = static_cast<LCID>(std::strtoul(text, nullptr, 16));
        if (value == 0x0409 || value == 0x0411) {
            return value;
        }
    }
    return 0x0411;
}

void ApplyZone(const std::optional<std::string>& zone) {
    if (zone) {
        ::setenv("TZ", zone->c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
    // Years start in March here, so a leap day falls last. 1970-01-01 becomes year 1969 with era
    // 4, yoe 369, doy 306 and doe 135080: 4 * 146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    auto yoe = static_cast<unsigned>(y - era * 400);
    unsigned doy = (153 * static_cast<unsigned>(m + (m > 2 ? -3 : 9)) + 2) / 5 + static_cast<unsigned>(d) - 1;
    unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

testing::VersionProfile CurrentVersion() {
    std::lock_guard lock(gMutex);
    return gVersion.value_or(testing::VersionProfile{});
}

LCID CurrentLocale() {
    std::lock_guard lock(gMutex);
    if (!gLocale) {
        // Read once and kept until a reset, so a later change of the variable goes unseen.
        gLocale = LocaleFromEnvironment();
    }
    return *gLocale;
}

void ResetProfiles() {
    std::lock_guard lock(gMutex);
    gVersion.reset();
    gLocale.reset();
    if (gZoneChanged) {
        ApplyZone(gHostZone);
        gZoneChanged = false;
    }
}

std::int64_t UtcOffsetAt(std::int64_t unixSeconds) {
    std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm fields{};
    ::localtime_r(&t, &fields);
    return fields.tm_gmtoff;
}

LocalFields LocalFromUnix(std::int64_t unixSeconds) {
    std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm f{};
    ::localtime_r(&t, &f);
    return {f.tm_year + 1900, f.tm_mon + 1, f.tm_mday, f.tm_hour, f.tm_min, f.tm_sec, f.tm_wday};
}

std::int64_t UnixFromLocal(int year, int month, int day, int hour, int minute, int second) {
    std::int64_t asUtc = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    std::int64_t before = UtcOffsetAt(asUtc - 86400);
    std::int64_t after = UtcOffsetAt(asUtc + 86400);
    // An offset counts only if it holds at the instant it produces. For a repeated 01:30 in New
    // York, offsets -14400 and -18000 give 05:30 and 06:30 UTC; both hold and the earlier wins.
    std::optional<std::int64_t> best;
    for (std::int64_t offset : {before, after}) {
        std::int64_t candidate = asUtc - offset;
        if (UtcOffsetAt(candidate) == offset && (!best || candidate < *best)) {
            best = candidate;
        }
    }
    return best.value_or(asUtc - before);
}

}  // namespace win32::detail

namespace win32::testing {

void Profiles::SetVersion(const VersionProfile& profile) {
    std::lock_guard lock(detail::gMutex);
    detail::gVersion = profile;
}

void Profiles::SetLocale(LCID locale) {
    std::lock_guard lock(detail::gMutex);
    detail::gLocale = locale;
}

void Profiles::SetTimeZone(const std::string& zone) {
    std::lock_guard lock(detail::gMutex);
    // Only the first change saves TZ; a second save would take a test's zone for the host's.
    if (!detail::gZoneChanged) {
        const char* current = std::getenv("TZ");
        detail::gHostZone = current ? std::optional<std::string>(current) : std::nullopt;
        detail::gZoneChanged = true;
    }
    detail::ApplyZone(zone.empty() ? detail::gHostZone : std::optional<std::string>(zone));
}

}  // namespace win32::testing
