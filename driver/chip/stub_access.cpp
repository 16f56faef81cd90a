// Memory, port and identification commands are not built yet.
#include "driver/chip/chip_engines.h"
#include "driver/chip/stub_support.h"

namespace chip {
// Like the other handlers here, it completes the block before returning: the refusal is in the
// block's status, while the return value only says that handling has finished.
LONG HalChipAccessCommand(ChipContext*, ULONG, HalMappingTable*, HalCommandBlock* b) {
    return AnswerUnsupported(b);
}
LONG HalLoadFirmwareCommand(ChipContext*, ULONG, HalMappingTable*, HalCommandBlock* b) {
    return AnswerUnsupported(b);
}
// Nothing is allocated and no parameter is written, so a caller must check the status before using
// an address from the block.
LONG HalAllocHostMemoryCommand(ChipContext*, ULONG, HalMappingTable*, HalCommandBlock* b) {
    return AnswerUnsupported(b);
}
LONG HalFreeHostMemoryCommand(ChipContext*, ULONG, HalMappingTable*, HalCommandBlock* b) {
    return AnswerUnsupported(b);
}
LONG HalMapFrameBufferCommand(ChipContext*, ULONG, HalMappingTable*, HalCommandBlock* b) {
    return AnswerUnsupported(b);
}
LONG HalMapRegistersCommand(ChipContext*, ULONG, HalMappingTable*, HalCommandBlock* b) {
    return AnswerUnsupported(b);
}
LONG HalPortIoCommand(ChipContext*, ULONG, HalMappingTable*, HalCommandBlock* b) {
    return AnswerUnsupported(b);
}
// Reads no register; the answer is the same whatever the context's state.
LONG HalChipInfoCommand(ChipContext*, ULONG, HalMappingTable*, HalCommandBlock* b) {
    return AnswerUnsupported(b);
}
LONG HalBootOptionsCommand(ChipContext*, ULONG, HalMappingTable*, HalCommandBlock* b) {
    return AnswerUnsupported(b);
}
}  // namespace chip
