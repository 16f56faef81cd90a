// Built by the tests: must compile as it stands and must not with PROBE_MALFORMED_LITERAL.
#include "platform/com/guid_text.h"

using namespace com::literals;

#ifdef PROBE_MALFORMED_LITERAL
constexpr GUID kProbe = "{6BA7B810-9DAD-11D1-80B4-00C04FD430CG}"_guid;  // G is no hex digit
#else
constexpr GUID kProbe = "{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}"_guid;
#endif

GUID ProbeGuid() {
    return kProbe;
}
