// The stream data path is not built yet: its firmware events are registered but do nothing.
#include "driver/chip/slot_resources.h"

namespace chip {
void OutputDoneEvent(ChipContext*, MipsEventRecord*, ULONG, ULONG) {}
void SlotStatusEvent(ChipContext*, MipsEventRecord*, ULONG, ULONG) {}
void InputDoneEvent(ChipContext*, MipsEventRecord*, ULONG, ULONG) {}
}  // namespace chip
