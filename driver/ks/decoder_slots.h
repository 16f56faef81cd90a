#pragma once
// Inside the decoder module: the board table, the three slot sets and what their slots share (channel
// locking, the tuner's mode and country, the picture records).

#include <optional>

#include "driver/ks/decoder_module.h"
#include "driver/ks/device_state.h"
#include "driver/ks/tuner_module.h"

namespace zq2avs {

// The CX2584x driver as the set-C slots see it: one small interface, so the slots do not depend on how
// the chip is programmed.
struct Cx2584xOps {
    ULONG (*selectInput)(chip::ChipContext* chip, ULONG channel, LONG input, ULONG initialise);
    ULONG (*setStandard)(chip::ChipContext* chip, ULONG channel, ULONG standard);
    ULONG (*setAudioInput)(chip::ChipContext* chip, ULONG channel, LONG input);
    ULONG(*setAudioStandard)
    (chip::ChipContext* chip, ULONG channel, LONG input, ULONG standard, ULONG tunerMode, ULONG country);
    ULONG (*setAudioMode)(chip::ChipContext* chip, ULONG channel, LONG input, ULONG mode);
    ULONG (*getAudioModes)(chip::ChipContext* chip, ULONG channel, LONG input, ULONG* modes);
    ULONG (*restartAudio)(chip::ChipContext* chip, ULONG channel);
    ULONG (*getLocked)(chip::ChipContext* chip, ULONG channel, UCHAR* locked);
    ULONG (*getAudioPresent)(chip::ChipContext* chip, ULONG channel, UCHAR* present);
    ULONG (*getLineCount)(chip::ChipContext* chip, ULONG channel, USHORT* lines);
    ULONG (*setProcAmp)(chip::ChipContext* chip, ULONG channel, ULONG code, LONG value);
    ULONG (*getProcAmp)(chip::ChipContext* chip, ULONG channel, ULONG code, LONG* value);
    ULONG (*getRange)(ULONG code, LONG* step, LONG* minimum, LONG* maximum);
};

extern const Cx2584xOps kCx2584xOps;

}  // namespace zq2avs

namespace zq2avs::decoder {

enum class DecoderSet { A, B, C };
enum class SampleRateSlot { PagedRead, Constant32000, Constant48000 };
enum class GpioSetup { AB, C };

struct DecoderBoard {
    ULONG boardCode;
    DecoderSet set;
    ULONG channels;
    LONG defaultStandard;  // KS standard of the first initialisation
    SampleRateSlot sampleRate;
    GpioSetup gpio;
};

// The row of a board code; null for boards without a decoder.
const DecoderBoard* DecoderBoardOf(ULONG boardCode);

// Slots 1, 4, 9, 14, 16, 18-24, 26 and 28: the same in every set, no chip access.
void FillCommonSlots(DecoderSlots& slots);
// Sets A and B (the paged decoder, with the noise filter in set A) and set C (the CX2584x).
void FillPagedSlots(DecoderSlots& slots, const DecoderBoard& board);
void FillCxSlots(DecoderSlots& slots);

// Holds the channel lock of the module's device while a slot changes the channel's state; callers that
// already hold it take it again (kernel mutexes are recursive).
class ChannelStateLock {
  public:
    ChannelStateLock(DecoderModule* module, ULONG channel);
    ~ChannelStateLock();
    ChannelStateLock(const ChannelStateLock&) = delete;
    ChannelStateLock& operator=(const ChannelStateLock&) = delete;

  private:
    PKMUTEX mutex_ = nullptr;
};

bool IsChannel(const DecoderModule* module, ULONG channel);

// The tuner of the channel: mode (1 TV, 2 FM radio) and country; TV without a country when there is none.
struct TunerSettings {
    ULONG mode;
    ULONG country;
};
TunerSettings TunerOf(const DecoderModule* module, ULONG channel);
// The channel's standard and route kinds as the device state keeps them.
ULONG DeviceStandardOf(const DecoderModule* module, ULONG channel);
InputKinds InputKindsOf(const DecoderModule* module, ULONG channel);

// The picture record of a video input; null for other codes.
DecoderPictureRecord* PictureOfInput(DecoderChannelState& channel, LONG input);
std::optional<LONG> ProcAmpOf(const DecoderPictureRecord& record, ULONG code);
void StoreProcAmp(DecoderPictureRecord& record, ULONG code, LONG value);

// Reads the five picture values of the chip into the input's record and the current record (a failed read
// leaves -1). The per-input registry keys are never opened, so the chip's own values always count.
using ProcAmpGetter = ULONG (*)(chip::ChipContext* chip, ULONG channel, ULONG code, LONG* value);
ULONG RefreshPicture(DecoderModule* module, ULONG channel, LONG input, ProcAmpGetter get);

// ---- What the chip-specific slots share: each changes the chip under the channel lock and updates the
// channel's state only after the chip accepted the change.

// The audio mode of the first initialisation: language A in stereo.
inline constexpr LONG kDefaultAudioMode = 0x41;

// True when stream start sends the channel's cached routing again, so the first initialisation leaves it.
bool ReapplyRoutingLater(const DecoderModule* module, ULONG channel);
// The state after the first initialisation routed the tuner with `standard`.
void RecordTunerRouting(DecoderChannelState& channel, LONG standard);
// The state after the chip took a new audio route (which ends a held audio standard and a mute).
void RecordAudioRoute(DecoderChannelState& channel, LONG route);
// The state after the chip took a new video input.
void RecordVideoInput(DecoderChannelState& channel, LONG input);

using ProcAmpSetter = ULONG (*)(chip::ChipContext* chip, ULONG channel, ULONG code, LONG value);
// Slot 17 through the chip's setter: the current picture record keeps the value it accepted.
ULONG SetProcAmpWith(DecoderModule* module, ULONG channel, ULONG code, LONG value, ProcAmpSetter set);

using AudioModeSetter = ULONG (*)(chip::ChipContext* chip, ULONG channel, LONG input, ULONG mode);
// Slot 3 through the chip's setter, which takes the channel's input that `input` names (the CX2584x its
// audio route, the paged decoder its video input).
ULONG SetAudioModeWith(DecoderModule* module, ULONG channel, ULONG mode, LONG DecoderChannelState::*input,
                       AudioModeSetter set);

}  // namespace zq2avs::decoder
