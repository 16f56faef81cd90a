/*
 * Carries out the audio commands by looking up the current path in part B and sending the request
 * to the card's device, the graph's audio renderer or a sound card's mixer lines. Positions run
 * from 0 to 100 for the caller and are converted to each target's own scale. Mute works through
 * the same setters: the flag is stored first, and the level setters then send 0 without touching
 * the kept level. The mixer path needs its lines opened by SetAudioPath before levels can be set
 * or read.
 */
#include "adapter/audio_ctl.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace nuvra {
namespace {

constexpr int kPathDevice = 0;
constexpr int kPathRenderer = 1;
constexpr int kPathMixer = 2;
constexpr int kInputTuner = 1;
constexpr int kInputLine = 2;

// Mode bits of 911 to 913 and DirectShow's TV-audio modes.
struct ModeBit {
    int bit;
    LONG mode;
};
constexpr ModeBit kModes[] = {{1, 0x1}, {2, 0x2}, {4, 0x10}, {8, 0x20}, {16, 0x40}};

// Several modes may be set at once: 0x12 gives 2 | 4 = 6. Modes outside the table are dropped.
int BitsFromModes(LONG modes) {
    int bits = 0;
    for (const ModeBit& m : kModes) {
        bits |= (modes & m.mode) ? m.bit : 0;
    }
    return bits;
}

// Takes one bit, not a combination: 4 gives 0x10, while 6 matches no entry and falls through to
// stereo.
LONG ModeFromBit(int bit) {
    for (const ModeBit& m : kModes) {
        if (m.bit == bit && bit != 2) {
            return m.mode;
        }
    }
    return 0x2;  // anything else asks for stereo
}

HWND WindowOf(int window) {
    // Going through an unsigned 32-bit value keeps a handle with its top bit set from being
    // sign-extended in a 64-bit process.
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(static_cast<std::uint32_t>(window)));
}

// A line's level as a position 0..100, to the nearest.
int Percent(double level, LONG range) {
    // A line without a usable range reads as 0 instead of dividing by zero.
    return range > 0 ? static_cast<int>(std::lround(level * 100.0 / range)) : 0;
}

// The level asked for, 0..100, kept as the setting; silent gives 0 and leaves the setting alone.
int AskedLevel(std::int32_t& setting, int v, bool silent) {
    // A level asked for while silent is not stored; the earlier setting stands.
    if (silent) {
        return 0;
    }
    setting = std::clamp(v, 0, 100);
    return setting;
}

// Sets a sound card line to a level 0..100 of its range.
HRESULT SetLineLevel(CMixerLine& line, int v) {
    if (!line.IsOpen()) {
        return E_FAIL;
    }
    // The product is cut to a whole number: half of a range of 65535 is 32767. Percent rounds to
    // the nearest, so a line answering 32767 still reads as 50.
    line.SetValueScaled(static_cast<int>(line.GetRange() * v * 0.01));
    return S_OK;
}

// Reads one of the renderer's levels through `get`, converted to 0..100 and kept as the setting.
HRESULT ReadRendererLevel(IBasicAudio* audio, HRESULT (IBasicAudio::*get)(LONG*), int (*convert)(LONG),
                          std::int32_t& setting, int* v) {
    if (!audio) {
        return E_FAIL;
    }
    LONG level = 0;
    // The getter is passed in as a member pointer so that volume and balance share this code. If
    // it fails, neither the setting nor the caller's value changes.
    const HRESULT hr = (audio->*get)(&level);
    if (FAILED(hr)) {
        return hr;
    }
    *v = setting = convert(level);
    return S_OK;
}

}  // namespace

// The renderer counts in hundredths of a decibel, with -10000 as silence. Position 100 gives 0, 50
// gives -1250 and 1 gives -2475; 0 is a case of its own because the formula would give -2500,
// which is still audible.
LONG BasicAudioVolume(int v) {
    return v == 0 ? -10000 : 25 * v - 2500;
}

// Undoes BasicAudioVolume: -1250 / 25 + 100 = 50. Silence is tested first, as the formula would
// turn it into -300.
int VolumeFromBasicAudio(LONG volume) {
    return volume == -10000 ? 0 : volume / 25 + 100;
}

// Position 50 is the centre, and each side follows a logarithmic curve: 25 gives 602 and 75 gives
// -602. Both ends are handled first because the logarithm of 0 is not finite.
LONG BasicAudioBalance(int v) {
    if (v == 0) {
        return 10000;
    }
    if (v == 100) {
        return -10000;
    }
    if (v >= 50) {
        return static_cast<LONG>(2000.0 * std::log10((100 - v) * 0.02));
    }
    return static_cast<LONG>(-2000.0 * std::log10(v * 0.02));
}

