// The decoder module until the board decoder drivers come: every board builds a module without channels,
// so a card starts with nothing to program.

#include "driver/ks/decoder_module.h"

namespace zq2avs {

ULONG BuildDecoderModule(DecoderModule* module) {
    module->channelCount = 0;
    module->slots = DecoderSlots{};
    return 1;
}

void DecoderModuleRelease(DecoderModule*) {}

ULONG DecoderI2cWriteReg16(chip::ChipContext*, ULONG, ULONG, chip::I2cRequest*, UCHAR, UCHAR, const UCHAR*,
                           ULONG) {
    return 0;
}

ULONG DecoderI2cReadReg16(chip::ChipContext*, ULONG, ULONG, chip::I2cRequest*, UCHAR, UCHAR, UCHAR*, ULONG) {
    return 0;
}

ULONG DecoderI2cOpen(chip::ChipContext*, ULONG, ULONG_PTR* busToken, chip::I2cRequest** request) {
    *busToken = 0;
    *request = nullptr;
    return 0;
}

void DecoderI2cClose(chip::ChipContext*, ULONG_PTR* busToken, chip::I2cRequest*) {
    *busToken = 0;
}

ULONGLONG DecoderMsClock() {
    return 0;
}

void DecoderSleep20ms() {}

ULONG TvAudioSystemLookup(ULONG, ULONG) {
    return 0;
}

}  // namespace zq2avs
