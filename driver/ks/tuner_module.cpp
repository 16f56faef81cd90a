// The tuner module until the tuner families come: every board builds a module without tuners.

#include "driver/ks/tuner_module.h"

namespace zq2avs {

ULONG BuildTunerModule(TunerModule* module) {
    module->tunerCount = 0;
    module->slots = TunerSlots{};
    return 1;
}

void TunerRelease(TunerModule*) {}

ULONG TunerI2cWrite(chip::ChipContext*, ULONG, ULONG, const UCHAR*, ULONG) {
    return 0;
}

ULONG TunerI2cWriteRead(chip::ChipContext*, ULONG, ULONG, const UCHAR*, ULONG, UCHAR*, ULONG) {
    return 0;
}

ULONG TunerRoute(TunerModule*, ULONG) {
    return 0;
}

ULONG FwTunerRoute(TunerModule*, ULONG) {
    return 0;
}

void TunerRouteRelease(chip::ChipContext*) {}

}  // namespace zq2avs