// Undoes BasicAudioBalance. The setter cuts its result towards zero, so 602 comes back as slightly
// more than 25, and cutting again gives 25; -602 gives 100 - 25 = 75, and 0 gives 50.
int BalanceFromBasicAudio(LONG balance) {
    if (balance == 10000) {
        return 0;
    }
    if (balance == -10000) {
        return 100;
    }
    if (balance > 0) {
        return static_cast<int>(50.0 * std::pow(10.0, -0.0005 * balance));
    }
    return 100 - static_cast<int>(50.0 * std::pow(10.0, 0.0005 * balance));
}

// Parts A and B are borrowed and must outlive this object, whose destructor still reaches the
// mixer lines only. The device is owned and may be null; commands for it then succeed without
// effect.
CAudioCtl::CAudioCtl(AdapterPartA* a, AdapterPartB* b, std::unique_ptr<CTvAudioDevice> device)
    : a_(a), b_(b), device_(std::move(device)) {}

CAudioCtl::~CAudioCtl() {
    CloseMixer();
}

HRESULT CAudioCtl::SetAudioInput(int input) {
    if (input != kInputTuner && input != kInputLine) {
        return E_INVALIDARG;
    }
    IBaseFilter* crossbar = b_->crossbar;
    if (!crossbar) {
        return E_FAIL;
    }
    LONG in = -1;
    LONG out = -1;
    const LONG type = input == kInputTuner ? PhysConn_Audio_Tuner : PhysConn_Audio_Line;
    if (!FindCrossbarPin(crossbar, type, 0, &in, 0) ||
        !FindCrossbarPin(crossbar, PhysConn_Audio_AudioDecoder, 1, &out, 0)) {
        return E_FAIL;
    }
    com::ComPtr<IAMCrossbar> control;
    HRESULT hr = crossbar->QueryInterface(IID_IAMCrossbar, control.ReceiveVoid());
    // Route takes the output pin first. The input is recorded only once the route has been made,
    // so a failure leaves the earlier setting.
    hr = SUCCEEDED(hr) ? control->Route(out, in) : hr;
    if (SUCCEEDED(hr)) {
        Setting(kAudioInput) = input;
    }
    return hr;
}

HRESULT CAudioCtl::GetAudioInput(int* input) {
    *input = Setting(kAudioInput);
    return S_OK;
}

HRESULT CAudioCtl::SetAudioPath(int path, int window) {
    if (path != kPathDevice && path != kPathRenderer) {
        // The lines are opened before the path is stored. On failure all three are closed, even if
        // only some were opened, and the previous path stays in force.
        const HRESULT hr = OpenMixerLines(WindowOf(window));
        if (FAILED(hr)) {
            CloseMixer();
            return hr;
        }
    }
    Setting(kAudioPath) = path;
    return S_OK;
}

HRESULT CAudioCtl::OpenMixerLines(HWND window) {
    // A temporary line object is enough to look up the mixer's number; the three lines are then
    // opened on that mixer.
    const int mixer = CMixerLine().FindMixer(window);
    if (mixer < 0) {
        return E_FAIL;
    }
    const DWORD speakers = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
    const DWORD line = MIXERLINE_COMPONENTTYPE_SRC_LINE;
    // Opening stops at the first line that fails. Those already open are left for SetAudioPath to
    // close.
    const bool opened =
        VolumeLine().Open(mixer, CMixerLine::kVolume, speakers, line, MIXERCONTROL_CONTROLTYPE_VOLUME,
                          window) &&
        BalanceLine().Open(mixer, CMixerLine::kBalance, speakers, line, MIXERCONTROL_CONTROLTYPE_VOLUME,
                           window) &&
        MuteLine().Open(mixer, CMixerLine::kSwitch, speakers, line, MIXERCONTROL_CONTROLTYPE_MUTE, window);
    return opened ? S_OK : E_FAIL;
}

HRESULT CAudioCtl::GetAudioPath(int* path) {
    *path = Path();
    return S_OK;
}

HRESULT CAudioCtl::CloseMixer() {
    for (int i = 0; i < 3; ++i) {
        if (lines_[i].IsOpen()) {
            lines_[i].Close();
        }
    }
    return S_OK;
}

