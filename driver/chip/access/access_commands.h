#pragma once
// Memory, port and identification commands: register and frame-buffer words, identification, partial
// re-initialisation (code 0), firmware load (5), port access (49), chip information (256) and firmware boot
// options (260). Every access is limited to the device's own windows and ports.

#include <cstdint>
#include <span>

#include "driver/chip/core/chip_context.h"
#include "driver/chip/core/chip_engines.h"

namespace chip {

// PCI vendor the chip reports in configuration space, and the device words the commands answer with.
inline constexpr ULONG kChipPciVendorId = 0x1C5E;
inline constexpr ULONG kFirstGenerationDeviceWord = 0x2010;
inline constexpr ULONG kSecondGenerationDeviceWord = 0x2020;

// Constants of the chip-information record.
inline constexpr ULONG kChipInfoWord4 = 1290;
inline constexpr ULONG kChipInfoWord5 = 76;
inline constexpr ULONG kChipRevisionRegister = 0x47C;
inline constexpr ULONG kChipInfoRegister = 0x1A00;

// Register window offsets a caller may name.
inline constexpr ULONG kRegisterWindowLimit = 0x10000;

// Sub-operations of code 0 (parameter 0).
enum ChipAccessOperation : ULONG {
    kAccessWriteRegister = 5,
    kAccessReadRegister = 6,
    kAccessWriteFrameBuffer = 7,
    kAccessReadFrameBuffer = 8,
    kAccessIdentify = 9,
    kAccessReinitialise = 10,
};

// Sub-operations of codes 256 and 260 (header word 108).
inline constexpr ULONG kChipInfoSubOperation = 5;
inline constexpr ULONG kBootOptionsSubOperation = 1;

// Longest path length code 5 accepts.
inline constexpr ULONG kLoadFirmwarePathMax = 90;

// Code 49.
enum PortIoDirection : ULONG { kPortWrite = 1, kPortRead = 2 };

// Re-initialisation steps of code 0 sub-operation 10, in the order they run: bit of the mask, step (0 on
// success).
struct ReinitStep {
    ULONG bit;
    LONG (*run)(ChipContext* context);
};
std::span<const ReinitStep> ChipReinitSteps();
// Runs the steps whose bits are set in `mask`; each success clears its bit and the first failure ends the
// sequence. Answers the mask that is left (0 for the steps' bits when all ran).
ULONG ChipReinitialise(ChipContext* context, ULONG mask, std::span<const ReinitStep> steps);

// Whether the word at `offset` lies wholly inside the register or frame-buffer window a caller may reach.
bool RegisterOffsetValid(const ChipContext* context, ULONG offset);
bool FrameBufferOffsetValid(const ChipContext* context, ULONG offset);

}  // namespace chip
