// Code 49: one access to the device's own I/O ports.
#include "driver/chip/access/access_commands.h"
#include "driver/chip/core/chip_os.h"

namespace chip {

LONG HalPortIoCommand(ChipContext* c, ULONG, HalMappingTable*, HalCommandBlock* block) {
    ULONG* p = HalParams(block);
    const ULONG direction = p[0];
    const ULONG width = p[1];
    const ULONG port = p[2];
    // Every request gets an answer: a refused one says so and touches no port.
    block->status = HAL_STATUS_BAD_PARAM;
    if ((direction != kPortWrite && direction != kPortRead) || (width != 1 && width != 2 && width != 4)) {
        return kHalFinished;
    }
    const ULONGLONG start = c->portStart;
    const ULONGLONG end = start + c->portLength;
    if (c->portLength == 0 || port < start || ULONGLONG(port) + width > end) {
        return kHalFinished;
    }
    const ULONG offset = port - c->portStart;
    if (direction == kPortWrite) {
        ChipPortWrite(c, offset, static_cast<int>(width), p[3]);
    } else {
        p[3] = ChipPortRead(c, offset, static_cast<int>(width));
    }
    block->status = HAL_STATUS_DONE;
    return kHalFinished;
}

}  // namespace chip
