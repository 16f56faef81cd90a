// The stand-in machine's power side: the "powrprof.dll" calls, suspend and resume on the clock, execution
// state, session end and the shut-down privilege. Nothing here reaches the host's power management.

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/clock_threads.h"
#include "platform/base/debug_log.h"
#include "platform/win32/ext.h"
#include "platform/win32/handles.h"
#include "platform/win32/powrprof.h"
#include "platform/win32/profile.h"
#include "platform/win32/testing/seams.h"
#include "platform/win32/timers.h"

namespace win32::detail {
namespace {

constexpr const char* kPowerKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Controls Folder\\PowerCfg";
constexpr const char* kGlobalPolicyKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Controls Folder\\PowerCfg\\GlobalPowerPolicy";
// DefaultPolicy writes this revision and StorePolicy refuses a record with another in either half.
constexpr ULONG kPolicyRevision = 1;
// Valid scheme numbers are 0 to 5.
constexpr UINT kSchemeCount = 6;

// The mutex guards every other field. Listeners are called with it released, since they may call
// back into functions that take it.
struct PowerState {
    std::mutex mutex;
    std::map<int, win32ext::PowerListener> powerListeners;
    std::map<int, win32ext::SessionEndListener> sessionListeners;
    // Shared by both listener maps and only counted up, so an old subscription cannot erase a
    // newer listener.
    int nextListener = 1;
    testing::Power::Capabilities capabilities;
    // Used up by the next sleep, whatever ends that sleep.
    std::optional<base::Duration> userResumeAfter;
    bool suspended = false;
    bool resumeRequested = false;
    std::vector<testing::Power::Suspend> suspends;
    std::vector<UINT> sessionEnds;
    // Keyed by thread id and stored without ES_CONTINUOUS.
    std::map<DWORD, EXECUTION_STATE> executionStates;
    // One flag for the whole process; token objects carry no privileges of their own.
    bool shutdownEnabled = false;
};

// Created on first use, so listeners can be added even during static initialisation.
PowerState& State() {
    static PowerState state;
    return state;
}

// Returns copies so that a listener can subscribe, unsubscribe or query the state while it is
// being called. One removed after the copy was made may still get that event.
std::vector<win32ext::PowerListener> PowerListeners() {
    std::lock_guard lock(State().mutex);
    std::vector<win32ext::PowerListener> listeners;
    for (auto& [id, listener] : State().powerListeners) {
        listeners.push_back(listener);
    }
    return listeners;
}

void Broadcast(WPARAM event, LPARAM data) {
    for (auto& listener : PowerListeners()) {
        listener(event, data);
    }
}

// True when every listener allows the suspend.
bool QuerySuspend() {
    for (auto& listener : PowerListeners()) {
        if (listener(PBT_APMQUERYSUSPEND, 1) == BROADCAST_QUERY_DENY) {
            VEMBA_DEBUG("power", "suspend refused by a listener");
            Broadcast(PBT_APMQUERYSUSPENDFAILED, 0);
            return false;
        }
    }
    return true;
}

// Fields not set here stay zero. The record is not written to the registry; it stands in for as
// long as nothing is stored.
GLOBAL_POWER_POLICY DefaultPolicy() {
    GLOBAL_POWER_POLICY policy{};
    policy.user.Revision = kPolicyRevision;
    policy.user.PowerButtonAc.Action = PowerActionShutdownOff;
    policy.user.PowerButtonDc.Action = PowerActionShutdownOff;
    policy.user.SleepButtonAc.Action = PowerActionSleep;
    policy.user.SleepButtonDc.Action = PowerActionSleep;
    policy.user.GlobalFlags = EnableSysTrayBatteryMeter | EnablePasswordLogon | EnableVideoDimDisplay;
    policy.mach.Revision = kPolicyRevision;
    policy.mach.LidOpenWakeAc = PowerSystemWorking;
    policy.mach.LidOpenWakeDc = PowerSystemWorking;
    return policy;
}

// Opens the key, creating it if missing, so later code meets a missing value but not a missing
// key. `error()` must be checked before `get()` is used.
class Key {
  public:
    explicit Key(const char* path) {
        error_ =
            RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr);
    }
    ~Key() {
        if (key_) {
            RegCloseKey(key_);
        }
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    LONG error() const { return error_; }
    HKEY get() const { return key_; }

  private:
    HKEY key_ = nullptr;
    LONG error_;
};

// The stored record, or the default when none is stored; false (error set) for a record of another size.
bool LoadPolicy(GLOBAL_POWER_POLICY* policy) {
    Key key(kGlobalPolicyKey);
    if (key.error() != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(key.error()));
        return false;
    }
    DWORD type = 0;
    DWORD size = sizeof *policy;
    LONG result =
        RegQueryValueExA(key.get(), "Policies", nullptr, &type, reinterpret_cast<BYTE*>(policy), &size);
    if (result == ERROR_FILE_NOT_FOUND) {
        *policy = DefaultPolicy();
        return true;
    }
    // A smaller record reads successfully but with the wrong size, while a larger one fails with
    // ERROR_MORE_DATA; both are reported as ERROR_INVALID_DATA. The caller's buffer may have been
    // partly overwritten by then.
    if (result != ERROR_SUCCESS || type != REG_BINARY || size != sizeof *policy) {
        SetLastError(result == ERROR_SUCCESS || result == ERROR_MORE_DATA ? ERROR_INVALID_DATA
                                                                          : static_cast<DWORD>(result));
        return false;
    }
    return true;
}

bool StorePolicy(const GLOBAL_POWER_POLICY& policy) {
    // Both halves are checked before the key is touched, so a refused record leaves the stored one
    // unchanged.
    if (policy.user.Revision != kPolicyRevision || policy.mach.Revision != kPolicyRevision) {
        SetLastError(ERROR_INVALID_DATA);
        return false;
    }
    Key key(kGlobalPolicyKey);
    LONG result = key.error();
    if (result == ERROR_SUCCESS) {
        result = RegSetValueExA(key.get(), "Policies", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&policy),
                                sizeof policy);
    }
    if (result != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(result));
        return false;
    }
    return true;
}

