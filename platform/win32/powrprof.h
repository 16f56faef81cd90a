#pragma once
// The power-profile library "powrprof.dll": its records in their exact layout and its seven calls. Programs
// load it by name (or by its path in the system folder) and look the calls up; the library is part of this
// stand-in and never touches the host. The global policy is kept in HKEY_LOCAL_MACHINE as the raw record.

#include <cstddef>

#include "platform/win32/windows.h"

enum POWER_ACTION : std::int32_t {
    PowerActionNone = 0,
    PowerActionReserved,
    PowerActionSleep,
    PowerActionHibernate,
    PowerActionShutdown,
    PowerActionShutdownReset,
    PowerActionShutdownOff,
    PowerActionWarmEject,
};

enum SYSTEM_POWER_STATE : std::int32_t {
    PowerSystemUnspecified = 0,
    PowerSystemWorking,
    PowerSystemSleeping1,
    PowerSystemSleeping2,
    PowerSystemSleeping3,
    PowerSystemHibernate,
    PowerSystemShutdown,
    PowerSystemMaximum,
};

struct POWER_ACTION_POLICY {
    POWER_ACTION Action;
    DWORD Flags;
    DWORD EventCode;
};

struct SYSTEM_POWER_LEVEL {
    BOOLEAN Enable;
    UCHAR Spare[3];
    DWORD BatteryLevel;
    POWER_ACTION_POLICY PowerPolicy;
    SYSTEM_POWER_STATE MinSystemState;
};

inline constexpr int NUM_DISCHARGE_POLICIES = 4;

struct GLOBAL_USER_POWER_POLICY {
    ULONG Revision;
    POWER_ACTION_POLICY PowerButtonAc;
    POWER_ACTION_POLICY PowerButtonDc;
    POWER_ACTION_POLICY SleepButtonAc;
    POWER_ACTION_POLICY SleepButtonDc;
    POWER_ACTION_POLICY LidCloseAc;
    POWER_ACTION_POLICY LidCloseDc;
    SYSTEM_POWER_LEVEL DischargePolicy[NUM_DISCHARGE_POLICIES];
    ULONG GlobalFlags;
};

struct GLOBAL_MACHINE_POWER_POLICY {
    ULONG Revision;
    SYSTEM_POWER_STATE LidOpenWakeAc;
    SYSTEM_POWER_STATE LidOpenWakeDc;
    ULONG BroadcastCapacityResolution;
};

struct GLOBAL_POWER_POLICY {
    GLOBAL_USER_POWER_POLICY user;
    GLOBAL_MACHINE_POWER_POLICY mach;
};
using PGLOBAL_POWER_POLICY = GLOBAL_POWER_POLICY*;

static_assert(sizeof(POWER_ACTION_POLICY) == 12);
static_assert(sizeof(SYSTEM_POWER_LEVEL) == 24 && offsetof(SYSTEM_POWER_LEVEL, PowerPolicy) == 8);
static_assert(offsetof(GLOBAL_USER_POWER_POLICY, DischargePolicy) == 76);
static_assert(offsetof(GLOBAL_USER_POWER_POLICY, GlobalFlags) == 172 &&
              sizeof(GLOBAL_USER_POWER_POLICY) == 176);
static_assert(sizeof(GLOBAL_MACHINE_POWER_POLICY) == 16);
static_assert(offsetof(GLOBAL_POWER_POLICY, mach) == 176 && sizeof(GLOBAL_POWER_POLICY) == 192);

// GlobalFlags of the user part.
inline constexpr ULONG EnableSysTrayBatteryMeter = 0x01;
inline constexpr ULONG EnableMultiBatteryDisplay = 0x02;
inline constexpr ULONG EnablePasswordLogon = 0x04;
inline constexpr ULONG EnableWakeOnRing = 0x08;
inline constexpr ULONG EnableVideoDimDisplay = 0x10;

// A scheme's own policy; this stand-in keeps none, so the calls accept only a null one.
struct POWER_POLICY;
using PPOWER_POLICY = POWER_POLICY*;

extern "C" {

// Suspends (or hibernates) the stand-in machine: unless `force` is set, every power listener is asked
// first and one refusal fails the call; then the listeners hear PBT_APMSUSPEND, the machine sleeps until the
// earliest timer armed with resume (unless `disableWakeEvents`) or an explicit resume, and the listeners hear
// the resume. On the virtual clock the sleep is one jump of the clock. FALSE when refused or not allowed.
BOOLEAN SetSuspendState(BOOLEAN hibernate, BOOLEAN force, BOOLEAN disableWakeEvents);
BOOLEAN IsPwrSuspendAllowed();
BOOLEAN IsPwrHibernateAllowed();
BOOLEAN GetActivePwrScheme(PUINT scheme);
BOOLEAN SetActivePwrScheme(UINT scheme, PGLOBAL_POWER_POLICY global, PPOWER_POLICY policy);
BOOLEAN ReadGlobalPwrPolicy(PGLOBAL_POWER_POLICY policy);
BOOLEAN WriteGlobalPwrPolicy(PGLOBAL_POWER_POLICY policy);

}  // extern "C"

using PFN_SetSuspendState = decltype(&SetSuspendState);
using PFN_IsPwrSuspendAllowed = decltype(&IsPwrSuspendAllowed);
using PFN_IsPwrHibernateAllowed = decltype(&IsPwrHibernateAllowed);
using PFN_GetActivePwrScheme = decltype(&GetActivePwrScheme);
using PFN_SetActivePwrScheme = decltype(&SetActivePwrScheme);
using PFN_ReadGlobalPwrPolicy = decltype(&ReadGlobalPwrPolicy);
using PFN_WriteGlobalPwrPolicy = decltype(&WriteGlobalPwrPolicy);
