#pragma once
// Shared answer of the stub files of engines that are not built yet.

#include "driver/chip/hal_command_block.h"

namespace chip {

inline LONG AnswerUnsupported(HalCommandBlock* block) {
    block->status = HAL_STATUS_UNSUPPORTED;
    return kHalFinished;
}

}  // namespace chip
