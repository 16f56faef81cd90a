// The paged decoder's bus routing until its driver comes: nothing is switched and no lock is taken.

#include "driver/ks/paged_decoder.h"

namespace zq2avs {

ULONG PagedDecoderRoute(chip::ChipContext*, ULONG, ULONG) {
    return 0;
}

void PagedDecoderUnroute(chip::ChipContext*) {}

}  // namespace zq2avs
