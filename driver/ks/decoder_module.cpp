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

}  // namespace zq2avs
