/*
 * Controls one audio control, such as a volume fader or a mute switch, through the Windows mixer
 * API. CMixerBase finds a destination line, optionally a source line on it, and one control, then
 * ties details_ to the values_ buffer that GetDetails and SetDetails exchange with the driver.
 * CMixerLine gives those values a meaning as volume, balance or switch. Open has to succeed first:
 * a failed Init closes the mixer and empties values_, after which the getters return -1 and the
 * setters do nothing. Volume and balance changes first read the driver's current values, since
 * both channels are written together.
 */
#include "adapter/mixer_line.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

namespace nuvra {
namespace {

struct TypeName {
    DWORD type;
    const char* name;
};

// The # operator takes the argument before expansion, so the text is the constant's own name while
// the first member gets its numeric value.
#define NAMED(x) \
    { x, #x }
constexpr TypeName kControlTypes[] = {
    NAMED(MIXERCONTROL_CONTROLTYPE_CUSTOM),         NAMED(MIXERCONTROL_CONTROLTYPE_BOOLEANMETER),
    NAMED(MIXERCONTROL_CONTROLTYPE_SIGNEDMETER),    NAMED(MIXERCONTROL_CONTROLTYPE_PEAKMETER),
    NAMED(MIXERCONTROL_CONTROLTYPE_UNSIGNEDMETER),  NAMED(MIXERCONTROL_CONTROLTYPE_BOOLEAN),
    NAMED(MIXERCONTROL_CONTROLTYPE_ONOFF),          NAMED(MIXERCONTROL_CONTROLTYPE_MUTE),
    NAMED(MIXERCONTROL_CONTROLTYPE_MONO),           NAMED(MIXERCONTROL_CONTROLTYPE_LOUDNESS),
    NAMED(MIXERCONTROL_CONTROLTYPE_STEREOENH),      NAMED(MIXERCONTROL_CONTROLTYPE_BUTTON),
    NAMED(MIXERCONTROL_CONTROLTYPE_DECIBELS),       NAMED(MIXERCONTROL_CONTROLTYPE_SIGNED),
    NAMED(MIXERCONTROL_CONTROLTYPE_UNSIGNED),       NAMED(MIXERCONTROL_CONTROLTYPE_PERCENT),
    NAMED(MIXERCONTROL_CONTROLTYPE_SLIDER),         NAMED(MIXERCONTROL_CONTROLTYPE_PAN),
    NAMED(MIXERCONTROL_CONTROLTYPE_QSOUNDPAN),      NAMED(MIXERCONTROL_CONTROLTYPE_FADER),
    NAMED(MIXERCONTROL_CONTROLTYPE_VOLUME),         NAMED(MIXERCONTROL_CONTROLTYPE_BASS),
    NAMED(MIXERCONTROL_CONTROLTYPE_TREBLE),         NAMED(MIXERCONTROL_CONTROLTYPE_EQUALIZER),
    NAMED(MIXERCONTROL_CONTROLTYPE_SINGLESELECT),   NAMED(MIXERCONTROL_CONTROLTYPE_MUX),
    NAMED(MIXERCONTROL_CONTROLTYPE_MULTIPLESELECT), NAMED(MIXERCONTROL_CONTROLTYPE_MIXER),
    NAMED(MIXERCONTROL_CONTROLTYPE_MICROTIME),      NAMED(MIXERCONTROL_CONTROLTYPE_MILLITIME),
};
// Destination and source types share one table without clashing, because the Windows source types
// start at 0x1000, above the destination types.
constexpr TypeName kLineTypes[] = {
    NAMED(MIXERLINE_COMPONENTTYPE_DST_UNDEFINED),   NAMED(MIXERLINE_COMPONENTTYPE_DST_DIGITAL),
    NAMED(MIXERLINE_COMPONENTTYPE_DST_LINE),        NAMED(MIXERLINE_COMPONENTTYPE_DST_MONITOR),
    NAMED(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS),    NAMED(MIXERLINE_COMPONENTTYPE_DST_HEADPHONES),
    NAMED(MIXERLINE_COMPONENTTYPE_DST_TELEPHONE),   NAMED(MIXERLINE_COMPONENTTYPE_DST_WAVEIN),
    NAMED(MIXERLINE_COMPONENTTYPE_DST_VOICEIN),     NAMED(MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED),
    NAMED(MIXERLINE_COMPONENTTYPE_SRC_DIGITAL),     NAMED(MIXERLINE_COMPONENTTYPE_SRC_LINE),
    NAMED(MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE),  NAMED(MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER),
    NAMED(MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC), NAMED(MIXERLINE_COMPONENTTYPE_SRC_TELEPHONE),
    NAMED(MIXERLINE_COMPONENTTYPE_SRC_PCSPEAKER),   NAMED(MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT),
    NAMED(MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY),   NAMED(MIXERLINE_COMPONENTTYPE_SRC_ANALOG),
};
#undef NAMED

// The array size is deduced, so a new table row is found without any count to update. The result
// is either the literal from the table or the caller's fallback, so it must not be freed.
template <std::size_t N>
const char* Lookup(const TypeName (&table)[N], DWORD type, const char* unknown) {
    auto it =
        std::find_if(std::begin(table), std::end(table), [&](const TypeName& t) { return t.type == type; });
    return it == std::end(table) ? unknown : it->name;
}

// The mixer calls take either a device id or a handle in this parameter; MIXER_OBJECTF_HMIXER,
// passed along with it, says that it is a handle.
HMIXEROBJ Object(HMIXER mixer) {
    return reinterpret_cast<HMIXEROBJ>(mixer);
}

constexpr const char* kInitTitle = "CMixerBase::Init";
constexpr const char* kDetailsTitle = "CMixerBase::InitMXDetails";

}  // namespace

const char* MixerControlTypeName(DWORD type) {
    return Lookup(kControlTypes, type, "---- UNKNOWN CONTROL TYPE ----");
}

const char* MixerLineTypeName(DWORD type) {
    // The marker for "no source" is tested first because it has no row in the table and would
    // otherwise be reported as unknown.
    return type == kNoSourceLine ? "No source line" : Lookup(kLineTypes, type, "---- UNKNOWN LINE TYPE ----");
}

CMixerBase::~CMixerBase() {
    Close();
}

// Can be called repeatedly and on an object that was never opened, because the handle is cleared
// once closed.
void CMixerBase::Close() {
    if (mixer_) {
        mixerClose(mixer_);
        mixer_ = nullptr;
    }
    values_.clear();
    values_.shrink_to_fit();
    // paDetails points into values_, so it has to be cleared with the buffer or it would dangle.
    details_.paDetails = nullptr;
}

// Returns 0 so that a caller can report, clean up and give its own failure result in one return
// statement.
int CMixerBase::Fail(const char* title, const char* text) {
    if (diagnostics_) {
        diagnostics_(title, text);
    }
    Close();
    return 0;
}

// Returns the first device whose speaker line has a usable volume control and leaves this object
// open on it, or -1 if there is none. It does not set up CMixerLine's kind_ or range_; that takes
// Open.
int CMixerBase::FindMixer(HWND window) {
    const UINT count = mixerGetNumDevs();
    if (count == 0) {
        return -1;
    }
    for (UINT id = 0; id < count; ++id) {
        HMIXER probe = nullptr;
        // A trial open passes over devices that cannot be opened without Init reporting a
        // diagnostic for each. The probe is closed again because Init opens its own handle.
        if (mixerOpen(&probe, id, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) {
            continue;
        }
        mixerClose(probe);
        if (Init(static_cast<int>(id), MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, kNoSourceLine,
                 MIXERCONTROL_CONTROLTYPE_VOLUME, window)) {
            return static_cast<int>(id);
        }
    }
    return -1;
}

int CMixerBase::Init(int mixerId, DWORD destinationType, DWORD sourceType, DWORD controlType, HWND window) {
    if (mixerGetNumDevs() == 0) {
        return Fail(kInitTitle, "No mixer device present");
    }
    // A negative id closes whatever was open and fails without a diagnostic.
    if (mixerId < 0) {
        Close();
        return 0;
    }
    // mixerOpen overwrites mixer_, so an earlier handle has to be closed first or it would leak.
    Close();
    // CALLBACK_WINDOW makes Windows post mixer line and control change messages to this window.
    if (mixerOpen(&mixer_, static_cast<UINT>(mixerId), reinterpret_cast<DWORD_PTR>(window), 0,
                  CALLBACK_WINDOW) != MMSYSERR_NOERROR) {
        // Keeps the Close inside Fail from closing a handle that was never opened.
        mixer_ = nullptr;
        return Fail(kInitTitle, "Could not open mixer device");
    }
    MIXERCAPSA caps{};
    if (mixerGetDevCapsA(reinterpret_cast<UINT_PTR>(mixer_), &caps, sizeof caps) != MMSYSERR_NOERROR) {
        return Fail(kInitTitle, "Could not open mixer device");
    }
    MIXERLINEA line{};
    bool found = false;
    // Testing found in the loop condition ends the search before line is cleared again, so it
    // still holds the match afterwards.
    for (DWORD d = 0; d < caps.cDestinations && !found; ++d) {
        line = {};
        line.cbStruct = sizeof line;
        line.dwDestination = d;
        found =
            mixerGetLineInfoA(Object(mixer_), &line, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_DESTINATION) ==
                MMSYSERR_NOERROR &&
            line.dwComponentType == destinationType;
    }
    if (!found) {
        return Fail(kInitTitle, "Warning: the destination line \n%s\nwas not found.");
    }
    destinationName_ = line.szName;
    if (sourceType != kNoSourceLine) {
        // The source search clears and reuses line, so the destination's index and connection
        // count must be copied out first.
        const DWORD destination = line.dwDestination;
        const DWORD sources = line.cConnections;
        found = false;
        for (DWORD s = 0; s < sources && !found; ++s) {
            line = {};
            line.cbStruct = sizeof line;
            line.dwDestination = destination;
            line.dwSource = s;
            found = mixerGetLineInfoA(Object(mixer_), &line,
                                      MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_SOURCE) == MMSYSERR_NOERROR &&
                    line.dwComponentType == sourceType;
        }
        if (!found) {
            return Fail(
                kInitTitle,
                "Warning: the source line \n%s\n not found.\n\n(Associated to Destination line \n%s)");
        }
    }
    // Mute is handled as one value for the whole line. Other controls take the channel count of
    // the line found last: the source if one was asked for, else the destination.
    channels_ = controlType == MIXERCONTROL_CONTROLTYPE_MUTE ? 1 : line.cChannels;
    lineName_ = line.szName;
    lineShortName_ = line.szShortName;
    if (line.cControls == 0) {
        return Fail(kInitTitle, "No controls available for this audio line: %s");
    }
    MIXERLINECONTROLSA request{};
    request.cbStruct = sizeof request;
    request.dwLineID = line.dwLineID;
    request.dwControlType = controlType;
    request.cControls = 1;
    request.cbmxctrl = sizeof control_;
    request.pamxctrl = &control_;
    if (mixerGetLineControlsA(Object(mixer_), &request,
                              MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ONEBYTYPE) != MMSYSERR_NOERROR) {
        return Fail(kInitTitle,
                    "Could not find specified mixer control. Associated Windows control will be disabled.\n"
                    "Control type: %s,\n\nDest line type: %s,\nSrc  line type: %s\n");
    }
    return InitDetails();
}

int CMixerBase::InitDetails() {
    details_ = {};
    details_.cbStruct = sizeof details_;  // 24 bytes on the original 32-bit platform
    details_.dwControlID = control_.dwControlID;
    details_.cMultipleItems = control_.cMultipleItems;
    // A uniform control has one value for all channels, so even a stereo line gets a single entry.
    details_.cChannels = (control_.fdwControl & MIXERCONTROL_CONTROLF_UNIFORM) ? 1 : channels_;
    switch (control_.dwControlType & MIXERCONTROL_CT_UNITS_MASK) {
        case MIXERCONTROL_CT_UNITS_BOOLEAN:
        case MIXERCONTROL_CT_UNITS_SIGNED:
        case MIXERCONTROL_CT_UNITS_UNSIGNED:
        case MIXERCONTROL_CT_UNITS_DECIBELS:
        case MIXERCONTROL_CT_UNITS_PERCENT:
            break;
        default:
            return Fail(kDetailsTitle, "Control uses unknown units.");
    }
    // The boolean, signed and unsigned detail structures are each one 32-bit value, so one entry
    // size serves all the units accepted above.
    details_.cbDetails = sizeof(MIXERCONTROLDETAILS_UNSIGNED);
    // A plain stereo volume needs 1 x 2 = 2 entries; a uniform selector with five items needs 5 x
    // 1 = 5.
    const std::size_t items =
        (control_.fdwControl & MIXERCONTROL_CONTROLF_MULTIPLE) ? control_.cMultipleItems : 1;
    try {
        values_.assign(items * details_.cChannels, 0);
    } catch (const std::bad_alloc&) {
        return Fail(kDetailsTitle, "Memory allocation error.");
    }
    // Has to follow the assign, which may move the storage. Any later resize of values_ would need
    // this pointer set again.
    details_.paDetails = values_.data();
    return 1;
}

int CMixerBase::SetDetails() {
    if (!mixer_) {
        return 0;
    }
    return mixerSetControlDetails(Object(mixer_), &details_,
                                  MIXER_OBJECTF_HMIXER | MIXER_SETCONTROLDETAILSF_VALUE) == MMSYSERR_NOERROR;
}

// Overwrites values_ with the driver's state, so changes must be made after this call and before
// SetDetails.
int CMixerBase::GetDetails() {
    if (!mixer_) {
        return 0;
    }
    return mixerGetControlDetailsA(Object(mixer_), &details_,
                                   MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_VALUE) == MMSYSERR_NOERROR;
}

int CMixerLine::Open(int mixerId, int kind, DWORD destinationType, DWORD sourceType, DWORD controlType,
                     HWND window) {
    if (!Init(mixerId, destinationType, sourceType, controlType, window)) {
        return 0;
    }
    kind_ = kind;
    // A switch leaves range_ and ratio_ as they were; the methods that use them check kind_ first.
    if (kind == kVolume || kind == kBalance) {
        range_ = control_.Bounds.lMaximum - control_.Bounds.lMinimum;
        ratio_ = 0.0f;
    }
    // If this first read fails the result is 0 but the mixer stays open, unlike after a failed
    // Init.
    return GetDetails();
}

// Returns the louder channel as the level and records the balance in ratio_, from -1 (left only)
// to 1 (right only). Left 30000 and right 60000 give level 60000 and ratio 0.5.
int CMixerLine::GetValue() {
    if (kind_ == kSwitch || values_.empty() || !GetDetails()) {
        return -1;
    }
    if (details_.cChannels < 2) {
        return static_cast<int>(values_[0]);
    }
    const DWORD level = std::max(values_[0], values_[1]);
    // With both channels at zero the old ratio_ is kept, which avoids a division by zero and lets
    // the balance survive turning the volume right down.
    if (level > 0) {
        ratio_ =
            (static_cast<float>(values_[1]) - static_cast<float>(values_[0])) / static_cast<float>(level);
    }
    return static_cast<int>(level);
}

// For a volume, v is the new level of the louder channel; for a balance, it is a position from 0
// (left) to range_ (right). It is not clamped, so the caller must keep it in range.
void CMixerLine::SetValue(int v) {
    if (kind_ == kSwitch) {
        return;
    }
    // Called for its side effects too: it refreshes values_ and ratio_, on which the branches
    // below depend.
    const int current = GetValue();
    if (current < 0) {
        return;
    }
    const double c = current;
    const bool stereo = details_.cChannels >= 2;
    if (kind_ == kVolume) {
        if (!stereo) {
            values_[0] = static_cast<DWORD>(v);
        } else if (ratio_ > 0.0f) {
            // The louder side takes v and the other is scaled down: with ratio 0.5, v = 40000
            // gives right 40000 and left 20000.
            values_[1] = static_cast<DWORD>(v);
            values_[0] = static_cast<DWORD>(v * (1.0 - ratio_));
        } else {
            values_[0] = static_cast<DWORD>(v);
            values_[1] = static_cast<DWORD>(v * (1.0 + ratio_));
        }
    } else if (!stereo) {
        // One channel has no balance: the level stays as it is.
        values_[0] = static_cast<DWORD>(current);
    } else if (v > range_ / 2) {
        // The favoured side keeps the present level and the other fades. With range 1000 and level
        // 800, position 750 gives left 2 x 800 x 0.25 = 400, position 250 gives right 400, and 500
        // gives 800 on both.
        values_[1] = static_cast<DWORD>(c);
        values_[0] = static_cast<DWORD>(2.0 * c * (1.0 - static_cast<double>(v) / range_));
    } else {
        values_[1] = static_cast<DWORD>(2.0 * c * v / range_);
        values_[0] = static_cast<DWORD>(c);
    }
    SetDetails();
}

void CMixerLine::SetValueScaled(int v) {
    if (kind_ == kSwitch) {
        return;
    }
    // Multiplied before dividing, in floating point: exact for every level of the range.
    SetValue(range_ > 0 ? static_cast<int>(static_cast<double>(range_) * v / range_) : 0);
}

// Writes without reading first, as the old state does not matter. A mute control has one channel,
// so the first entry is its whole value.
void CMixerLine::SetSwitch(bool on) {
    if (kind_ != kSwitch || values_.empty()) {
        return;
    }
    values_[0] = on ? 1 : 0;
    SetDetails();
}

// Undoes the balance formulas of SetValue: with range 1000, left 400 and right 800 give 1000 x (1
// - 400 / 1600) = 750. It returns -1 for a switch, an empty range or a failed read.
int CMixerLine::GetBalancePosition() {
    if (kind_ == kSwitch || range_ <= 0 || values_.empty() || !GetDetails()) {
        return -1;
    }
    // A single channel cannot lean to either side, so it reports the middle.
    if (details_.cChannels < 2) {
        return range_ / 2;
    }
    const double left = values_[0];
    const double right = values_[1];
    const double c = std::max(left, right);
    if (c <= 0.0) {
        return -1;  // both sides silent: no position to see
    }
    const double v = right == c ? range_ * (1.0 - left / (2.0 * c)) : range_ * right / (2.0 * c);
    // SetValue cuts channel levels to whole numbers, so the position may come back slightly off:
    // with range 1000 and level 300, position 333 stores right as 199 and reads back as 332.
    // Rounding keeps the error small.
    return static_cast<int>(std::lround(v));
}

}  // namespace nuvra