// Sleeps until the earliest wake: a resume timer (unless disabled), the scripted power button, or an
// explicit resume. On the virtual clock the time in between is one jump: nothing runs while asleep.
testing::Power::WokenBy SleepUntilWake(bool wakeEvents) {
    base::Clock& clock = base::SystemClock();
    std::optional<base::Duration> userAt;
    {
        std::lock_guard lock(State().mutex);
        if (State().userResumeAfter) {
            // The delay counts from the moment sleep begins, not from the call that set it.
            userAt = clock.Now() + *State().userResumeAfter;
            State().userResumeAfter.reset();
        }
    }
    // Read once: a resume timer set during the sleep does not shorten it. The state mutex is not
    // held for this call.
    std::optional<base::Duration> timerAt = wakeEvents ? EarliestResumeDeadline() : std::nullopt;
    auto* virtualClock = dynamic_cast<base::VirtualClock*>(&clock);
    // With a known wake time there is no need to wait. With a timer due at 500 and the user at
    // 800, the clock jumps to 500 and the timer is named; on a tie the timer wins.
    if (virtualClock && (timerAt || userAt)) {
        bool byTimer = timerAt && (!userAt || *timerAt <= *userAt);
        base::Duration wake = byTimer ? *timerAt : *userAt;
        // A wake time that has already passed ends the sleep at once and leaves the clock where it
        // is.
        if (wake > virtualClock->Now()) {
            virtualClock->AdvanceTo(wake);
        }
        return byTimer ? testing::Power::WokenBy::Timer : testing::Power::WokenBy::User;
    }
    // Reached on a real clock, or on the virtual one when no wake time is known and only
    // ResumeFromSuspend can end the sleep. The request is read under the same mutex that guards
    // its setting.
    std::unique_lock lock(State().mutex);
    for (;;) {
        if (State().resumeRequested) {
            return testing::Power::WokenBy::User;
        }
        base::Duration now = clock.Now();
        if (userAt && now >= *userAt) {
            return testing::Power::WokenBy::User;
        }
        if (timerAt && now >= *timerAt) {
            return testing::Power::WokenBy::Timer;
        }
        // A missing wake time counts as forever, so the minimum picks whichever one exists.
        base::Duration deadline = std::min(userAt.value_or(base::kForever), timerAt.value_or(base::kForever));
        base::ClockWait(lock, deadline, "suspended machine");
    }
}

