#pragma once
// The paged video and audio decoder of decoder sets A and B: the bus routing its boards share with the
// tuner module.

#include "platform/kernel/wdm.h"

namespace chip {
struct ChipContext;
}

namespace zq2avs {

// Bus routing of the boards that switch one bus to two decoders: takes HalLock there (none elsewhere);
// PagedDecoderUnroute releases what PagedDecoderRoute (or the tuner's TunerRoute) took.
ULONG PagedDecoderRoute(chip::ChipContext* chip, ULONG boardCode, ULONG channel);
void PagedDecoderUnroute(chip::ChipContext* chip);

// The decoder and noise-filter operations are declared with their driver (used only by the decoder module).

}  // namespace zq2avs
