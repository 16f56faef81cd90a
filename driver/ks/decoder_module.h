#pragma once
// The card's video decoder module: the number of decoder channels and a table of 29 operations chosen by
// board code. Callers check channelCount and test a slot before calling it: an empty slot means the board
// has no such function. Slots answer non-zero for success.

#include "platform/base/guid.h"
#include "platform/kernel/wdm.h"

namespace chip {
struct ChipContext;
struct I2cRequest;
}  // namespace chip

namespace zq2avs {

struct DeviceState;
struct DecoderModule;
struct Cx2584xOps;

inline constexpr ULONG kTagDecoderModule = 0x56444543;  // "CEDV" in memory
inline constexpr ULONG kTagBoardBuffer = PoolTag("Kelm");

// Video inputs, audio inputs and TV-audio mode bits of the slots.
inline constexpr LONG DECODER_VIDEO_TUNER = 0x1001;
inline constexpr LONG DECODER_VIDEO_INPUT2 = 0x1002;
inline constexpr LONG DECODER_VIDEO_INPUT3 = 0x1003;
inline constexpr LONG DECODER_AUDIO_TUNER = 0x2001;
inline constexpr LONG DECODER_AUDIO_LINE = 0x2002;
inline constexpr LONG DECODER_AUDIO_LINE2 = 0x2003;
inline constexpr ULONG DECODER_AUDIO_MODE_LANG_A = 0x01;
inline constexpr ULONG DECODER_AUDIO_MODE_LANG_C = 0x02;
inline constexpr ULONG DECODER_AUDIO_MODE_LANG_B = 0x04;
inline constexpr ULONG DECODER_AUDIO_MODE_MONO = 0x20;
inline constexpr ULONG DECODER_AUDIO_MODE_STEREO = 0x40;

// Proc-amp control codes of slots 15-18 (hue before saturation here, unlike the picture record).
enum DecoderProcAmp : ULONG {
    DECODER_PROCAMP_BRIGHTNESS = 1,
    DECODER_PROCAMP_CONTRAST = 2,
    DECODER_PROCAMP_HUE = 3,
    DECODER_PROCAMP_SATURATION = 4,
    DECODER_PROCAMP_SHARPNESS = 5,
};

struct DecoderPictureRecord {
    LONG brightness;
    LONG contrast;
    LONG saturation;
    LONG hue;
    LONG sharpness;
};

struct DecoderChannelState {
    LONG audioRoute;
    LONG previousAudioRoute;
    LONG holdAudioStandard;
    LONG audioModesAvailable;
    LONG audioMode;
    LONG audioMuted;
    LONG defaultAudioMode;
    LONG videoInput;
    LONG previousVideoInput;
    LONG videoStandard;
    DecoderPictureRecord current;
    DecoderPictureRecord pictureTuner;
    DecoderPictureRecord pictureInput3;
    DecoderPictureRecord pictureInput2;
};

// The slot table, slots 0..28 in order. Every slot takes (module, channel, ...).
struct DecoderSlots {
    ULONG (*initChannel)(DecoderModule* m, ULONG channel);                                 // 0
    ULONG (*getTvAudioCaps)(DecoderModule* m, ULONG channel, ULONG* caps);                 // 1
    ULONG (*getAudioModes)(DecoderModule* m, ULONG channel, ULONG* modes);                 // 2
    ULONG (*setAudioMode)(DecoderModule* m, ULONG channel, ULONG mode);                    // 3
    ULONG (*getAudioMode)(DecoderModule* m, ULONG channel, ULONG* mode);                   // 4
    ULONG (*setAudioRoute)(DecoderModule* m, ULONG channel, LONG route, LONG previous);    // 5
    ULONG (*muteAudio)(DecoderModule* m, ULONG channel);                                   // 6
    ULONG (*getAudioPresent)(DecoderModule* m, ULONG channel, ULONG* present);             // 7
    ULONG (*getAudioSampleRate)(DecoderModule* m, ULONG channel, ULONG* hertz);            // 8
    ULONG (*canRouteAudio)(DecoderModule* m, ULONG channel, LONG route, ULONG* possible);  // 9
    ULONG (*setVideoInput)(DecoderModule* m, ULONG channel, LONG input, ULONG unused);     // 10
    ULONG (*setVideoStandard)(DecoderModule* m, ULONG channel, LONG standard);             // 11
    ULONG (*getLocked)(DecoderModule* m, ULONG channel, UCHAR* locked);                    // 12
    ULONG (*getLineCount)(DecoderModule* m, ULONG channel, USHORT* lines);                 // 13
    ULONG (*canRouteVideo)(DecoderModule* m, ULONG channel, LONG input, ULONG* possible);  // 14
    ULONG(*getProcAmpRange)
    (DecoderModule* m, ULONG channel, ULONG code, LONG* step, LONG* minimum,
     LONG* maximum);                                                                           // 15
    ULONG (*getProcAmpDefault)(DecoderModule* m, ULONG channel, ULONG code, LONG* value);      // 16
    ULONG (*setProcAmp)(DecoderModule* m, ULONG channel, ULONG code, LONG value);              // 17
    ULONG (*getProcAmp)(DecoderModule* m, ULONG channel, ULONG code, LONG* value);             // 18
    ULONG (*reserved19)(DecoderModule* m, ULONG channel, ULONG a, ULONG b, ULONG c);           // 19
    ULONG (*reserved20)(DecoderModule* m, ULONG channel, ULONG a, ULONG b, ULONG c);           // 20
    ULONG (*reserved21)(DecoderModule* m, ULONG channel, ULONG a, ULONG b, ULONG c, ULONG d);  // 21
    ULONG (*getCombFilterDefault)(DecoderModule* m, ULONG channel, ULONG* value);              // 22
    ULONG (*getNoiseFilterDefault)(DecoderModule* m, ULONG channel, ULONG* value);             // 23
    ULONG (*tuningBegins)(DecoderModule* m, ULONG channel);                                    // 24
    ULONG (*tuningEnds)(DecoderModule* m, ULONG channel);                                      // 25
    ULONG (*getFixedPair)(DecoderModule* m, ULONG channel, ULONG* a, ULONG* b);                // 26
    void* reserved27;                                                                          // 27
    // Slot 28 takes the capture channel index and answers the decoder channel behind it.
    ULONG (*mapChannel)(DecoderModule* m, ULONG index, ULONG* channel);  // 28
};
static_assert(sizeof(DecoderSlots) == 29 * sizeof(void*));

inline constexpr ULONG kDecoderMaxChannels = 4;

struct DecoderModule {
    ULONG size;
    GUID identity;
    DeviceState* deviceState;
    DeviceState* deviceState2;
    chip::ChipContext* chip;
    ULONG boardCode;
    HANDLE softwareKey;
    ULONG channelCount;
    DecoderChannelState channels[kDecoderMaxChannels];
    DecoderSlots slots;
    // This device's "VideoFiltering" key (null when it could not be opened); closed by the release.
    HANDLE videoFilteringKey;
    // Set C: the CX2584x driver the slots call (the build puts in the real one).
    const Cx2584xOps* cx;
};

// The identity written into every decoder module header (read only as data).
inline constexpr GUID kDecoderModuleIdentity{
    0x7C0D2A51, 0x3E6B, 0x4F1A, {0x8D, 0x42, 0x5B, 0x1E, 0x0C, 0x97, 0x6A, 0x01}};

// Fills channelCount and the slots from boardCode, runs the board's GPIO set-up and opens the
// "VideoFiltering" key. Answers 1 (an unknown board leaves no channels).
ULONG BuildDecoderModule(DecoderModule* module);
// Closes the module's key and releases this device's CX2584x firmware records.
void DecoderModuleRelease(DecoderModule* module);
// The REG_DWORD value "OKINoiseFilter" of the device's "VideoFiltering" key; -1 when missing or not a
// 32-bit number.
LONG DecoderNoiseFilterSetting(const DecoderModule* module);

// Routines the board decoder drivers share (the TV-audio lookup also the tuner module).
ULONG DecoderI2cWriteReg16(chip::ChipContext* chip, ULONG address, ULONG bus, chip::I2cRequest* request,
                           UCHAR registerHigh, UCHAR registerLow, const UCHAR* data, ULONG length);
ULONG DecoderI2cReadReg16(chip::ChipContext* chip, ULONG address, ULONG bus, chip::I2cRequest* request,
                          UCHAR registerHigh, UCHAR registerLow, UCHAR* data, ULONG length);
ULONG DecoderI2cOpen(chip::ChipContext* chip, ULONG bus, ULONG_PTR* busToken, chip::I2cRequest** request);
void DecoderI2cClose(chip::ChipContext* chip, ULONG_PTR* busToken, chip::I2cRequest* request);
ULONGLONG DecoderMsClock();
void DecoderSleep20ms();
// The TV system code of a standard bit and a tuner country code; 0 when nothing matches.
ULONG TvAudioSystemLookup(ULONG standard, ULONG country);

}  // namespace zq2avs