int AddListener(auto& map, auto listener) {
    std::lock_guard lock(State().mutex);
    int id = State().nextListener++;
    map.emplace(id, std::move(listener));
    return id;
}

// Only marks a handle as a token; the state that AdjustTokenPrivileges changes is in PowerState.
class TokenObject final : public Object {
  public:
    TokenObject() : Object(Kind::Token) {}
};

struct Privilege {
    const char* name;
    DWORD luid;
};
// The privileges a user of this machine holds (values as the system numbers them).
constexpr Privilege kPrivileges[] = {
    {"SeShutdownPrivilege", 19},     {"SeSystemtimePrivilege", 12}, {"SeIncreaseQuotaPrivilege", 5},
    {"SeChangeNotifyPrivilege", 23}, {"SeUndockPrivilege", 25},
};
// Must equal the SeShutdownPrivilege entry above, as this is the one privilege whose state is
// recorded.
constexpr DWORD kShutdownLuid = 19;

bool EqualAscii(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) {
            return false;
        }
    }
    // Equal only if both strings ended together: "abc" and "ab" stop at 'c' against the terminator
    // and differ.
    return *a == *b;
}

}  // namespace
}  // namespace win32::detail

using namespace win32::detail;
using WokenBy = win32::testing::Power::WokenBy;

extern "C" {

// Runs a whole suspend inside the call: it claims the suspended state, asks and tells the
// listeners, sleeps, records the result and announces the resume. The caller gets control back
// only after the wake.
BOOLEAN SetSuspendState(BOOLEAN hibernate, BOOLEAN force, BOOLEAN disableWakeEvents) {
    VEMBA_DEBUG("power", "SetSuspendState hibernate %d force %d no-wake %d", hibernate, force,
                disableWakeEvents);
    {
        std::lock_guard lock(State().mutex);
        // The capability check, the busy check and the claim share one lock, so of two
        // simultaneous callers one gets ERROR_BUSY.
        bool allowed = hibernate ? State().capabilities.hibernate : State().capabilities.suspend;
        if (!allowed) {
            SetLastError(ERROR_NOT_SUPPORTED);
            return FALSE;
        }
        if (State().suspended) {
            SetLastError(ERROR_BUSY);
            return FALSE;
        }
        State().suspended = true;
        // A request left from an earlier suspend must not end this one. From here on
        // ResumeFromSuspend is accepted, even from a listener that is handling the events below.
        State().resumeRequested = false;
    }
    auto awake = [] {
        std::lock_guard lock(State().mutex);
        State().suspended = false;
    };
    // Force skips only the question; listeners still get PBT_APMSUSPEND. After a refusal the claim
    // must be undone, or each later suspend would fail as busy.
    if (!force && !QuerySuspend()) {
        awake();
        SetLastError(ERROR_CANCELLED);
        return FALSE;
    }
    Broadcast(PBT_APMSUSPEND, 0);
    base::Duration start = base::SystemClock().Now();
    WokenBy wokenBy = SleepUntilWake(disableWakeEvents == FALSE);
    base::Duration end = base::SystemClock().Now();
    VEMBA_DEBUG(
        "power", "resumed after %lld ms by %s",
        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count()),
        wokenBy == WokenBy::Timer ? "a timer" : "the user");
    {
        std::lock_guard lock(State().mutex);
        State().suspends.push_back({hibernate != FALSE, force != FALSE, start, end, wokenBy});
    }
    // Done before the resume events, so a listener can suspend again from its handler without
    // ERROR_BUSY. The record is already stored by then as well.
    awake();
    Broadcast(PBT_APMRESUMEAUTOMATIC, 0);
    // After a timer wake listeners get the automatic event alone; the second event says that a
    // user is present.
    if (wokenBy == WokenBy::User) {
        Broadcast(PBT_APMRESUMESUSPEND, 0);
    }
    return TRUE;
}

