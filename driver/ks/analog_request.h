#pragma once
// How the analogue property handlers unpack a request: the framework has checked the request and data
// lengths against the item's minimums, so a record of the item's size sits behind each pointer.

#include "driver/ks/analog_properties.h"

namespace zq2avs::analog {

// Runs `procedure` on the request's target; STATUS_UNSUCCESSFUL for a missing argument or target.
template <class Procedure>
NTSTATUS OnTarget(PIRP irp, PKSIDENTIFIER request, PVOID data, Procedure procedure) {
    AnalogTarget target;
    if (!irp || !request || !data || !AnalogTargetFromIrp(irp, &target)) {
        return STATUS_UNSUCCESSFUL;
    }
    return procedure(target);
}

// The caller's record: a Get reads its input fields from the request, a Set takes its values from the data
// (a client may send the record as instance data behind a bare header, so only the data is where the
// published layout says).
template <class Record>
const Record& RequestRecord(PKSIDENTIFIER request) {
    return *reinterpret_cast<const Record*>(request);
}
template <class Record>
Record* DataRecord(PVOID data) {
    return static_cast<Record*>(data);
}

// The medium of a descriptor pin with its Id cleared; false when the filter has no such pin.
bool PinMedium(PKSFILTER filter, ULONG pin, KSPIN_MEDIUM* medium);

}  // namespace zq2avs::analog
