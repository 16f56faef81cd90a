// Command entry of the stream capabilities (code 14).
#include "driver/chip/chip_engines.h"
#include "driver/chip/stream_blocks.h"

namespace chip {

LONG StrmCmdGetCaps(ChipContext*, ULONG, HalMappingTable*, HalCommandBlock* block) {
    // The dispatcher has checked the block against the code's minimum length.
    auto* caps = StreamBlockOf<StreamCapsBlock>(block);
    caps->header.status = HAL_STATUS_PENDING;
    caps->caps = kStreamCaps;
    caps->header.status = HAL_STATUS_DONE;
    return kHalFinished;
}

}  // namespace chip