HRESULT CAudioCtl::SetDeviceVolume(int v) {
    v = AskedLevel(Setting(kAudioVolume), v, Muted());
    return device_ ? device_->SetVolume(v) : S_OK;
}

HRESULT CAudioCtl::SetVolume(int v) {
    v = AskedLevel(Setting(kAudioVolume), v, Muted());
    switch (Path()) {
        case kPathDevice:
            // A missing device counts as success, whereas a missing renderer or a closed mixer
            // line is an error.
            return device_ ? device_->SetVolume(v) : S_OK;
        case kPathRenderer:
            return b_->basicAudio ? b_->basicAudio->put_Volume(BasicAudioVolume(v)) : E_FAIL;
        case kPathMixer: {
            // The card's own device at full level; the sound card's line sets what is heard.
            SetDeviceVolume(100);
            return SetLineLevel(VolumeLine(), v);
        }
        default:
            return E_FAIL;
    }
}

HRESULT CAudioCtl::GetVolume(int* v) {
    switch (Path()) {
        // The device class has no volume getter, so the kept value is the answer. The other two
        // paths ask their target and store what it reports.
        case kPathDevice:
            *v = Setting(kAudioVolume);
            return S_OK;
        case kPathRenderer:
            return ReadRendererLevel(b_->basicAudio, &IBasicAudio::get_Volume, VolumeFromBasicAudio,
                                     Setting(kAudioVolume), v);
        case kPathMixer: {
            if (!VolumeLine().IsOpen()) {
                return E_FAIL;
            }
            const int level = VolumeLine().GetValue();
            // A negative level means the line could not be read, so the kept volume is left alone.
            if (level < 0) {
                return E_FAIL;
            }
            *v = Setting(kAudioVolume) = Percent(level, VolumeLine().GetRange());
            return S_OK;
        }
        default:
            return E_FAIL;
    }
}

HRESULT CAudioCtl::SetBalance(int v) {
    // Muted, only the renderer path sends a balance of 0; the device and mixer paths keep theirs.
    v = AskedLevel(Setting(kAudioBalance), v, Path() == kPathRenderer && Muted());
    switch (Path()) {
        case kPathDevice:
            return device_ ? device_->SetBalance(v) : S_OK;
        case kPathRenderer:
            return b_->basicAudio ? b_->basicAudio->put_Balance(BasicAudioBalance(v)) : E_FAIL;
        case kPathMixer:
            return SetLineLevel(BalanceLine(), v);
        default:
            return E_FAIL;
    }
}

// Works like GetVolume, except that an open mixer line without a readable position is not an
// error.
HRESULT CAudioCtl::GetBalance(int* v) {
    switch (Path()) {
        case kPathDevice:
            *v = Setting(kAudioBalance);
            return S_OK;
        case kPathRenderer:
            return ReadRendererLevel(b_->basicAudio, &IBasicAudio::get_Balance, BalanceFromBasicAudio,
                                     Setting(kAudioBalance), v);
        case kPathMixer: {
            if (!BalanceLine().IsOpen()) {
                return E_FAIL;
            }
            // Both sides silent show no position: the one last set stands.
            const int position = BalanceLine().GetBalancePosition();
            if (position >= 0) {
                Setting(kAudioBalance) = Percent(position, BalanceLine().GetRange());
            }
            *v = Setting(kAudioBalance);
            return S_OK;
        }
        default:
            return E_FAIL;
    }
}

HRESULT CAudioCtl::SetAudioLevel(int index, int value) {
    switch (index) {
        case 0:
            return SetVolume(value);
        case 1:
            return SetBalance(value);
        // Levels 2 to 4 go to the device whatever the path, and are stored as given, without the 0
        // to 100 clamp or any regard for mute.
        case 2:
            Setting(kAudioLevel2) = value;
            return device_ ? device_->SetLevel2(value) : S_OK;
        case 3:
            Setting(kAudioLevel3) = value;
            return device_ ? device_->SetLevel3(value) : S_OK;
        case 4:
            Setting(kAudioLevel4) = value;
            return device_ ? device_->SetLevel4(value) : S_OK;
        default:
            return E_FAIL;
    }
}

HRESULT CAudioCtl::GetAudioLevel(int index, int* value) {
    switch (index) {
        case 0:
            return GetVolume(value);
        case 1:
            return GetBalance(value);
        // Relies on the three settings being consecutive in AudioSetting: index 3 gives
        // kAudioLevel2 + 1, which is kAudioLevel3.
        case 2:
        case 3:
        case 4:
            *value = Setting(static_cast<AudioSetting>(kAudioLevel2 + index - 2));
            return S_OK;
        default:
            return E_FAIL;
    }
}

