#pragma once
// The stand-in machine's sound cards in tests: mixers with destination lines, their source lines and the
// controls on each line (type, flags, bounds, per-channel values). Without a test's choice the machine has
// DefaultCard(); ResetState puts it back.

#include <optional>
#include <string>
#include <vector>

#include "platform/win32/mmsystem.h"

namespace win32::testing {

struct MixerControlSpec {
    DWORD type = MIXERCONTROL_CONTROLTYPE_VOLUME;
    DWORD flags = 0;  // MIXERCONTROL_CONTROLF_UNIFORM, _MULTIPLE
    LONG minimum = 0;
    LONG maximum = 65535;
    DWORD items = 0;  // of a multiple control
    std::string name;
    // (one for a uniform control, else one per channel) x (items of a multiple control, else 1) values;
    // empty: every value at the minimum.
    std::vector<DWORD> values;
};

struct MixerLineSpec {
    DWORD componentType = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
    DWORD channels = 2;
    std::string name;
    std::vector<MixerControlSpec> controls;
    std::vector<MixerLineSpec> sources;  // a destination's source lines
};

struct MixerSpec {
    std::string name = "Stand-in Sound";
    std::vector<MixerLineSpec> destinations;
};

// The control-change notices the machine raised, oldest first.
struct MixerNotice {
    HWND window;
    HMIXER mixer;
    DWORD controlId;
    bool posted;  // false: no window layer heard it, only logged
};

class Mixers {
  public:
    // Replaces the machine's sound cards; handles open on the former ones stop working.
    static void Set(const std::vector<MixerSpec>& mixers);
    // Speakers with volume and mute, and a two-channel line-in source with volume and mute.
    static MixerSpec DefaultCard();
    // The values of the first control of `controlType` on a destination of `destinationType` (the first of
    // that type) or, with `sourceType`, on its first source line of that type; empty when there is none.
    static std::vector<DWORD> Values(UINT mixer, DWORD destinationType, std::optional<DWORD> sourceType,
                                     DWORD controlType);
    // The user moves that control in the sound panel: the values change (refused outside the bounds or in
    // the wrong count) and the open handles hear of it.
    static bool SetValues(UINT mixer, DWORD destinationType, std::optional<DWORD> sourceType,
                          DWORD controlType, const std::vector<DWORD>& values);
    static std::vector<MixerNotice> Notices();
    static int OpenHandles();
};

}  // namespace win32::testing
