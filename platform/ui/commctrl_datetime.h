/*
 * Lists the styles, messages and notifications through which a program sets up a picker, reads or
 * writes its SYSTEMTIME, and learns of changes.
 */
#pragma once
// The date and time picker: a date or a time shown in fields that arrows, digits and a spin change.

#include "platform/ui/commctrl.h"
#include "platform/win32/windows.h"

#define DATETIMEPICK_CLASSA "SysDateTimePick32"
#define DATETIMEPICK_CLASS DATETIMEPICK_CLASSA

inline constexpr DWORD DTS_SHORTDATEFORMAT = 0x0000;
inline constexpr DWORD DTS_UPDOWN = 0x0001;
inline constexpr DWORD DTS_SHOWNONE = 0x0002;
inline constexpr DWORD DTS_LONGDATEFORMAT = 0x0004;
// Contains the DTS_UPDOWN bit: 0x9 = 0x8 | 0x1, so a time picker also tests as having a spin.
inline constexpr DWORD DTS_TIMEFORMAT = 0x0009;
inline constexpr DWORD DTS_SHORTDATECENTURYFORMAT = 0x000C;
inline constexpr DWORD DTS_APPCANPARSE = 0x0010;
inline constexpr DWORD DTS_RIGHTALIGN = 0x0020;

// Equal to LVM_FIRST: 0x1001 reads the time here but sets a background colour in a list view.
inline constexpr UINT DTM_FIRST = 0x1000;
inline constexpr UINT DTM_GETSYSTEMTIME = DTM_FIRST + 1;
inline constexpr UINT DTM_SETSYSTEMTIME = DTM_FIRST + 2;
inline constexpr UINT DTM_GETRANGE = DTM_FIRST + 3;
inline constexpr UINT DTM_SETRANGE = DTM_FIRST + 4;
inline constexpr UINT DTM_SETFORMATA = DTM_FIRST + 5;

inline constexpr WPARAM GDT_ERROR = static_cast<WPARAM>(-1);
inline constexpr WPARAM GDT_VALID = 0;
// Means the picker holds no date, which goes with DTS_SHOWNONE.
inline constexpr WPARAM GDT_NONE = 1;
inline constexpr WPARAM GDTR_MIN = 0x0001;
inline constexpr WPARAM GDTR_MAX = 0x0002;

inline constexpr UINT DTN_FIRST2 = 0U - 753U;
inline constexpr UINT DTN_CLOSEUP = DTN_FIRST2;
inline constexpr UINT DTN_DROPDOWN = DTN_FIRST2 - 1;
// Works out as 0 - 759.
inline constexpr UINT DTN_DATETIMECHANGE = DTN_FIRST2 - 6;

// Check dwFlags first; st carries a time only with GDT_VALID.
struct NMDATETIMECHANGE {
    NMHDR nmhdr;
    DWORD dwFlags;
    SYSTEMTIME st;
};
using LPNMDATETIMECHANGE = NMDATETIMECHANGE*;

#define DTM_SETFORMAT DTM_SETFORMATA
#define DateTime_GetSystemtime(hdp, pst) \
    SendMessageA(hdp, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(pst))
#define DateTime_SetSystemtime(hdp, gd, pst) \
    SendMessageA(hdp, DTM_SETSYSTEMTIME, gd, reinterpret_cast<LPARAM>(pst))
#define DateTime_SetFormat(hdp, sz) SendMessageA(hdp, DTM_SETFORMATA, 0, reinterpret_cast<LPARAM>(sz))
