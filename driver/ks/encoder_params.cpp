// The block operations of the parameter stores: defaults, the change list, the all-settings comparison,
// copy and checks, and the check value.

#include <array>
#include <cstring>

#include "driver/ks/analog_routes.h"
#include "driver/ks/device_state.h"
#include "driver/ks/guids.h"
#include "driver/ks/param_fields.h"

namespace zq2avs {

// Stands in for a range where a field has none. The image check calls the checker of each row
// without a null test, so a row cannot leave it out.
bool AnyValue(ULONG) {
    return true;
}
bool UpTo2(ULONG v) {
    return v <= 2;
}
bool UpTo3(ULONG v) {
    return v <= 3;
}
bool UpTo4(ULONG v) {
    return v <= 4;
}
// Code 0 is refused, unlike in the range checks above that start at 0.
bool FrameRateCodeValid(ULONG v) {
    return v >= 1 && v <= 14;
}
// Accepts only whole multiples of 0x100 up to 0x600, zero included: 0x200 passes, while 0x180
// fails on its low byte and 0x700 on the limit.
bool GopNValid(ULONG v) {
    return v <= 0x600 && (v & 0xFF) == 0;
}
// The declared ranges of the width and height sets.
bool WidthValid(ULONG v) {
    return v >= 80 && v <= 1920;
}
bool HeightValid(ULONG v) {
    return v >= 60 && v <= 1080;
}
bool PsFormatValid(ULONG v) {
    return v <= 7;
}
// 0, 1 and 2 as the bit-rate mode sets store them; 3 to 5 the chip codes of the video-stream-type set.
bool StoredBitrateModeValid(ULONG v) {
    return v <= 5;
}
// The accepted codes have gaps: 3, 6 and 7 are refused although they lie between valid ones.
bool AudioFormatValid(ULONG v) {
    return v == 2 || v == 4 || v == 5 || v == 8 || v == 9 || v == 10;
}

// Stored 0 becomes 4, stored 1 and 2 both become 2, and 3 to 5 pass unchanged. The default of 1
// therefore reaches the chip as 2. Since 0 and 4 give the same chip code, as do 1 and 2, the
// stored value cannot be recovered from it.
ULONG BitrateModeToChip(ULONG stored) {
    if (stored == 0) {
        return 4;
    }
    return stored <= 2 ? 2 : stored;
}

namespace {

// Kept per index in the device state, not in the parameter block, so it has no row in the table
// below.
constexpr ULONG kDefaultStandard = KS_AnalogVideo_NTSC_M;

// Each macro yields two initializers, the field's name as text and its offset in the block, so
// that the two cannot drift apart.
#define ZQ2_ENC(field) #field, offsetof(EncoderParams, field)
#define ZQ2_AUD(field) #field, offsetof(TranscoderParams, field)

// One row drives all the work on a field: default, comparison, range check, copy and the push to a
// running stream. Row order matters, since the push sends changes in this order. A default has to
// pass its own row's checker, or an image taken at the defaults would be refused when handed back.
// A field left out here is neither compared nor copied by the all-settings sets.
constexpr ParamField kEncoderFields[] = {
    {ZQ2_ENC(bitrateMode), StreamSetter::kBitrateMode, Liveness::kRunning, StoredBitrateModeValid,
     BitrateModeToChip, 1, &ENCAPIPARAM_BITRATE_MODE},
    {ZQ2_ENC(bitrate), StreamSetter::kBitrate, Liveness::kRunning, AnyValue, nullptr, 6000000,
     &ENCAPIPARAM_BITRATE},
    {ZQ2_ENC(peakBitrate), StreamSetter::kPeakBitrate, Liveness::kRunning, AnyValue, nullptr, 9000000,
     &ENCAPIPARAM_PEAK_BITRATE},
    {ZQ2_ENC(frameRateCode), StreamSetter::kFrameRate, Liveness::kRunning, FrameRateCodeValid, nullptr, 5,
     &KSPROPSETID_Zq2FrameRateCode},
    {ZQ2_ENC(gopM), StreamSetter::kGopM, Liveness::kStopped, UpTo4, nullptr, 3, &KSPROPSETID_Zq2GopM},
    {ZQ2_ENC(gopN), StreamSetter::kGopN, Liveness::kStopped, GopNValid, nullptr, 0, &KSPROPSETID_Zq2GopN},
    {ZQ2_ENC(width), StreamSetter::kWidth, Liveness::kRunning, WidthValid, nullptr, 720,
     &KSPROPSETID_Zq2VideoWidth},
    {ZQ2_ENC(height), StreamSetter::kHeight, Liveness::kRunning, HeightValid, nullptr, 480,
     &KSPROPSETID_Zq2VideoHeight},
    {ZQ2_ENC(mpeg4Profile), StreamSetter::kMpeg4Profile, Liveness::kStopped, UpTo2, nullptr, 0,
     &KSPROPSETID_Zq2Mpeg4Profile},
    {ZQ2_ENC(aspectRatio), StreamSetter::kAspectRatio, Liveness::kRunning, UpTo4, nullptr, 0,
     &KSPROPSETID_Zq2AspectRatio},
    {ZQ2_ENC(noiseFilter), StreamSetter::kNoiseFilter, Liveness::kRunning, UpTo3, nullptr, 0,
     &KSPROPSETID_Zq2NoiseFilter},
    {ZQ2_ENC(tbc), StreamSetter::kTbc, Liveness::kStopped, UpTo2, nullptr, 1, &KSPROPSETID_Zq2Tbc},
    {ZQ2_ENC(combFilter3D), StreamSetter::kCombFilter3D, Liveness::kRunning, UpTo2, nullptr, 0,
     &KSPROPSETID_Zq2CombFilter3D},
    {ZQ2_ENC(noInverseTelecine), StreamSetter::kDisableInverseTelecine, Liveness::kStopped, UpTo2, nullptr, 0,
     &KSPROPSETID_Zq2NoInverseTelecine},
    {ZQ2_ENC(topFieldFirst), StreamSetter::kTopFieldFirst, Liveness::kStopped, UpTo2, nullptr, 1,
     &KSPROPSETID_Zq2TopFieldFirst},
    {ZQ2_ENC(encoderOptionA), StreamSetter::kEncoderOptionA, Liveness::kRunning, UpTo2, nullptr, 0,
     &KSPROPSETID_Zq2EncoderOptionA},
    {ZQ2_ENC(psStandard), StreamSetter::kPsFormat, Liveness::kStopped, PsFormatValid, nullptr, 7,
     &KSPROPSETID_Zq2PsStandard},
    {ZQ2_ENC(encoderOptionB), StreamSetter::kNone, Liveness::kStored, UpTo2, nullptr, 0,
     &KSPROPSETID_Zq2EncoderOptionB},
};

// Same layout and same rules as the encoder's table. Only the audio stream type is marked
// kStopped, so the other four can change while the stream runs.
constexpr ParamField kTranscoderFields[] = {
    {ZQ2_AUD(audioStreamType), StreamSetter::kAudioFormat, Liveness::kStopped, AudioFormatValid, nullptr, 2,
     &KSPROPSETID_Zq2AudioStreamType},
    {ZQ2_AUD(audioBitrate), StreamSetter::kAudioBitrate, Liveness::kRunning, AnyValue, nullptr, 256000,
     &KSPROPSETID_Zq2AudioBitrate},
    {ZQ2_AUD(audioSampleRate), StreamSetter::kAudioSampleRate, Liveness::kRunning, UpTo2, nullptr, 1,
     &KSPROPSETID_Zq2AudioSampleRate},
    {ZQ2_AUD(audioInputSampleRate), StreamSetter::kAudioInputRate, Liveness::kRunning, UpTo2, nullptr, 1,
     &KSPROPSETID_Zq2AudioInputSampleRate},
    {ZQ2_AUD(audioChannelMode), StreamSetter::kAudioChannelMode, Liveness::kRunning, UpTo3, nullptr, 0,
     &KSPROPSETID_Zq2AudioChannelMode},
};

#undef ZQ2_ENC
#undef ZQ2_AUD

// This value has no table row: the defaults write it directly, and setting an image leaves it as
// it is.
constexpr ULONG kAudioAuxDefault = 2;

// The sets a reload of the defaults appends, in this order.
constexpr const GUID* kEncoderDefaultSets[] = {
    &ENCAPIPARAM_BITRATE,           &ENCAPIPARAM_BITRATE_MODE,
    &ENCAPIPARAM_PEAK_BITRATE,      &KSPROPSETID_Zq2FrameRateCode,
    &KSPROPSETID_Zq2VideoWidth,     &KSPROPSETID_Zq2VideoHeight,
    &KSPROPSETID_Zq2GopN,           &KSPROPSETID_Zq2GopM,
    &KSPROPSETID_Zq2Mpeg4Profile,   &KSPROPSETID_Zq2AspectRatio,
    &KSPROPSETID_Zq2NoiseFilter,    &KSPROPSETID_Zq2Tbc,
    &KSPROPSETID_Zq2CombFilter3D,   &KSPROPSETID_Zq2NoInverseTelecine,
    &KSPROPSETID_Zq2VideoStandard,  &KSPROPSETID_Zq2TopFieldFirst,
    &KSPROPSETID_Zq2EncoderOptionA, &KSPROPSETID_Zq2EncoderOptionB,
    &KSPROPSETID_Zq2PsStandard,
};
// Includes the auxiliary value's set, which no table row names; a list derived from the rows would
// miss it.
constexpr const GUID* kTranscoderDefaultSets[] = {
    &KSPROPSETID_Zq2AudioStreamType, &KSPROPSETID_Zq2AudioAuxValue,        &KSPROPSETID_Zq2AudioBitrate,
    &KSPROPSETID_Zq2AudioSampleRate, &KSPROPSETID_Zq2AudioInputSampleRate, &KSPROPSETID_Zq2AudioChannelMode,
};

// Keeps each set once, at the place of its first change: appending A, B and A again leaves A, B. A
// full list drops further sets silently, which keeps the write below inside the array.
template <class Block>
void Append(Block* block, const GUID& set) {
    const ULONG count = block->changeCount;
    if (count >= kChangeListMax) {
        return;
    }
    for (ULONG i = 0; i < count; ++i) {
        if (block->changeList[i] == set) {
            return;
        }
    }
    block->changeList[count] = set;
    block->changeCount = static_cast<UCHAR>(count + 1);
}

// Compares through the table instead of over raw memory, so the stream key, change list and check
// value do not make two blocks differ.
template <class Block>
bool FieldsEqual(std::span<const ParamField> fields, const Block& a, const Block& b) {
    for (const ParamField& f : fields) {
        if (FieldOf(&a, f) != FieldOf(&b, f)) {
            return false;
        }
    }
    return true;
}

template <class Block>
bool FieldsAtDefaults(std::span<const ParamField> fields, const Block& block) {
    for (const ParamField& f : fields) {
        if (FieldOf(&block, f) != f.defaultValue) {
            return false;
        }
    }
    return true;
}

// Every field has to pass its own checker; the first that fails rejects the image, and nothing is
// modified.
template <class Block>
bool FieldsValid(std::span<const ParamField> fields, const Block& image) {
    for (const ParamField& f : fields) {
        if (!f.valid(FieldOf(&image, f))) {
            return false;
        }
    }
    return true;
}

// Builds the byte table of a CRC with polynomial 0x1021, highest bit first. For entry 1, the start
// value 0x100 reaches 0x8000 after seven shifts; the eighth shifts the top bit out and applies the
// polynomial, giving 0x1021.
constexpr std::array<ULONG, 256> MakeCrcTable() {
    std::array<ULONG, 256> table{};
    for (ULONG i = 0; i < 256; ++i) {
        ULONG crc = i << 8;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) ? ((crc << 1) ^ 0x1021) : (crc << 1);
        }
        // The shifts run in a 32-bit word, so bits pushed past bit 15 have to be masked off here.
        table[i] = crc & 0xFFFF;
    }
    return table;
}
constexpr std::array<ULONG, 256> kCrcTable = MakeCrcTable();
static_assert(kCrcTable[1] == 0x1021);

