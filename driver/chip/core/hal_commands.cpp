/*
 * Keeps a compile-time table with one row per command code and finds a row by binary search. The
 * dispatcher looks up the code of each block it runs and takes the rest from the row: whether the
 * stream engine must be running, how short the block may be, and whether to call the row's handler
 * or answer the command itself. Two static assertions check the row order the search relies on and
 * the lower bound of the block lengths, so a badly placed row stops the build. The table is
 * constant, so lookups need no lock.
 */
#include "driver/chip/core/hal_commands.h"

#include <algorithm>
#include <array>

#include "driver/chip/core/stream_blocks.h"

namespace chip {
namespace {

// The 120-byte header as a ULONG, the type of minimumBytes. It is also the whole minimum for
// commands that need no parameter words, such as CANCEL and REBOOT.
constexpr ULONG kHeader = kHalHeaderBytes;

// A new row goes where its code falls in ascending order. Its length must cover every byte the
// command touches, because the dispatcher compares it with the block's length before running the
// command: GPIO needs 120 + 4 * 4 = 136 for its four parameter words, GET_PORT_BASE 120 + 4 = 124
// for the one word the dispatcher writes. A null handler is only valid with a route other than
// Handler, since that route calls the pointer without testing it.
constexpr std::array kCommands{
    HalCommandInfo{HAL_CMD_CHIP_ACCESS, "CHIP_ACCESS", 136, false, HalRoute::Handler, HalChipAccessCommand},
    HalCommandInfo{HAL_CMD_LOAD_FIRMWARE, "LOAD_FIRMWARE", 152, false, HalRoute::Handler,
                   HalLoadFirmwareCommand},
    HalCommandInfo{HAL_CMD_ALLOC_HOST_MEMORY, "ALLOC_HOST_MEMORY", 136, false, HalRoute::Handler,
                   HalAllocHostMemoryCommand},
    HalCommandInfo{HAL_CMD_FREE_HOST_MEMORY, "FREE_HOST_MEMORY", 132, false, HalRoute::Handler,
                   HalFreeHostMemoryCommand},
    HalCommandInfo{HAL_CMD_MAP_FRAME_BUFFER, "MAP_FRAME_BUFFER", 124, false, HalRoute::Handler,
                   HalMapFrameBufferCommand},
    HalCommandInfo{HAL_CMD_MAP_REGISTERS, "MAP_REGISTERS", 124, false, HalRoute::Handler,
                   HalMapRegistersCommand},
    HalCommandInfo{HAL_CMD_DMA_TO_CHIP, "DMA_TO_CHIP", 132, false, HalRoute::Handler, HalDmaCommand},
    HalCommandInfo{HAL_CMD_DMA_FROM_CHIP, "DMA_FROM_CHIP", 132, false, HalRoute::Handler, HalDmaCommand},
    HalCommandInfo{HAL_CMD_DMA_CHIP_COPY, "DMA_CHIP_COPY", 132, false, HalRoute::Handler, HalDmaCommand},
    HalCommandInfo{HAL_CMD_GET_CAPS, "GET_CAPS", sizeof(StreamCapsBlock), true, HalRoute::Handler,
                   StrmCmdGetCaps},
    HalCommandInfo{HAL_CMD_STREAM_CREATE_A, "STREAM_CREATE_A", sizeof(StreamCreateBlockA), true,
                   HalRoute::Handler, StrmCmdCreateA},
    HalCommandInfo{HAL_CMD_STREAM_CREATE_ROUTED, "STREAM_CREATE_ROUTED", sizeof(StreamRoutedCreateBlock),
                   true, HalRoute::Handler, StrmCmdCreateRouted},
    HalCommandInfo{HAL_CMD_STREAM_CLOSE, "STREAM_CLOSE", sizeof(StreamCloseBlock), true, HalRoute::Handler,
                   StrmCmdClose},
    HalCommandInfo{HAL_CMD_STREAM_UPDATE, "STREAM_UPDATE", sizeof(StreamUpdateBlock), true, HalRoute::Handler,
                   StrmCmdUpdate},
    HalCommandInfo{HAL_CMD_STREAM_WRITE, "STREAM_WRITE", sizeof(StreamWriteBlock), true, HalRoute::Handler,
                   StrmCmdWrite},
    HalCommandInfo{HAL_CMD_STREAM_READ, "STREAM_READ", sizeof(StreamReadBlock), true, HalRoute::Handler,
                   StrmCmdRead},
    HalCommandInfo{HAL_CMD_GET_PORT_BASE, "GET_PORT_BASE", 124, false, HalRoute::PortBase, nullptr},
    HalCommandInfo{HAL_CMD_DMA_FROM_CHIP_ALT, "DMA_FROM_CHIP_ALT", 132, false, HalRoute::Handler,
                   HalDmaCommand},
    HalCommandInfo{HAL_CMD_DMA_PORT_TO_CHIP, "DMA_PORT_TO_CHIP", 132, false, HalRoute::Handler,
                   HalDmaCommand},
    HalCommandInfo{HAL_CMD_DMA2_TO_CHIP, "DMA2_TO_CHIP", 280, false, HalRoute::Handler, HalDmaCommand},
    HalCommandInfo{HAL_CMD_DMA2_FROM_CHIP, "DMA2_FROM_CHIP", 280, false, HalRoute::Handler, HalDmaCommand},
    HalCommandInfo{HAL_CMD_CANCEL, "CANCEL", kHeader, false, HalRoute::Cancel, nullptr},
    HalCommandInfo{HAL_CMD_PORT_IO, "PORT_IO", 136, false, HalRoute::Handler, HalPortIoCommand},
    HalCommandInfo{HAL_CMD_I2C, "I2C", 220, false, HalRoute::Handler, HalI2cCommand},
    HalCommandInfo{HAL_CMD_DMA_TO_CHIP_IMMEDIATE, "DMA_TO_CHIP_IMMEDIATE", 132, false, HalRoute::Handler,
                   HalDmaCommand},
    HalCommandInfo{HAL_CMD_DMA_FROM_CHIP_IMMEDIATE, "DMA_FROM_CHIP_IMMEDIATE", 132, false, HalRoute::Handler,
                   HalDmaCommand},
    HalCommandInfo{HAL_CMD_DMA_CHANNEL_ALLOC, "DMA_CHANNEL_ALLOC", 124, false, HalRoute::Handler,
                   HalDmaChannelAlloc},
    HalCommandInfo{HAL_CMD_DMA_CHANNEL_FREE, "DMA_CHANNEL_FREE", 124, false, HalRoute::Handler,
                   HalDmaChannelFree},
    HalCommandInfo{HAL_CMD_DMA_CHANNEL_CONFIG, "DMA_CHANNEL_CONFIG", 208, false, HalRoute::Handler,
                   HalDmaChannelConfig},
    HalCommandInfo{HAL_CMD_DMA_CHANNEL_QUEUE, "DMA_CHANNEL_QUEUE", 124, false, HalRoute::Handler,
                   HalDmaChannelQueue},
    HalCommandInfo{HAL_CMD_REBOOT, "REBOOT", kHeader, false, HalRoute::Reboot, nullptr},
    HalCommandInfo{HAL_CMD_STREAM_CREATE, "STREAM_CREATE", sizeof(StreamCreateBlock), true, HalRoute::Handler,
                   StrmCmdCreate},
    HalCommandInfo{HAL_CMD_CLOCK_MODE, "CLOCK_MODE", 128, false, HalRoute::Handler, HalClockModeCommand},
    HalCommandInfo{HAL_CMD_GPIO, "GPIO", 136, false, HalRoute::Handler, HalGpioCommand},
    HalCommandInfo{HAL_CMD_SERIAL, "SERIAL", 196, false, HalRoute::Handler, HalSerialCommand},
    HalCommandInfo{HAL_CMD_CHIP_INFO, "CHIP_INFO", 172, false, HalRoute::Handler, HalChipInfoCommand},
    HalCommandInfo{257, "RESERVED_257", kHeader, false, HalRoute::Reserved, nullptr},
    HalCommandInfo{258, "RESERVED_258", kHeader, false, HalRoute::Reserved, nullptr},
    HalCommandInfo{259, "RESERVED_259", kHeader, false, HalRoute::Reserved, nullptr},
    HalCommandInfo{HAL_CMD_BOOT_OPTIONS, "BOOT_OPTIONS", 176, false, HalRoute::Handler,
                   HalBootOptionsCommand},
    HalCommandInfo{261, "RESERVED_261", kHeader, false, HalRoute::Reserved, nullptr},
    HalCommandInfo{262, "RESERVED_262", kHeader, false, HalRoute::Reserved, nullptr},
};

constexpr bool CodesAreUniqueAndSorted() {
    for (std::size_t i = 1; i < kCommands.size(); ++i) {
        // Comparing neighbours is enough: if each code is greater than the one before, no two rows
        // can share a code. Using >= rejects a repeated code as well as a descending one.
        if (kCommands[i - 1].code >= kCommands[i].code) {
            return false;
        }
    }
    return true;
}
static_assert(CodesAreUniqueAndSorted(), "command codes must be unique and in order");

// Checks the length alone; a row's pairing of route and handler is not covered. The stream rows
// take their length from sizeof, so this also proves that those structures are no smaller than the
// header.
constexpr bool EveryRowIsComplete() {
    for (const auto& row : kCommands) {
        if (row.minimumBytes < kHeader) {
            return false;
        }
    }
    return true;
}
static_assert(EveryRowIsComplete(), "every command is at least a header long");

}  // namespace

// Any value may be passed, as the code comes straight from the caller's block. The dispatcher
// answers nullopt with status 3, just as it does a reserved row.
std::optional<HalCommandInfo> HalCommandLookup(ULONG code) {
    // Finds the first row whose code is not below the requested one, which is right only while the
    // table is sorted.
    auto it = std::lower_bound(kCommands.begin(), kCommands.end(), code,
                               [](const HalCommandInfo& row, ULONG c) { return row.code < c; });
    // A gap in the codes lands on the next higher row: 60 stops at 61 and must not be taken for
    // GPIO. A code above 262 gives end(), which has to be tested before the row is read.
    if (it == kCommands.end() || it->code != code) {
        return std::nullopt;
    }
    // Returns a copy, whose name still points at the string literal and so stays valid.
    return *it;
}

}  // namespace chip
