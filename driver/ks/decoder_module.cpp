// The decoder module: the board table, building the slot table with the board's GPIO set-up, the device's
// "VideoFiltering" key and the release.

#include <array>
#include <cstring>

#include "driver/chip/core/chip_os.h"
#include "driver/ks/cx2584x.h"
#include "driver/ks/decoder_slots.h"
#include "driver/ks/device_registry.h"

namespace zq2avs {

namespace decoder {

namespace {

constexpr std::array kDecoderBoards = std::to_array<DecoderBoard>({
    {0x1000002, DecoderSet::A, 1, 1, SampleRateSlot::PagedRead, GpioSetup::AB},
    {0x1000003, DecoderSet::A, 1, 16, SampleRateSlot::Constant32000, GpioSetup::AB},
    {0x1000004, DecoderSet::B, 2, 16, SampleRateSlot::Constant32000, GpioSetup::AB},
    {0x1000005, DecoderSet::B, 2, 1, SampleRateSlot::PagedRead, GpioSetup::AB},
    {0x100000D, DecoderSet::B, 1, 1, SampleRateSlot::PagedRead, GpioSetup::AB},
    {0x1000033, DecoderSet::C, 2, 1, SampleRateSlot::Constant48000, GpioSetup::C},
    {0x1000035, DecoderSet::C, 2, 1, SampleRateSlot::Constant48000, GpioSetup::C},
    {0x1000037, DecoderSet::C, 2, 1, SampleRateSlot::Constant48000, GpioSetup::C},
    {0x100004A, DecoderSet::C, 2, 1, SampleRateSlot::Constant48000, GpioSetup::C},
});

constexpr ULONG kGpioEnables = 0x108C;
constexpr ULONG kGpioLevels = 0x1088;

// Pins 0 and 3 become outputs (0 high, 3 low), then the routing pins 28-31; their levels are left to the
// routing, which drives them before each access.
void GpioSetupAB(chip::ChipContext* chip) {
    chip::ChipSetBits(chip, kGpioEnables, 0x9);
    chip::ChipWrite(chip, kGpioLevels, (chip::ChipRead(chip, kGpioLevels) | 0x1) & ~0x8UL);
    chip::ChipSetBits(chip, kGpioEnables, 0xF0000000);
}

// The tuners' reset lines pulsed, then the bus routed to the channel-0 decoder.
void GpioSetupC(chip::ChipContext* chip) {
    chip::ChipSetBits(chip, kGpioEnables, 0x1FF810);
    chip::ChipSetBits(chip, kGpioLevels, 0x50000);
    chip::HalDelayTicks(chip, 10);
    chip::ChipClearBits(chip, kGpioLevels, 0x50000);
    chip::HalDelayTicks(chip, 10);
    chip::ChipClearBits(chip, kGpioLevels, 0xA0000);
    chip::HalDelayTicks(chip, 10);
    chip::ChipSetBits(chip, kGpioLevels, 0xA0000);
    chip::HalDelayTicks(chip, 10);
    chip::ChipSetBits(chip, kGpioLevels, 0x4000);
    chip::HalDelayTicks(chip, 10);
}

}  // namespace

const DecoderBoard* DecoderBoardOf(ULONG boardCode) {
    for (const DecoderBoard& board : kDecoderBoards) {
        if (board.boardCode == boardCode) {
            return &board;
        }
    }
    return nullptr;
}

}  // namespace decoder

ULONG BuildDecoderModule(DecoderModule* module) {
    using namespace decoder;
    module->channelCount = 0;
    module->slots = DecoderSlots{};
    if (const DecoderBoard* board = DecoderBoardOf(module->boardCode)) {
        module->channelCount = board->channels;
        FillCommonSlots(module->slots);
        if (board->set == DecoderSet::C) {
            FillCxSlots(module->slots);
            GpioSetupC(module->chip);
        } else {
            FillPagedSlots(module->slots, *board);
            GpioSetupAB(module->chip);
        }
    }
    // Every device keeps its own handle: one device's removal leaves the others' keys open.
    if (!module->videoFilteringKey && module->softwareKey) {
        module->videoFilteringKey =
            RegCreateSubkey(module->softwareKey, L"VideoFiltering", KEY_ALL_ACCESS, nullptr);
    }
    return 1;
}

void DecoderModuleRelease(DecoderModule* module) {
    if (module->videoFilteringKey) {
        ZwClose(module->videoFilteringKey);
        module->videoFilteringKey = nullptr;
    }
    // The card's CX2584x audio firmware records; the next initialisation reads the file again.
    Cx2584xFirmwareFree(module->chip);
}

LONG DecoderNoiseFilterSetting(const DecoderModule* module) {
    if (!module->videoFilteringKey) {
        return -1;
    }
    alignas(ULONG) UCHAR buffer[20] = {};
    if (!RegQueryValue(module->videoFilteringKey, L"OKINoiseFilter", buffer, sizeof buffer)) {
        return -1;
    }
    const auto* info = reinterpret_cast<const KEY_VALUE_PARTIAL_INFORMATION*>(buffer);
    // Another program writes the value: anything but a 32-bit number counts as missing.
    if (info->Type != REG_DWORD || info->DataLength != sizeof(ULONG)) {
        return -1;
    }
    LONG value = 0;
    std::memcpy(&value, info->Data, sizeof value);
    return value;
}

}  // namespace zq2avs
