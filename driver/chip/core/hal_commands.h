#pragma once
// The command catalogue: one row per HAL_CMD_ code.

#include <optional>
#include <string_view>

#include "driver/chip/core/chip_engines.h"

namespace chip {

enum HalCommandCode : ULONG {
    HAL_CMD_CHIP_ACCESS = 0,
    HAL_CMD_LOAD_FIRMWARE = 5,
    HAL_CMD_ALLOC_HOST_MEMORY = 6,
    HAL_CMD_FREE_HOST_MEMORY = 7,
    HAL_CMD_MAP_FRAME_BUFFER = 8,
    HAL_CMD_MAP_REGISTERS = 9,
    HAL_CMD_DMA_TO_CHIP = 11,
    HAL_CMD_DMA_FROM_CHIP = 12,
    HAL_CMD_DMA_CHIP_COPY = 13,
    HAL_CMD_GET_CAPS = 14,
    HAL_CMD_STREAM_CREATE_A = 15,
    HAL_CMD_STREAM_CREATE_ROUTED = 16,
    HAL_CMD_STREAM_CLOSE = 17,
    HAL_CMD_STREAM_UPDATE = 18,
    HAL_CMD_STREAM_WRITE = 19,
    HAL_CMD_STREAM_READ = 20,
    HAL_CMD_GET_PORT_BASE = 42,
    HAL_CMD_DMA_FROM_CHIP_ALT = 44,
    HAL_CMD_DMA_PORT_TO_CHIP = 45,
    HAL_CMD_DMA2_TO_CHIP = 46,
    HAL_CMD_DMA2_FROM_CHIP = 47,
    HAL_CMD_CANCEL = 48,
    HAL_CMD_PORT_IO = 49,
    HAL_CMD_I2C = 50,
    HAL_CMD_DMA_TO_CHIP_IMMEDIATE = 51,
    HAL_CMD_DMA_FROM_CHIP_IMMEDIATE = 52,
    HAL_CMD_DMA_CHANNEL_ALLOC = 53,
    HAL_CMD_DMA_CHANNEL_FREE = 54,
    HAL_CMD_DMA_CHANNEL_CONFIG = 55,
    HAL_CMD_DMA_CHANNEL_QUEUE = 56,
    HAL_CMD_REBOOT = 57,
    HAL_CMD_STREAM_CREATE = 58,
    HAL_CMD_CLOCK_MODE = 59,
    HAL_CMD_GPIO = 61,
    HAL_CMD_SERIAL = 62,
    HAL_CMD_CHIP_INFO = 256,
    HAL_CMD_BOOT_OPTIONS = 260,
};

// How the dispatcher runs a code.
enum class HalRoute : UCHAR {
    Handler,   // runs the row's handler
    PortBase,  // answered by the dispatcher
    Cancel,    // answered by the dispatcher
    Reboot,    // answered by the dispatcher
    Reserved,  // answers status 3
};

struct HalCommandInfo {
    ULONG code;
    std::string_view name;
    // Shortest block (header included) the command's handler may touch; shorter blocks get status 4.
    ULONG minimumBytes;
    // Refused with status 30 unless the stream engine is running.
    bool needsEngine;
    HalRoute route;
    HalCommandHandler handler;
};

// The row of a code, or nullopt for an unknown code.
std::optional<HalCommandInfo> HalCommandLookup(ULONG code);

}  // namespace chip