template <class Block>
void Stamp(Block* block) {
    // The check value lies inside the bytes it covers, so it counts as zero both here and when
    // checked; otherwise the result would depend on the previous stamp.
    block->checkValue = 0;
    block->checkValue = ParamsCheckValue(block, sizeof(Block));
}

// Returns true on a mismatch. The block's check value is left at zero afterwards, so a block that
// is to be handed out again needs a new stamp.
template <class Block>
bool CheckFails(Block* block) {
    const ULONG carried = block->checkValue;
    block->checkValue = 0;
    return ParamsCheckValue(block, sizeof(Block)) != carried;
}

}  // namespace

// The span points at a constant table with static lifetime, so callers may keep it.
std::span<const ParamField> EncoderFields() {
    return kEncoderFields;
}

std::span<const ParamField> TranscoderFields() {
    return kTranscoderFields;
}

void AppendChangeList(EncoderParams* block, const GUID& set) {
    Append(block, set);
}

void AppendChangeList(TranscoderParams* block, const GUID& set) {
    Append(block, set);
}

// Also appends every default set, whether or not its field changed. Entries already in the change
// list keep their place.
void EncoderParamsDefaults(DeviceState* device, ULONG index, EncoderParams* block) {
    for (const ParamField& f : kEncoderFields) {
        FieldOf(block, f) = f.defaultValue;
    }
    // A null device is allowed and leaves the standard alone, which lets a trial load run on a
    // copy of the block. The bound guards the array of nine standards.
    if (device && index < kStandardSlots) {
        device->videoStandard[index] = kDefaultStandard;
    }
    for (const GUID* set : kEncoderDefaultSets) {
        Append(block, *set);
    }
}

