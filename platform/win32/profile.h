#pragma once
// The machine's profile: version, locale and time zone. Production: Windows XP SP2, the locale of
// $VEMBA_LCID (hex, else ja-JP) and the host's zone; tests choose through win32::testing::Profiles.

#include <cstdint>

#include "platform/win32/testing/seams.h"

namespace win32::detail {

testing::VersionProfile CurrentVersion();
LCID CurrentLocale();
void ResetProfiles();
// Puts the power side back: capabilities, scripts, records, execution states, privileges.
void ResetPower();
// The machine's sound cards back to the default card; open mixer handles and notices dropped.
void ResetMixers();

// Local time on the system's zone rules, in seconds since 1970 UTC.
struct LocalFields {
    int year, month, day, hour, minute, second;  // month 1-12
    int dayOfWeek;                               // 0 Sunday
};
// Seconds east of UTC at an instant.
std::int64_t UtcOffsetAt(std::int64_t unixSeconds);
LocalFields LocalFromUnix(std::int64_t unixSeconds);
// The instant of a local time. An hour repeated at a change back to standard time gives its first
// occurrence; a time skipped by a change forward counts with the offset before the change.
std::int64_t UnixFromLocal(int year, int month, int day, int hour, int minute, int second);

}  // namespace win32::detail
