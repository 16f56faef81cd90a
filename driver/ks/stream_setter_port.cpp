/*
 * Maps each StreamSetter value to a chip layer function and a printable name through one constant
 * table, indexed by the enum's own number. Set on the port from ChipStreamSetters casts the setter
 * to an index, checks it against the table size and forwards chip, key and value unchanged;
 * StreamSetterName does the same lookup for the text. The table is constant and the port has no
 * fields, so no state passes from one call to the next.
 */
#include "driver/ks/stream_setter_port.h"

#include <array>
#include <cstddef>

#include "driver/chip/stream/stream_setters.h"

namespace zq2avs {

namespace {

using SetterFunction = NTSTATUS (*)(chip::ChipContext*, ULONG, ULONG);

struct SetterEntry {
    StreamSetter setter;
    const char* name;
    SetterFunction function;
};

// kNone is the last enumerator, so its number is the table's size: 24 rows, indices 0 to 23. A row
// forgotten at the end is value-initialised to setter 0, which the order check below rejects at
// compile time.
constexpr std::array<SetterEntry, static_cast<std::size_t>(StreamSetter::kNone)> kSetters = {{
    {StreamSetter::kBitrateMode, "StrmSetBitrateMode", chip::StrmSetBitrateMode},
    {StreamSetter::kBitrate, "StrmSetBitrate", chip::StrmSetBitrate},
    {StreamSetter::kPeakBitrate, "StrmSetPeakBitrate", chip::StrmSetPeakBitrate},
    {StreamSetter::kFrameRate, "StrmSetFrameRate", chip::StrmSetFrameRate},
    {StreamSetter::kGopM, "StrmSetGopM", chip::StrmSetGopM},
    {StreamSetter::kGopN, "StrmSetGopN", chip::StrmSetGopN},
    {StreamSetter::kWidth, "StrmSetWidth", chip::StrmSetWidth},
    {StreamSetter::kHeight, "StrmSetHeight", chip::StrmSetHeight},
    {StreamSetter::kMpeg4Profile, "StrmSetMpeg4Profile", chip::StrmSetMpeg4Profile},
    {StreamSetter::kAspectRatio, "StrmSetAspectRatio", chip::StrmSetAspectRatio},
    {StreamSetter::kNoiseFilter, "StrmSetNoiseFilter", chip::StrmSetNoiseFilter},
    {StreamSetter::kTbc, "StrmSetTbc", chip::StrmSetTbc},
    {StreamSetter::kCombFilter3D, "StrmSetCombFilter3D", chip::StrmSetCombFilter3D},
    {StreamSetter::kDisableInverseTelecine, "StrmSetDisableInverseTelecine",
     chip::StrmSetDisableInverseTelecine},
    {StreamSetter::kVideoStandard, "StrmSetVideoStandard", chip::StrmSetVideoStandard},
    {StreamSetter::kTopFieldFirst, "StrmSetTopFieldFirst", chip::StrmSetTopFieldFirst},
    {StreamSetter::kEncoderOptionA, "StrmSetEncoderOptionA", chip::StrmSetEncoderOptionA},
    {StreamSetter::kPsFormat, "StrmSetPsFormat", chip::StrmSetPsFormat},
    {StreamSetter::kAudioFormat, "StrmSetAudioFormat", chip::StrmSetAudioFormat},
    {StreamSetter::kAudioBitrate, "StrmSetAudioBitrate", chip::StrmSetAudioBitrate},
    {StreamSetter::kAudioSampleRate, "StrmSetAudioSampleRate", chip::StrmSetAudioSampleRate},
    {StreamSetter::kAudioInputRate, "StrmSetAudioInputRate", chip::StrmSetAudioInputRate},
    {StreamSetter::kAudioChannelMode, "StrmSetAudioChannelMode", chip::StrmSetAudioChannelMode},
    {StreamSetter::kTranscodeOption, "StrmSetTranscodeOption", chip::StrmSetTranscodeOption},
}};

constexpr bool EntriesInEnumOrder() {
    for (std::size_t i = 0; i < kSetters.size(); ++i) {
        // The lookups never compare the setter field at run time, so two swapped rows would call
        // the wrong chip function if this did not stop the build.
        if (static_cast<std::size_t>(kSetters[i].setter) != i) {
            return false;
        }
    }
    return true;
}
static_assert(EntriesInEnumOrder());

class ChipPort final : public StreamSetterPort {
  public:
    NTSTATUS Set(chip::ChipContext* chip, StreamSetter setter, ULONG key, ULONG value) override {
        const auto i = static_cast<std::size_t>(setter);
        // kNone casts to 24, equal to the size, and is refused before any chip function is called.
        if (i >= kSetters.size()) {
            return STATUS_UNSUCCESSFUL;
        }
        return kSetters[i].function(chip, key, value);
    }
};

}  // namespace

const char* StreamSetterName(StreamSetter setter) {
    const auto i = static_cast<std::size_t>(setter);
    return i < kSetters.size() ? kSetters[i].name : "none";
}

StreamSetterPort& ChipStreamSetters() {
    static ChipPort port;
    return port;
}

}  // namespace zq2avs