HRESULT CAudioCtl::SetAudioEnabled(int on) {
    // Both flags must be stored before the setters below run, because they read the mute flag.
    // With a kept volume of 80 on the renderer path, switching off sends -10000 and leaves 80 in
    // place; switching on then sends -500.
    Setting(kAudioEnabled) = on;
    Setting(kAudioMuted) = on ? 0 : 1;
    switch (Path()) {
        case kPathDevice:
            return SetVolume(Setting(kAudioVolume));
        case kPathRenderer: {
            const HRESULT hr = SetVolume(Setting(kAudioVolume));
            // The renderer's balance is also forced to 0 while muted, so it has to be sent again
            // along with the volume.
            return SUCCEEDED(hr) ? SetBalance(Setting(kAudioBalance)) : hr;
        }
        case kPathMixer:
            // Here mute is a switch of its own and the level is not sent again. With the line
            // closed, only the flags change.
            if (MuteLine().IsOpen()) {
                MuteLine().SetSwitch(Muted());
            }
            return S_OK;
        default:
            return E_FAIL;
    }
}

HRESULT CAudioCtl::GetAudioEnabled(int* on) {
    *on = Setting(kAudioEnabled);
    return S_OK;
}

HRESULT CAudioCtl::TvAudioModes(int* modes) {
    if (Setting(kAudioInput) != kInputTuner) {
        *modes = 2;  // the line input is taken as stereo
        return S_OK;
    }
    if (!b_->tvAudio) {
        return E_FAIL;
    }
    LONG available = 0;
    const HRESULT hr = b_->tvAudio->GetAvailableTVAudioModes(&available);
    // On failure the caller's value is untouched, which leaves the 0 that GetTvAudioCaps put
    // there.
    if (SUCCEEDED(hr)) {
        *modes = BitsFromModes(available);
    }
    return hr;
}

HRESULT CAudioCtl::GetTvAudioCaps(int* modes) {
    *modes = 0;
    switch (Path()) {
        case kPathDevice: {
            int secondLanguage = 0;
            int stereo = 0;
            // With no device, or one that reports neither feature, the answer falls back to 1,
            // mono. Second language and stereo together give 4 | 2 = 6.
            if (device_) {
                const HRESULT hr = device_->ReadCaps(&secondLanguage, &stereo);
                if (FAILED(hr)) {
                    return hr;
                }
            }
            *modes = (secondLanguage ? 4 : 0) | (stereo ? 2 : 0);
            *modes = *modes ? *modes : 1;
            return S_OK;
        }
        case kPathRenderer:
        case kPathMixer:
            return TvAudioModes(modes);
        default:
            return E_FAIL;
    }
}

HRESULT CAudioCtl::SetTvAudioMode(int modes) {
    // Stored before the path is looked at, so the request is kept even when the call then fails.
    Setting(kAudioTvMode) = modes;
    switch (Path()) {
        case kPathDevice:
            return device_ ? device_->SetMode(modes) : S_OK;
        case kPathRenderer:
        case kPathMixer:
            // The TV-audio mode concerns the tuner's sound, so with the line input there is
            // nothing to send and the call succeeds.
            if (Setting(kAudioInput) != kInputTuner) {
                return S_OK;
            }
            return b_->tvAudio ? b_->tvAudio->put_TVAudioMode(ModeFromBit(modes)) : E_FAIL;
        default:
            return E_FAIL;
    }
}

HRESULT CAudioCtl::GetTvAudioMode(int* modes) {
    switch (Path()) {
        case kPathDevice:
            // The device class has no getter for its mode, so this path answers with what the
            // device is capable of.
            return GetTvAudioCaps(modes);
        case kPathRenderer:
        case kPathMixer: {
            if (Setting(kAudioInput) != kInputTuner) {
                *modes = 2;
                return S_OK;
            }
            if (!b_->tvAudio) {
                return E_FAIL;
            }
            LONG mode = 0;
            const HRESULT hr = b_->tvAudio->get_TVAudioMode(&mode);
            // As in TvAudioModes, the driver's value is converted only on success, so a failed
            // call leaves the caller's value as it was.
            if (SUCCEEDED(hr)) {
                *modes = BitsFromModes(mode);
            }
            return hr;
        }
        default:
            return E_FAIL;
    }
}

}  // namespace nuvra
