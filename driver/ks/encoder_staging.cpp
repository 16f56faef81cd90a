// Staging: every stream start pushes the parameter blocks of its channel to the chip, setter by setter in
// the chip's order.

#include "driver/ks/decoder_module.h"
#include "driver/ks/device_state.h"
#include "driver/ks/encoder_store.h"
#include "driver/ks/param_fields.h"
#include "driver/ks/pin_context.h"

namespace zq2avs {

namespace {

// Walks the table in its own order, which is therefore the order the chip sees. The first non-zero
// status ends the walk and is returned; setters already called are not undone.
NTSTATUS StageFields(StreamSetterPort& setters, chip::ChipContext* chip, ULONG key, const void* block,
                     std::span<const ParamField> fields) {
    for (const ParamField& f : fields) {
        if (f.setter == StreamSetter::kNone) {
            continue;
        }
        if (NTSTATUS s = setters.Set(chip, f.setter, key, ChipValueOf(f, FieldOf(block, f))); s != 0) {
            return s;
        }
    }
    return STATUS_SUCCESS;
}

// The channel index of a pin's stream, or kParamBlocks when it has none the stores know.
ULONG StagingIndex(PinContext* pin) {
    // The low byte of the key is the index: key 0x0103 gives 3, while key 0x0108 gives 8 and is
    // refused below.
    const auto index = static_cast<ULONG>(pin->streamKey & 0xFF);
    // Both block arrays must exist, even though each caller uses only one. kParamBlocks can serve
    // as the failure answer because it is never a valid index.
    if (index >= kParamBlocks || !pin->device || !pin->device->encoderParams ||
        !pin->device->transcoderParams) {
        return kParamBlocks;
    }
    return index;
}

// A filter value made explicit by its Set wins for one start; otherwise the decoder's value (or the
// fallback) goes to the chip.
void ResolveDecoderValue(DecoderModule* decoder, ULONG (*DecoderSlots::*slot)(DecoderModule*, ULONG, ULONG*),
                         ULONG channel, ULONG fallback, ULONG* value, ULONG* explicitFlag) {
    // The flag is used up here, so the following start takes the decoder's value again unless
    // another Set marks it.
    if (*explicitFlag == 1) {
        *explicitFlag = 0;
        return;
    }
    ULONG fromDecoder = 0;
    // The getter answers non-zero for success, the reverse of NTSTATUS. A missing decoder, an
    // empty slot or a 0 answer all lead to the fallback, and the result overwrites the value
    // stored in the block.
    if (decoder && decoder->slots.*slot && (decoder->slots.*slot)(decoder, channel, &fromDecoder) != 0) {
        *value = fromDecoder;
    } else {
        *value = fallback;
    }
}

constexpr ULONG kCombFilterFallback = 2;
constexpr ULONG kNoiseFilterFallback = 0;

}  // namespace

NTSTATUS StageEncoderParams(StreamSetterPort& setters, chip::ChipContext* chip, ULONG key,
                            const EncoderParams& block) {
    return StageFields(setters, chip, key, &block, EncoderFields());
}

NTSTATUS StageTranscoderParams(StreamSetterPort& setters, chip::ChipContext* chip, ULONG key,
                               const TranscoderParams& block) {
    if (NTSTATUS s = StageFields(setters, chip, key, &block, TranscoderFields()); s != 0) {
        return s;
    }
    // The option is a one-byte field sent by hand, last, and only when every table field was
    // taken.
    return setters.Set(chip, StreamSetter::kTranscodeOption, key, block.transcodeOption);
}

NTSTATUS StageEncoderStream(PinContext* pin) {
    const ULONG index = StagingIndex(pin);
    if (index >= kParamBlocks) {
        return STATUS_UNSUCCESSFUL;
    }
    DeviceState* device = pin->device;
    // Held until return, so no Set can change the block between resolving the filters and the last
    // setter.
    ChannelLockHold hold(device, index);
    EncoderParams& e = device->encoderParams[index];
    ResolveDecoderValue(device->decoder, &DecoderSlots::getCombFilterDefault, index, kCombFilterFallback,
                        &e.combFilter3D, &e.combFilterExplicit);
    ResolveDecoderValue(device->decoder, &DecoderSlots::getNoiseFilterDefault, index, kNoiseFilterFallback,
                        &e.noiseFilter, &e.noiseFilterExplicit);
    e.streamKey = static_cast<ULONG>(pin->streamKey);
    return StageEncoderParams(SettersOf(device), device->chip, e.streamKey, e);
}

NTSTATUS StageTranscoderStream(PinContext* pin) {
    const ULONG index = StagingIndex(pin);
    if (index >= kParamBlocks) {
        return STATUS_UNSUCCESSFUL;
    }
    DeviceState* device = pin->device;
    ChannelLockHold hold(device, index);
    TranscoderParams& t = device->transcoderParams[index];
    // 48000 stands when there is no decoder, it has no channel or its slot is empty.
    ULONG rate = 48000;
    DecoderModule* decoder = device->decoder;
    if (decoder && decoder->channelCount >= 1 && decoder->slots.getAudioSampleRate) {
        decoder->slots.getAudioSampleRate(decoder, index, &rate);
    }
    // Only 32000 gives 2; 48000, 44100 and everything else give 1.
    t.audioInputSampleRate = rate == 32000 ? 2 : 1;
    t.streamKey = static_cast<ULONG>(pin->streamKey);
    return StageTranscoderParams(SettersOf(device), device->chip, t.streamKey, t);
}

}  // namespace zq2avs