// The device and index go unused; they keep the signature in line with the encoder's version.
void TranscoderParamsDefaults(DeviceState*, ULONG, TranscoderParams* block) {
    for (const ParamField& f : kTranscoderFields) {
        FieldOf(block, f) = f.defaultValue;
    }
    block->audioAuxValue = kAudioAuxDefault;
    for (const GUID* set : kTranscoderDefaultSets) {
        Append(block, *set);
    }
}

bool EncoderParamsAtDefaults(DeviceState* device, ULONG index, const EncoderParams& block) {
    if (!FieldsAtDefaults(std::span(kEncoderFields), block)) {
        return false;
    }
    // The default standard is compared as chip code 0, a code no standard translates to.
    const ULONG standard = device && index < kStandardSlots ? device->videoStandard[index] : 0;
    return VideoStandardToChip(standard) == 0;
}

bool TranscoderParamsAtDefaults(const TranscoderParams& block) {
    return FieldsAtDefaults(std::span(kTranscoderFields), block);
}

// The video standard is not compared, as it is not part of the block.
bool EncoderParamsEqual(const EncoderParams& block, const EncoderParams& image) {
    return FieldsEqual(std::span(kEncoderFields), block, image);
}

bool TranscoderParamsEqual(const TranscoderParams& block, const TranscoderParams& image) {
    return FieldsEqual(std::span(kTranscoderFields), block, image);
}

