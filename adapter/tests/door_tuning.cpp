/*
 * Tunes one channel by opening its crossbar and tuner filters through the door and setting a
 * property on each. The route goes first, and the frequency is sent only if the route was
 * accepted. Both handles live only for the duration of the call.
 */
#include "adapter/tests/door_tuning.h"

#include <vector>

#include "driver/ks/guids.h"
#include "platform/ks/ksmedia.h"

namespace nuvra::testing {
namespace {

// A filter of the card's channel by its kind, or 0.
devhost::Handle OpenFilter(devhost::Door& door, devhost::DevInst card, UCHAR kind, const GUID& category,
                           unsigned channel) {
    std::vector<devhost::InterfaceInfo> found;
    if (door.enumerateInterfaces(category, found) != STATUS_SUCCESS) {
        return 0;
    }
    // The category may list several cards and channels, so both the device instance and the
    // reference string must match. The first match decides: if it does not open, the result is 0.
    for (const devhost::InterfaceInfo& i : found) {
        if (i.devInst == card &&
            i.reference == zq2avs::FilterReferenceGuid(kind, static_cast<UCHAR>(channel))) {
            devhost::Handle h = 0;
            return door.open(i.link, &h) == STATUS_SUCCESS ? h : 0;
        }
    }
    return 0;
}

template <class Record>
bool SetProperty(devhost::Door& door, devhost::Handle filter, Record record) {
    // The request is a separate copy because the same record is also the output buffer, and the
    // two must not overlap.
    const Record request = record;
    return door.ioctl(filter, IOCTL_KS_PROPERTY, {reinterpret_cast<const UCHAR*>(&request), sizeof request},
                      {reinterpret_cast<UCHAR*>(&record), sizeof record})
               .status == STATUS_SUCCESS;
}

}  // namespace

bool TuneChannel(devhost::Door& door, devhost::DevInst card, unsigned channel, std::uint32_t hz) {
    const devhost::Handle crossbar =
        OpenFilter(door, card, zq2avs::kKindCrossbar, KSCATEGORY_CROSSBAR, channel);
    const devhost::Handle tuner = OpenFilter(door, card, zq2avs::kKindTuner, KSCATEGORY_TVTUNER, channel);
    bool ok = crossbar != 0 && tuner != 0;
    if (ok) {
        // Zeroed, so input pin 0 is routed to output pin 0.
        KSPROPERTY_CROSSBAR_ROUTE_S route{};
        route.Property = {PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_ROUTE, KSPROPERTY_TYPE_SET};
        ok = SetProperty(door, crossbar, route);
    }
    if (ok) {
        KSPROPERTY_TUNER_FREQUENCY_S f{};
        f.Property = {PROPSETID_TUNER, KSPROPERTY_TUNER_FREQUENCY, KSPROPERTY_TYPE_SET};
        f.Frequency = hz;
        f.TuningFlags = KS_TUNER_TUNING_EXACT;
        f.Country = 1;
        ok = SetProperty(door, tuner, f);
    }
    // Reached on failure too, so a filter that opened is closed even when the other did not.
    for (devhost::Handle h : {crossbar, tuner}) {
        if (h != 0) {
            door.close(h);
        }
    }
    return ok;
}

}  // namespace nuvra::testing