BOOLEAN IsPwrSuspendAllowed() {
    std::lock_guard lock(State().mutex);
    return State().capabilities.suspend ? TRUE : FALSE;
}

BOOLEAN IsPwrHibernateAllowed() {
    std::lock_guard lock(State().mutex);
    return State().capabilities.hibernate ? TRUE : FALSE;
}

BOOLEAN GetActivePwrScheme(PUINT scheme) {
    if (!scheme) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Key key(kPowerKey);
    if (key.error() != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(key.error()));
        return FALSE;
    }
    char text[16] = {};
    // One byte is held back from the query, so the text stays terminated even if the stored string
    // is not.
    DWORD size = sizeof text - 1;
    DWORD type = 0;
    LONG result = RegQueryValueExA(key.get(), "CurrentPowerPolicy", nullptr, &type,
                                   reinterpret_cast<BYTE*>(text), &size);
    // No scheme has been chosen yet, which counts as scheme 0.
    if (result == ERROR_FILE_NOT_FOUND) {
        *scheme = 0;
        return TRUE;
    }
    char* end = nullptr;
    unsigned long value = std::strtoul(text, &end, 10);
    // A value of another type, without leading digits or out of range is invalid data: "7" fails
    // because schemes end at 5. Other registry errors are passed on unchanged.
    if (result != ERROR_SUCCESS || type != REG_SZ || end == text || value >= kSchemeCount) {
        SetLastError(result == ERROR_SUCCESS ? ERROR_INVALID_DATA : static_cast<DWORD>(result));
        return FALSE;
    }
    *scheme = static_cast<UINT>(value);
    return TRUE;
}

BOOLEAN SetActivePwrScheme(UINT scheme, PGLOBAL_POWER_POLICY global, PPOWER_POLICY policy) {
    // A per-scheme policy is not supported, and that error takes precedence over a bad scheme
    // number.
    if (scheme >= kSchemeCount || policy) {
        SetLastError(policy ? ERROR_NOT_SUPPORTED : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The policy is stored first, so a refused one leaves the active scheme alone. If writing the
    // scheme fails afterwards, the new policy stays stored.
    if (global && !StorePolicy(*global)) {
        return FALSE;
    }
    Key key(kPowerKey);
    std::string text = std::to_string(scheme);
    LONG result = key.error();
    if (result == ERROR_SUCCESS) {
        // The length includes the terminator, as a REG_SZ value needs.
        result =
            RegSetValueExA(key.get(), "CurrentPowerPolicy", 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(text.c_str()), static_cast<DWORD>(text.size() + 1));
    }
    if (result != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(result));
        return FALSE;
    }
    return TRUE;
}

BOOLEAN ReadGlobalPwrPolicy(PGLOBAL_POWER_POLICY policy) {
    if (!policy) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Loaded into a local first, so the caller's record is untouched on failure.
    GLOBAL_POWER_POLICY loaded;
    if (!LoadPolicy(&loaded)) {
        return FALSE;
    }
    *policy = loaded;
    return TRUE;
}

BOOLEAN WriteGlobalPwrPolicy(PGLOBAL_POWER_POLICY policy) {
    if (!policy) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return StorePolicy(*policy) ? TRUE : FALSE;
}

// Only calls with ES_CONTINUOUS change the stored state. ES_CONTINUOUS with ES_SYSTEM_REQUIRED
// keeps the system flag for this thread, and a later ES_CONTINUOUS alone clears it and returns
// both flags.
EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE flags) {
    if (flags & ~(ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED | ES_AWAYMODE_REQUIRED | ES_CONTINUOUS)) {
        return 0;
    }
    std::lock_guard lock(State().mutex);
    EXECUTION_STATE& state = State().executionStates[CurrentThreadId()];
    // The added bit keeps a successful result nonzero, even for a thread with no state yet,
    // because 0 signals failure.
    EXECUTION_STATE previous = state | ES_CONTINUOUS;
    if (flags & ES_CONTINUOUS) {
        state = flags & ~ES_CONTINUOUS;
    }
    return previous;
}