// Unlike the field-by-field push, this appends the sets of all the table's fields, even those
// whose value stayed the same.
void EncoderParamsCopy(EncoderParams* block, const EncoderParams& image) {
    for (const ParamField& f : kEncoderFields) {
        FieldOf(block, f) = FieldOf(&image, f);
    }
    for (const GUID* set : kEncoderDefaultSets) {
        // The image carries no video standard, so its set must not be reported as changed.
        // Comparing addresses is enough, because the list holds the address of that same GUID
        // object.
        if (set != &KSPROPSETID_Zq2VideoStandard) {
            Append(block, *set);
        }
    }
}

// Takes the sets from the rows themselves, so the auxiliary value, which is not copied, is not
// listed as changed either.
void TranscoderParamsCopy(TranscoderParams* block, const TranscoderParams& image) {
    for (const ParamField& f : kTranscoderFields) {
        FieldOf(block, f) = FieldOf(&image, f);
        Append(block, *f.set);
    }
}

bool EncoderImageAcceptable(const EncoderParams& image) {
    return FieldsValid(std::span(kEncoderFields), image);
}

bool TranscoderImageAcceptable(const TranscoderParams& image) {
    return FieldsValid(std::span(kTranscoderFields), image);
}

// Starts from 0 and takes one table step per byte. Only bits 8 to 15 of the running value pick the
// table entry, and the upper half is never masked off, so the result can exceed 16 bits. The bytes
// 01 00 give 0x1021 after the first, then 0x102100 ^ 0x1231 = 0x103331. Masking the result would
// change the value of longer blocks and make images already handed out fail their check. A length
// of 0 gives 0.
ULONG ParamsCheckValue(const void* bytes, ULONG length) {
    const auto* p = static_cast<const UCHAR*>(bytes);
    ULONG r = 0;
    for (ULONG i = 0; i < length; ++i) {
        r = (r << 8) ^ kCrcTable[((r >> 8) & 0xFF) ^ p[i]];
    }
    return r;
}

// Call this after the last change to the block, since any later write to the covered bytes makes
// the stamp stale.
void EncoderParamsStamp(EncoderParams* block) {
    Stamp(block);
}

void TranscoderParamsStamp(TranscoderParams* block) {
    Stamp(block);
}

// Takes a writable block because the check zeroes its check value; pass a copy if the carried
// value is still needed.
bool EncoderParamsCheckFails(EncoderParams* block) {
    return CheckFails(block);
}

bool TranscoderParamsCheckFails(TranscoderParams* block) {
    return CheckFails(block);
}

}  // namespace zq2avs
