// The encoder property rows and the common Get and Set procedures they drive.

#include "driver/ks/encoder_property_table.h"

#include <cstring>
#include <string_view>

#include "driver/ks/analog_routes.h"
#include "driver/ks/decoder_module.h"
#include "driver/ks/device_state.h"
#include "driver/ks/guids.h"
#include "driver/ks/tuner_module.h"

namespace zq2avs {

// Holds the table of encoder properties and carries out Get and Set on its rows. A row names the
// block and field of a value, the rule that accepts it, the chip setter and the GUID for the
// change list. RowSet checks the block, takes the channel lock and calls SetValue, which sends the
// value to a running stream first and stores it only if the chip took it. RowGet reads under the
// same lock. Two kinds leave this path: the video standard also goes through tuner and decoder,
// and fixed rows touch no device state.
EncoderParams& PropertyTarget::Encoder() const {
    return device->encoderParams[index];
}
// Indexes without a check, as Encoder does, so BlocksPresent must have passed for this block
// first.
TranscoderParams& PropertyTarget::Transcoder() const {
    return device->transcoderParams[index];
}
// The device has one PidTables object for its channels; the index is applied inside it, by the
// row's field function.
PidTables& PropertyTarget::Pids() const {
    return *device->pidTables;
}

namespace {

using FieldFn = ULONG* (*)(const PropertyTarget&);
using AcceptFn = bool (*)(ULONG, ULONG*, ULONG*);

// Short names for the filters column of the table: E | T marks a set of the encoder and the
// transcoder filter.
constexpr UCHAR C = kOnCapture;
constexpr UCHAR E = kOnEncoder;
constexpr UCHAR T = kOnTranscoder;

// Makes an AcceptFn from a plain range test, for rows whose stored value and chip value are both
// the value sent.
template <bool (*Rule)(ULONG)>
bool AcceptIf(ULONG v, ULONG* stored, ULONG* chip) {
    *stored = *chip = v;
    // The outputs are written even when the rule refuses, so a caller must look at the result
    // before using them.
    return Rule(v);
}

// 0 constant, 1 and 2 variable: stored as sent, the chip gets 4 or 2.
bool AcceptBitrateMode(ULONG v, ULONG* stored, ULONG* chip) {
    *stored = v;
    *chip = BitrateModeToChip(v);
    return v <= 2;
}

// 1 and 2 give chip code 2, 3 to 5 themselves; the code is stored.
bool AcceptVideoStreamType(ULONG v, ULONG* stored, ULONG* chip) {
    *stored = *chip = v <= 2 ? 2 : v;
    // The mapping above runs first, so 0 has become 2 by now; testing v itself still refuses it.
    return v >= 1 && v <= 5;
}

// The flavours a client may choose; the default 7 is not among them.
bool PsStandardSettable(ULONG v) {
    return v <= 4;
}

// 1 and 2 kept, anything else 0.
ULONG TimestampModeOf(ULONG v) {
    // Groups as (v == 1 || v == 2) ? v : 0, so 2 stays 2 and 3 becomes 0.
    return v == 1 || v == 2 ? v : 0;
}
bool AcceptTimestampMode(ULONG v, ULONG* stored, ULONG* chip) {
    *stored = *chip = TimestampModeOf(v);
    // Never refuses: an unknown mode is stored as 0 and the Set succeeds.
    return true;
}

bool AcceptVideoStandardCode(ULONG v, ULONG* stored, ULONG* chip) {
    *stored = *chip = v;
    // The value sent is a chip code, valid if it translates to a standard. STATUS_UNSUCCESSFUL,
    // cast to ULONG, is the translation's failure answer.
    return ChipToVideoStandard(v) != static_cast<ULONG>(STATUS_UNSUCCESSFUL);
}

// Builds a row for a 32-bit value. The 64-bit field function, explicit flag, reported function and
// fixed answer stay empty; the two With functions below fill in one of them. The row keeps the
// address of set, so the GUID must live as long as the table.
constexpr ValueSetRow Value(const char* name, const GUID& set, UCHAR filters, BlockKind block, FieldFn field,
                            AcceptFn accept, bool noChangeCheck, StreamSetter setter, Liveness liveness,
                            const GUID* appends) {
    return {name,          &set,   filters,  RowKind::kValue, block,   field,   nullptr, accept,
            noChangeCheck, setter, liveness, appends,         nullptr, nullptr, 0};
}

// Works on its own copy of the row, so it can wrap a Value call inside the table.
constexpr ValueSetRow WithExplicit(ValueSetRow row, FieldFn flag) {
    row.explicitFlag = flag;
    return row;
}

// The function given here is applied by RowGet to the stored value; the field itself is not
// changed.
constexpr ValueSetRow WithReported(ValueSetRow row, ULONG (*reported)(ULONG)) {
    row.reported = reported;
    return row;
}

// The block is only a filler, because RowGet and RowSet return for kFixed before they look at it.
// A Get answers with the given number and a Set has no effect.
constexpr ValueSetRow Fixed(const char* name, const GUID& set, UCHAR filters, ULONG answer) {
    return {name,    &set,    filters, RowKind::kFixed,     BlockKind::kEncoder, nullptr,
            nullptr, nullptr, false,   StreamSetter::kNone, Liveness::kStored,   nullptr,
            nullptr, nullptr, answer};
}

// The lambdas of these macros capture nothing, which is what lets them convert to the plain
// function pointer FieldFn.
#define ZQ2_ENC(f) [](const PropertyTarget& t) -> ULONG* { return &t.Encoder().f; }
#define ZQ2_AUD(f) [](const PropertyTarget& t) -> ULONG* { return &t.Transcoder().f; }
// The index picks the channel's line of the table, and these sets read and write only its first
// entry.
#define ZQ2_PID(table) [](const PropertyTarget& t) -> ULONG* { return &t.Pids().table[t.index][0]; }

using enum BlockKind;
using enum Liveness;
using S = StreamSetter;

// Goes into noChangeCheck: true means that a Set of the value already stored ends early, without a
// chip call or a change list entry.
constexpr bool kCheck = true;
// With false, a repeated value is stored and listed again, and sent again if the row has a setter
// and the stream runs.
constexpr bool kNoCheck = false;

// The order has no meaning, but names must stay unique because FindRow returns the first match.
// Several rows share a field: ENCAPIPARAM_BITRATE and KSPROPSETID_Zq2Bitrate both use bitrate, and
// the video stream type shares bitrateMode with the two bit-rate mode sets, so a value set through
// one is read back through the others. Where a row appends to the change list, it appends its own
// GUID, so the list shows which set was used.
const ValueSetRow kRows[] = {
    // Encoder-API sets (also the transcoder's vendor bit-rate sets).
    Value("ENCAPIPARAM_BITRATE", ENCAPIPARAM_BITRATE, E | T, kEncoder, ZQ2_ENC(bitrate), AcceptIf<AnyValue>,
          kNoCheck, S::kBitrate, kRunning, &ENCAPIPARAM_BITRATE),
    Value("ENCAPIPARAM_PEAK_BITRATE", ENCAPIPARAM_PEAK_BITRATE, E | T, kEncoder, ZQ2_ENC(peakBitrate),
          AcceptIf<AnyValue>, kNoCheck, S::kPeakBitrate, kRunning, &ENCAPIPARAM_PEAK_BITRATE),
    Value("ENCAPIPARAM_BITRATE_MODE", ENCAPIPARAM_BITRATE_MODE, E | T, kEncoder, ZQ2_ENC(bitrateMode),
          AcceptBitrateMode, kNoCheck, S::kBitrateMode, kRunning, &ENCAPIPARAM_BITRATE_MODE),
    Fixed("CODECAPI_VIDEO_ENCODER", CODECAPI_VIDEO_ENCODER, E | T, 1),
    Fixed("CODECAPI_AUDIO_ENCODER", CODECAPI_AUDIO_ENCODER, E, 1),
    // The driver's vendor sets.
    Value("KSPROPSETID_Zq2Bitrate", KSPROPSETID_Zq2Bitrate, E, kEncoder, ZQ2_ENC(bitrate), AcceptIf<AnyValue>,
          kNoCheck, S::kBitrate, kRunning, &KSPROPSETID_Zq2Bitrate),
    Value("KSPROPSETID_Zq2PeakBitrate", KSPROPSETID_Zq2PeakBitrate, E, kEncoder, ZQ2_ENC(peakBitrate),
          AcceptIf<AnyValue>, kNoCheck, S::kPeakBitrate, kRunning, &KSPROPSETID_Zq2PeakBitrate),
    Value("KSPROPSETID_Zq2BitrateMode", KSPROPSETID_Zq2BitrateMode, E, kEncoder, ZQ2_ENC(bitrateMode),
          AcceptBitrateMode, kNoCheck, S::kBitrateMode, kRunning, &KSPROPSETID_Zq2BitrateMode),
    Value("KSPROPSETID_Zq2VideoStreamType", KSPROPSETID_Zq2VideoStreamType, E, kEncoder, ZQ2_ENC(bitrateMode),
          AcceptVideoStreamType, kCheck, S::kBitrateMode, kRunning, &KSPROPSETID_Zq2VideoStreamType),
    Value("KSPROPSETID_Zq2FrameRateCode", KSPROPSETID_Zq2FrameRateCode, E | T, kEncoder,
          ZQ2_ENC(frameRateCode), AcceptIf<FrameRateCodeValid>, kCheck, S::kFrameRate, kRunning,
          &KSPROPSETID_Zq2FrameRateCode),
    Value("KSPROPSETID_Zq2VideoWidth", KSPROPSETID_Zq2VideoWidth, E | T, kEncoder, ZQ2_ENC(width),
          AcceptIf<WidthValid>, kCheck, S::kWidth, kRunning, &KSPROPSETID_Zq2VideoWidth),
    Value("KSPROPSETID_Zq2VideoHeight", KSPROPSETID_Zq2VideoHeight, E | T, kEncoder, ZQ2_ENC(height),
          AcceptIf<HeightValid>, kCheck, S::kHeight, kRunning, &KSPROPSETID_Zq2VideoHeight),
    Value("KSPROPSETID_Zq2GopN", KSPROPSETID_Zq2GopN, E, kEncoder, ZQ2_ENC(gopN), AcceptIf<GopNValid>, kCheck,
          S::kGopN, kStopped, &KSPROPSETID_Zq2GopN),
    Value("KSPROPSETID_Zq2GopM", KSPROPSETID_Zq2GopM, E, kEncoder, ZQ2_ENC(gopM), AcceptIf<UpTo4>, kCheck,
          S::kGopM, kStopped, &KSPROPSETID_Zq2GopM),
    Value("KSPROPSETID_Zq2Mpeg4Profile", KSPROPSETID_Zq2Mpeg4Profile, E, kEncoder, ZQ2_ENC(mpeg4Profile),
          AcceptIf<UpTo2>, kCheck, S::kMpeg4Profile, kStopped, &KSPROPSETID_Zq2Mpeg4Profile),
    Value("KSPROPSETID_Zq2AspectRatio", KSPROPSETID_Zq2AspectRatio, E, kEncoder, ZQ2_ENC(aspectRatio),
          AcceptIf<UpTo4>, kCheck, S::kAspectRatio, kRunning, &KSPROPSETID_Zq2AspectRatio),
    WithExplicit(
        Value("KSPROPSETID_Zq2NoiseFilter", KSPROPSETID_Zq2NoiseFilter, E, kEncoder, ZQ2_ENC(noiseFilter),
              AcceptIf<UpTo3>, kCheck, S::kNoiseFilter, kRunning, &KSPROPSETID_Zq2NoiseFilter),
        ZQ2_ENC(noiseFilterExplicit)),
    Value("KSPROPSETID_Zq2Tbc", KSPROPSETID_Zq2Tbc, C | E, kEncoder, ZQ2_ENC(tbc), AcceptIf<UpTo2>, kCheck,
          S::kTbc, kStopped, &KSPROPSETID_Zq2Tbc),
    WithExplicit(
        Value("KSPROPSETID_Zq2CombFilter3D", KSPROPSETID_Zq2CombFilter3D, E, kEncoder, ZQ2_ENC(combFilter3D),
              AcceptIf<UpTo2>, kCheck, S::kCombFilter3D, kRunning, &KSPROPSETID_Zq2CombFilter3D),
        ZQ2_ENC(combFilterExplicit)),
    Value("KSPROPSETID_Zq2NoInverseTelecine", KSPROPSETID_Zq2NoInverseTelecine, C | E, kEncoder,
          ZQ2_ENC(noInverseTelecine), AcceptIf<UpTo2>, kCheck, S::kDisableInverseTelecine, kStopped,
          &KSPROPSETID_Zq2NoInverseTelecine),
    {"KSPROPSETID_Zq2VideoStandard", &KSPROPSETID_Zq2VideoStandard, E, RowKind::kVideoStandard, kEncoder,
     nullptr, nullptr, AcceptVideoStandardCode, kCheck, S::kVideoStandard, kStopped,
     &KSPROPSETID_Zq2VideoStandard, nullptr, nullptr, 0},
    Value("KSPROPSETID_Zq2TopFieldFirst", KSPROPSETID_Zq2TopFieldFirst, C | E | T, kEncoder,
          ZQ2_ENC(topFieldFirst), AcceptIf<UpTo2>, kCheck, S::kTopFieldFirst, kStopped,
          &KSPROPSETID_Zq2TopFieldFirst),
    Value("KSPROPSETID_Zq2EncoderOptionA", KSPROPSETID_Zq2EncoderOptionA, E, kEncoder,
          ZQ2_ENC(encoderOptionA), AcceptIf<UpTo2>, kCheck, S::kEncoderOptionA, kRunning,
          &KSPROPSETID_Zq2EncoderOptionA),
    Value("KSPROPSETID_Zq2EncoderOptionB", KSPROPSETID_Zq2EncoderOptionB, E, kEncoder,
          ZQ2_ENC(encoderOptionB), AcceptIf<UpTo2>, kCheck, S::kNone, kStored,
          &KSPROPSETID_Zq2EncoderOptionB),
    Value("KSPROPSETID_Zq2PsStandard", KSPROPSETID_Zq2PsStandard, E | T, kEncoder, ZQ2_ENC(psStandard),
          AcceptIf<PsStandardSettable>, kCheck, S::kPsFormat, kStopped, &KSPROPSETID_Zq2PsStandard),
    Fixed("KSPROPSETID_Zq2ClosedGop", KSPROPSETID_Zq2ClosedGop, E | T, 1),
    // Audio sets, on the audio block; the values the chip setters take are checked at Set time.
    Value("KSPROPSETID_Zq2AudioStreamType", KSPROPSETID_Zq2AudioStreamType, E | T, kTranscoder,
          ZQ2_AUD(audioStreamType), AcceptIf<AudioFormatValid>, kCheck, S::kAudioFormat, kStopped,
          &KSPROPSETID_Zq2AudioStreamType),
    Value("KSPROPSETID_Zq2AudioAuxValue", KSPROPSETID_Zq2AudioAuxValue, T, kTranscoder,
          ZQ2_AUD(audioAuxValue), AcceptIf<AnyValue>, kCheck, S::kNone, kStored,
          &KSPROPSETID_Zq2AudioAuxValue),
    Value("KSPROPSETID_Zq2AudioBitrate", KSPROPSETID_Zq2AudioBitrate, E | T, kTranscoder,
          ZQ2_AUD(audioBitrate), AcceptIf<AnyValue>, kCheck, S::kAudioBitrate, kRunning,
          &KSPROPSETID_Zq2AudioBitrate),
    Value("KSPROPSETID_Zq2AudioSampleRate", KSPROPSETID_Zq2AudioSampleRate, E | T, kTranscoder,
          ZQ2_AUD(audioSampleRate), AcceptIf<UpTo2>, kCheck, S::kAudioSampleRate, kRunning,
          &KSPROPSETID_Zq2AudioSampleRate),
    Value("KSPROPSETID_Zq2AudioInputSampleRate", KSPROPSETID_Zq2AudioInputSampleRate, E | T, kTranscoder,
          ZQ2_AUD(audioInputSampleRate), AcceptIf<UpTo2>, kCheck, S::kAudioInputRate, kRunning,
          &KSPROPSETID_Zq2AudioInputSampleRate),
    Value("KSPROPSETID_Zq2AudioChannelMode", KSPROPSETID_Zq2AudioChannelMode, E, kTranscoder,
          ZQ2_AUD(audioChannelMode), AcceptIf<UpTo3>, kCheck, S::kAudioChannelMode, kRunning,
          &KSPROPSETID_Zq2AudioChannelMode),
    Fixed("KSPROPSETID_Zq2AudioNoCrc", KSPROPSETID_Zq2AudioNoCrc, E, 2),
    // The transcoder's PID and time-stamp sets: kept for the routing of its next start, never sent.
    Value("KSPROPSETID_Zq2Pid0", KSPROPSETID_Zq2Pid0, T, kPids, ZQ2_PID(audioPidIn), AcceptIf<AnyValue>,
          kNoCheck, S::kNone, kStored, nullptr),
    Value("KSPROPSETID_Zq2Pid1", KSPROPSETID_Zq2Pid1, T, kPids, ZQ2_PID(audioPidOut), AcceptIf<AnyValue>,
          kNoCheck, S::kNone, kStored, nullptr),
    Value("KSPROPSETID_Zq2Pid2", KSPROPSETID_Zq2Pid2, T, kPids, ZQ2_PID(videoPidIn), AcceptIf<AnyValue>,
          kNoCheck, S::kNone, kStored, nullptr),
    Value("KSPROPSETID_Zq2Pid3", KSPROPSETID_Zq2Pid3, T, kPids, ZQ2_PID(videoPidOut), AcceptIf<AnyValue>,
          kNoCheck, S::kNone, kStored, nullptr),
    WithReported(Value(
                     "KSPROPSETID_Zq2TimestampMode", KSPROPSETID_Zq2TimestampMode, T, kPids,
                     [](const PropertyTarget& t) -> ULONG* { return &t.Pids().timestampMode[t.index]; },
                     AcceptTimestampMode, kNoCheck, S::kNone, kStored, nullptr),
                 TimestampModeOf),
    {"KSPROPSETID_Zq2InitialTimestamp", &KSPROPSETID_Zq2InitialTimestamp, T, RowKind::kValue64, kPids,
     nullptr, [](const PropertyTarget& t) -> ULONGLONG* { return &t.Pids().initialTimestamp[t.index]; },
     nullptr, kNoCheck, S::kNone, kStored, nullptr, nullptr, nullptr, 0},
};

#undef ZQ2_ENC
#undef ZQ2_AUD
#undef ZQ2_PID

// Must pass before the accessors or the channel lock are used, since they rely on the device and
// index. Only the block the row names is tested, so a missing PID table does not fail an encoder
// row.
bool BlocksPresent(const PropertyTarget& t, BlockKind block) {
    if (!t.device || t.index >= kParamBlocks) {
        return false;
    }
    switch (block) {
        case BlockKind::kEncoder:
            return t.device->encoderParams != nullptr;
        case BlockKind::kTranscoder:
            return t.device->transcoderParams != nullptr;
        case BlockKind::kPids:
            return t.device->pidTables != nullptr;
    }
    return false;
}

// A kPids row would get the encoder's key here, but those rows have no setter, so SetValue does
// not ask for it.
ULONG StreamKeyOf(const PropertyTarget& t, BlockKind block) {
    return block == BlockKind::kTranscoder ? t.Transcoder().streamKey : t.Encoder().streamKey;
}

void AppendTo(const PropertyTarget& t, BlockKind block, const GUID* set) {
    // The PID and time-stamp rows have no GUID here, so their changes stay out of the change
    // lists.
    if (!set) {
        return;
    }
    if (block == BlockKind::kTranscoder) {
        AppendChangeList(&t.Transcoder(), *set);
    } else {
        AppendChangeList(&t.Encoder(), *set);
    }
}

// Notes that a client chose the value itself. Only the noise filter and comb filter rows carry
// such a flag; for the others this does nothing.
void MarkExplicit(const ValueSetRow& row, const PropertyTarget& t) {
    if (row.explicitFlag) {
        *row.explicitFlag(t) = 1;
    }
}

// The index's standard goes to the tuner, then the decoder; a decoder refusal puts the tuner back, so the
// hardware keeps the standard that stays stored.
NTSTATUS SetVideoStandard(const ValueSetRow& row, const PropertyTarget& t, ULONG code) {
    DeviceState* device = t.device;
    // The standards have their own array with its own size, so passing BlocksPresent is not enough
    // for this index.
    if (t.index >= kStandardSlots) {
        return STATUS_UNSUCCESSFUL;
    }
    const ULONG standard = ChipToVideoStandard(code);
    // Kept for the way back: it is what the tuner gets again if the decoder refuses.
    const ULONG current = device->videoStandard[t.index];
    if (standard == current) {
        return STATUS_SUCCESS;
    }
    // The stream setter takes the chip code, while tuner and decoder below take the translated
    // standard. The results differ too: here nonzero is a failure, in the module slots zero is.
    if (t.running && SettersOf(device).Set(device->chip, row.setter, t.Encoder().streamKey, code) != 0) {
        return STATUS_UNSUCCESSFUL;
    }
    const ULONG channel = DecoderChannelFromIndex(device, t.index);
    TunerModule* tuner = device->tuner;
    // A missing tuner or an empty slot is passed over and does not fail the request. The result is
    // kept because the way back needs it too.
    const bool tunerTakes = tuner && tuner->slots.setStandard;
    if (tunerTakes && tuner->slots.setStandard(tuner, channel, standard) == 0) {
        return STATUS_UNSUCCESSFUL;
    }
    DecoderModule* decoder = device->decoder;
    if (decoder && decoder->slots.setVideoStandard &&
        decoder->slots.setVideoStandard(decoder, channel, static_cast<LONG>(standard)) == 0) {
        // Only a tuner that took the new standard has something to undo.
        if (tunerTakes) {
            tuner->slots.setStandard(tuner, channel, current);
        }
        return STATUS_UNSUCCESSFUL;
    }
    // Stored last, so an early return above leaves the old standard on record and the change list
    // as it was.
    device->videoStandard[t.index] = standard;
    AppendChangeList(&t.Encoder(), *row.appends);
    return STATUS_SUCCESS;
}

// Runs a 32-bit Set with the channel lock already held by RowSet: accept, compare, send, store,
// then record.
NTSTATUS SetValue(const ValueSetRow& row, const PropertyTarget& t, ULONG value) {
    ULONG stored = 0;
    ULONG chipValue = 0;
    if (!row.accept(value, &stored, &chipValue)) {
        return STATUS_UNSUCCESSFUL;
    }
    if (row.kind == RowKind::kVideoStandard) {
        // This row has no field function, so it must leave before the call to row.field below.
        return SetVideoStandard(row, t, value);
    }
    ULONG* field = row.field(t);
    // Compares the stored form, not the number sent: a video stream type of 1 turns into 2, so it
    // counts as unchanged when the field holds 2.
    if (row.noChangeCheck && *field == stored) {
        // Marked even without a change, since a client that sends the current value has still
        // chosen it.
        MarkExplicit(row, t);
        return STATUS_SUCCESS;
    }
    // The chip is asked before anything is stored, so a refusal leaves the field, the explicit
    // flag and the change list untouched. It gets chipValue, which can differ from the stored
    // value: bit-rate mode 0 is stored as 0 and sent as 4. While the stream is stopped the value
    // is just stored.
    if (t.running && row.setter != StreamSetter::kNone &&
        SettersOf(t.device).Set(t.device->chip, row.setter, StreamKeyOf(t, row.block), chipValue) != 0) {
        return STATUS_UNSUCCESSFUL;
    }
    *field = stored;
    MarkExplicit(row, t);
    AppendTo(t, row.block, row.appends);
    return STATUS_SUCCESS;
}

}  // namespace

// The span views the static table, so it needs no release and stays valid after the call.
std::span<const ValueSetRow> EncoderPropertyRows() {
    return kRows;
}

const ValueSetRow* FindRow(const char* name) {
    for (const ValueSetRow& row : kRows) {
        // Wrapping one side in a string_view compares the text; comparing the two pointers would
        // miss equal names held at different addresses.
        if (std::string_view(row.name) == name) {
            return &row;
        }
    }
    return nullptr;
}

NTSTATUS RowGet(const ValueSetRow& row, const PropertyTarget& t, void* data) {
    if (!data) {
        return STATUS_UNSUCCESSFUL;
    }
    // Comes before the block check because RunRow leaves the target of a fixed row unfilled, and
    // BlocksPresent would refuse it.
    if (row.kind == RowKind::kFixed) {
        std::memcpy(data, &row.fixedValue, sizeof(ULONG));
        return STATUS_SUCCESS;
    }
    if (!BlocksPresent(t, row.block)) {
        return STATUS_UNSUCCESSFUL;
    }
    // Taken only after the index has been checked, and held until the function returns, so the
    // value cannot change under a Set that uses the same lock.
    ChannelLockHold hold(t.device, t.index);
    switch (row.kind) {
        case RowKind::kValue64:
            // Copies eight bytes where the other rows copy four, so data must have room for a
            // ULONGLONG.
            std::memcpy(data, row.field64(t), sizeof(ULONGLONG));
            return STATUS_SUCCESS;
        case RowKind::kVideoStandard: {
            // Translates the stored standard back to the chip's code, the form that a Set takes.
            // An index without a standard slot is answered with -1 and success, while a Set for it
            // fails.
            const LONG code =
                t.index < kStandardSlots ? VideoStandardToChip(t.device->videoStandard[t.index]) : -1;
            std::memcpy(data, &code, sizeof code);
            return STATUS_SUCCESS;
        }
        default: {
            const ULONG stored = *row.field(t);
            // For the time-stamp mode this repeats the accept rule on the way out, so a stored 3
            // would be answered as 0.
            const ULONG answer = row.reported ? row.reported(stored) : stored;
            std::memcpy(data, &answer, sizeof answer);
            return STATUS_SUCCESS;
        }
    }
}

NTSTATUS RowSet(const ValueSetRow& row, const PropertyTarget& t, const void* data) {
    if (!data) {
        return STATUS_UNSUCCESSFUL;
    }
    // A Set on a fixed property is accepted and dropped, so the next Get gives the same answer as
    // before.
    if (row.kind == RowKind::kFixed) {
        return STATUS_SUCCESS;
    }
    if (!BlocksPresent(t, row.block)) {
        return STATUS_UNSUCCESSFUL;
    }
    ChannelLockHold hold(t.device, t.index);
    // These rows have neither an accept function nor a 32-bit field, so they must not reach
    // SetValue. The value is stored unchecked, with no chip call and no change list entry.
    if (row.kind == RowKind::kValue64) {
        std::memcpy(row.field64(t), data, sizeof(ULONGLONG));
        return STATUS_SUCCESS;
    }
    ULONG value = 0;
    // The value is copied once, and the check, the chip call and the store all work from that
    // copy.
    std::memcpy(&value, data, sizeof value);
    return SetValue(row, t, value);
}

}  // namespace zq2avs