// Records the request and tells the session listeners, but ends nothing. They are copied under the
// lock and called after its release, and none of them can refuse.
BOOL ExitWindowsEx(UINT flags, DWORD reason) {
    UINT action = flags & (EWX_SHUTDOWN | EWX_REBOOT | EWX_POWEROFF);
    std::vector<win32ext::SessionEndListener> listeners;
    {
        std::lock_guard lock(State().mutex);
        // A plain log-off has none of the three action bits, so it needs no privilege.
        if (action != 0 && !State().shutdownEnabled) {
            SetLastError(ERROR_PRIVILEGE_NOT_HELD);
            return FALSE;
        }
        State().sessionEnds.push_back(flags);
        for (auto& [id, listener] : State().sessionListeners) {
            listeners.push_back(listener);
        }
    }
    VEMBA_DEBUG("power", "ExitWindowsEx flags 0x%X reason 0x%X (the machine stays on)", flags, reason);
    for (auto& listener : listeners) {
        listener(flags);
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL OpenProcessToken(HANDLE process, DWORD, PHANDLE token) {
    // The current-process value is compared first because it is a pseudo handle; others must be in
    // the handle table. The requested access is ignored.
    if (!token || (process != GetCurrentProcess() && !LookupHandle(process))) {
        SetLastError(token ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *token = InsertHandle(std::make_shared<TokenObject>());
    return *token ? TRUE : FALSE;
}

BOOL LookupPrivilegeValueA(LPCSTR systemName, LPCSTR name, PLUID luid) {
    // Only the local machine is served: a null or empty system name means that, and another name
    // is refused.
    if (!name || !luid || (systemName && *systemName)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    for (const Privilege& privilege : kPrivileges) {
        if (EqualAscii(privilege.name, name)) {
            *luid = {privilege.luid, 0};
            return TRUE;
        }
    }
    SetLastError(ERROR_NO_SUCH_PRIVILEGE);
    return FALSE;
}

// Only the shutdown privilege has an effect, and it is the one that ExitWindowsEx checks. The
// change applies to the process, whichever token handle is passed.
BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAll, PTOKEN_PRIVILEGES newState, DWORD bufferLength,
                           PTOKEN_PRIVILEGES previousState, PDWORD returnLength) {
    if (!LookupAs<TokenObject>(token, Kind::Token)) {
        return FALSE;
    }
    if (!disableAll && !newState) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard lock(State().mutex);
    // The old state is reported before anything changes, and a buffer that is too small stops the
    // call with the privilege untouched. One entry suffices, since only the shutdown state can
    // vary.
    if (previousState) {
        DWORD needed = sizeof(TOKEN_PRIVILEGES);
        if (returnLength) {
            *returnLength = needed;
        }
        if (bufferLength < needed) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        previousState->PrivilegeCount = 1;
        previousState->Privileges[0] = {{kShutdownLuid, 0},
                                        State().shutdownEnabled ? SE_PRIVILEGE_ENABLED : 0};
    }
    if (disableAll) {
        State().shutdownEnabled = false;
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    bool allAssigned = true;
    const LUID_AND_ATTRIBUTES* entries = newState->Privileges;
    for (DWORD i = 0; i < newState->PrivilegeCount; ++i) {
        const LUID& luid = entries[i].Luid;
        bool held =
            luid.HighPart == 0 && std::any_of(std::begin(kPrivileges), std::end(kPrivileges),
                                              [&](const Privilege& p) { return p.luid == luid.LowPart; });
        // An unknown privilege does not stop the others. Enabling 19 and 20 turns shutdown on and
        // returns TRUE, but with ERROR_NOT_ALL_ASSIGNED because 20 is not in the table, so callers
        // must read the last error too.
        if (!held) {
            allAssigned = false;
        } else if (luid.LowPart == kShutdownLuid) {
            State().shutdownEnabled = (entries[i].Attributes & SE_PRIVILEGE_ENABLED) != 0;
        }
    }
    SetLastError(allAssigned ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED);
    return TRUE;
}

}  // extern "C"

namespace {

// The constant exists for its initialiser, which registers the functions under the module name
// during static initialisation.
const bool kPowrprofRegistered = [] {
    using win32ext::AsProc;
    win32ext::RegisterVirtualModule("powrprof.dll",
                                    {{"SetSuspendState", AsProc(&SetSuspendState)},
                                     {"IsPwrSuspendAllowed", AsProc(&IsPwrSuspendAllowed)},
                                     {"IsPwrHibernateAllowed", AsProc(&IsPwrHibernateAllowed)},
                                     {"GetActivePwrScheme", AsProc(&GetActivePwrScheme)},
                                     {"SetActivePwrScheme", AsProc(&SetActivePwrScheme)},
                                     {"ReadGlobalPwrPolicy", AsProc(&ReadGlobalPwrPolicy)},
                                     {"WriteGlobalPwrPolicy", AsProc(&WriteGlobalPwrPolicy)}});
    return true;
}();

}  // namespace

namespace win32ext {

Subscription ListenForPower(PowerListener listener) {
    int id = AddListener(State().powerListeners, std::move(listener));
    // Captures the id, not an iterator, so ending the subscription works whatever happened to the
    // map since. It takes the state mutex, which is free while listeners run.
    return Subscription([id] {
        std::lock_guard lock(State().mutex);
        State().powerListeners.erase(id);
    });
}

Subscription ListenForSessionEnd(SessionEndListener listener) {
    int id = AddListener(State().sessionListeners, std::move(listener));
    return Subscription([id] {
        std::lock_guard lock(State().mutex);
        State().sessionListeners.erase(id);
    });
}

// Returns false when no suspend is in progress. The flag is set under the lock before the
// notification, so a sleeper that wakes up finds it.
bool ResumeFromSuspend() {
    {
        std::lock_guard lock(State().mutex);
        if (!State().suspended) {
            return false;
        }
        State().resumeRequested = true;
    }
    base::ClockNotify();
    return true;
}

}  // namespace win32ext

namespace win32::detail {

// Listeners and the suspend flags are kept, so existing subscriptions stay valid and a suspend in
// progress is not disturbed. Policies stored in the registry are not reset here.
void ResetPower() {
    std::lock_guard lock(State().mutex);
    State().capabilities = {};
    State().userResumeAfter.reset();
    State().suspends.clear();
    State().sessionEnds.clear();
    State().executionStates.clear();
    State().shutdownEnabled = false;
}

}  // namespace win32::detail

namespace win32::testing {

void Power::SetCapabilities(const Capabilities& capabilities) {
    std::lock_guard lock(State().mutex);
    State().capabilities = capabilities;
}

// Sets the scripted power button for the next suspend only.
void Power::ResumeAfter(base::Duration asleep) {
    std::lock_guard lock(State().mutex);
    State().userResumeAfter = asleep;
}

std::vector<Power::Suspend> Power::Suspends() {
    std::lock_guard lock(State().mutex);
    return State().suspends;
}

std::vector<UINT> Power::SessionEnds() {
    std::lock_guard lock(State().mutex);
    return State().sessionEnds;
}

// True if at least one thread holds ES_SYSTEM_REQUIRED; a display request alone does not count.
// SetSuspendState does not consult this.
bool Power::KeepAwake() {
    std::lock_guard lock(State().mutex);
    return std::any_of(State().executionStates.begin(), State().executionStates.end(),
                       [](const auto& entry) { return (entry.second & ES_SYSTEM_REQUIRED) != 0; });
}

}  // namespace win32::testing
