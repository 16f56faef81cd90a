/*
 * Translates video standards between single KS bits and the chip's codes, and sets or reads the
 * per-channel state behind the analogue filters: routes, tuner stream keys and the encoder's run
 * state. The routines that start from an IRP or a pin work out the filter index first and then go
 * on by index. The two routines that write channel state hold that channel's lock while they do;
 * the queries take none themselves.
 */
#include "driver/ks/analog_routes.h"

#include "driver/ks/device_state.h"
#include "driver/ks/pin_context.h"
#include "driver/ks/tuner_module.h"

namespace zq2avs {

namespace {

// The two NTSC bits, which StandardsCompatible treats as one family.
constexpr ULONG kPalFamily525 = 0x1 | 0x2;
// PAL_B, PAL_D, PAL_G, PAL_H, PAL_I, PAL_M, PAL_N, SECAM_D, SECAM_K, SECAM_L, SECAM_L1.
constexpr ULONG kPalFamily =
    0x10 | 0x20 | 0x40 | 0x80 | 0x100 | 0x200 | 0x400 | 0x2000 | 0x10000 | 0x40000 | 0x80000;
// PAL_B, PAL_G, PAL_H and the SECAM standards B, D, G, H, K, K1, L, L1: the chip's code 5.
constexpr ULONG kChipCode5 =
    0x10 | 0x40 | 0x80 | 0x1000 | 0x2000 | 0x4000 | 0x8000 | 0x10000 | 0x20000 | 0x40000 | 0x80000;

bool IsOneBit(ULONG v) {
    // Clearing the lowest set bit leaves zero only for a power of two: 0x20 & 0x1F is 0, but 0x30
    // & 0x2F is 0x20.
    return v != 0 && (v & (v - 1)) == 0;
}

}  // namespace

LONG VideoStandardToChip(ULONG standard) {
    switch (standard) {
        case KS_AnalogVideo_NTSC_M:
            return 3;
        case KS_AnalogVideo_NTSC_M_J:
            return 2;
        case KS_AnalogVideo_PAL_D:
            return 6;
        case KS_AnalogVideo_PAL_I:
            return 7;
        case KS_AnalogVideo_PAL_M:
            return 8;
        case KS_AnalogVideo_PAL_N:
            return 9;
        default:
            // A mask of several standards is refused: 0x50, PAL_B with PAL_G, lies inside
            // kChipCode5 but still gives -1.
            return IsOneBit(standard) && (standard & kChipCode5) ? 5 : -1;
    }
}

ULONG ChipToVideoStandard(ULONG code) {
    switch (code) {
        case 0:
        case 3:
            return KS_AnalogVideo_NTSC_M;
        case 2:
            return KS_AnalogVideo_NTSC_M_J;
        case 5:
            // Eleven KS bits share code 5, so the way back loses detail: PAL_G goes in as 0x40 and
            // returns as PAL_B, 0x10.
            return KS_AnalogVideo_PAL_B;
        case 6:
            return KS_AnalogVideo_PAL_D;
        case 7:
            return KS_AnalogVideo_PAL_I;
        case 8:
            return KS_AnalogVideo_PAL_M;
        case 9:
            return KS_AnalogVideo_PAL_N;
        default:
            // Callers must compare the whole value before testing bits, because 0xC0000001 also
            // has the NTSC_M bit set.
            return static_cast<ULONG>(STATUS_UNSUCCESSFUL);
    }
}

bool StandardsCompatible(ULONG current, ULONG next) {
    for (ULONG family : {kPalFamily525, kPalFamily}) {
        // The family of `current` decides: PAL_D (0x20) to SECAM_L (0x40000) passes, PAL_D to
        // NTSC_M does not. A zero or multi-bit `current` matches neither family.
        if (IsOneBit(current) && (current & family)) {
            return IsOneBit(next) && (next & family) != 0;
        }
    }
    return false;
}

void CrossbarInitRoutes(DeviceState* state) {
    for (ULONG c = 0; c < kChannels; ++c) {
        ChannelLockHold hold(state, c);
        state->inputKinds[c] = {kVideoKindTuner, kAudioKindTuner};
    }
}

NTSTATUS TunerBindStream(PinContext* pin) {
    return TunerBindStreamAt(pin->device, FilterIndexOfPin(pin), static_cast<ULONG>(pin->streamKey));
}

NTSTATUS TunerBindStreamAt(DeviceState* state, LONG filterIndex, ULONG key) {
    // Tested before the index, so without a tuner module even a pin with no valid index gets
    // success.
    if (!state || !state->tuner) {
        return STATUS_SUCCESS;
    }
    if (filterIndex < 0 || filterIndex > 3) {
        return STATUS_UNSUCCESSFUL;
    }
    ChannelLockHold hold(state, static_cast<ULONG>(filterIndex));
    state->tuner->tuners[filterIndex].streamKey = key;
    return STATUS_SUCCESS;
}

bool TunerIsRadio(DeviceState* state, ULONG index) {
    return state && state->tuner && index < kTunerMaxRecords &&
           state->tuner->tuners[index].mode == KSPROPERTY_TUNER_MODE_FM_RADIO;
}

bool EncoderStreamRunning(DeviceState* state, ULONG index) {
    return state && index < kChannels && (state->streams[index].encoderState & 0x2) != 0;
}

bool EncoderStreamRunning(PIRP irp) {
    PKSFILTER filter = irp ? KsGetFilterFromIrp(irp) : nullptr;
    const LONG index = FilterIndexFromReference(filter);
    return index >= 0 && EncoderStreamRunning(DeviceStateFromIrp(irp), static_cast<ULONG>(index));
}

NTSTATUS DecoderChannelOfFilter(DeviceState* state, PKSFILTER filter, ULONG* channel) {
    // A filter without an index falls back to index 0.
    const LONG index = FilterIndexFromReference(filter);
    *channel = DecoderChannelFromIndex(state, index < 0 ? 0 : static_cast<ULONG>(index));
    return STATUS_SUCCESS;
}

PVOID FilterContextFromRequest(PIRP irp) {
    PKSFILTER filter = irp ? KsGetFilterFromIrp(irp) : nullptr;
    return filter ? filter->Context : nullptr;
}

}  // namespace zq2avs
