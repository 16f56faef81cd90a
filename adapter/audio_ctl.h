#pragma once
// CAudioCtl: the adapter's audio commands: which input feeds the audio decoder (tuner or line, through the
// live graph's crossbar), which path carries the sound to the listener (0 the card's TV-audio device, 1 the
// graphs' audio renderer, 2 a sound card's line input through three mixer lines), the volume, the balance,
// three further levels, mute, and the TV-audio modes. Every value set is kept in part B; getters answer the
// kept value where nothing can be asked.

#include <array>
#include <memory>

#include "adapter/adapter_config.h"
#include "adapter/command_owners.h"
#include "adapter/graph_helper.h"
#include "adapter/mixer_line.h"

namespace nuvra {

// The card's own TV-audio device: on this card every setter succeeds without effect and it reports neither a
// second language nor stereo.
class CTvAudioDevice {
  public:
    virtual ~CTvAudioDevice() = default;
    virtual HRESULT SetMode(int) { return S_OK; }
    virtual HRESULT SetVolume(int) { return S_OK; }
    virtual HRESULT SetBalance(int) { return S_OK; }
    virtual HRESULT SetLevel2(int) { return S_OK; }
    virtual HRESULT SetLevel3(int) { return S_OK; }
    virtual HRESULT SetLevel4(int) { return S_OK; }
    // Either output may be null.
    virtual HRESULT ReadCaps(int* secondLanguage, int* stereo) {
        if (secondLanguage) {
            *secondLanguage = 0;
        }
        if (stereo) {
            *stereo = 0;
        }
        return S_OK;
    }
};

// The stored values in part B's audio block, by index.
enum AudioSetting : int {
    kAudioInput = 0,
    kAudioPath,
    kAudioVolume,
    kAudioBalance,
    kAudioLevel2,
    kAudioLevel3,
    kAudioLevel4,
    kAudioEnabled,
    kAudioMuted,
    kAudioTvMode
};

class CAudioCtl : public virtual CGraphHelper, public AudioCommands {
  public:
    CAudioCtl(AdapterPartA* a, AdapterPartB* b, std::unique_ptr<CTvAudioDevice> device);
    ~CAudioCtl() override;

    HRESULT SetAudioInput(int input) override;
    HRESULT GetAudioInput(int* input) override;
    HRESULT SetAudioPath(int path, int window) override;
    HRESULT GetAudioPath(int* path) override;
    HRESULT CloseMixer() override;
    HRESULT SetAudioLevel(int index, int value) override;
    HRESULT GetAudioLevel(int index, int* value) override;
    HRESULT SetAudioEnabled(int on) override;
    HRESULT GetAudioEnabled(int* on) override;
    HRESULT GetTvAudioCaps(int* modes) override;
    HRESULT SetTvAudioMode(int modes) override;
    HRESULT GetTvAudioMode(int* modes) override;

    virtual HRESULT SetVolume(int v);
    virtual HRESULT GetVolume(int* v);
    virtual HRESULT SetBalance(int v);
    virtual HRESULT GetBalance(int* v);

    // The mixer lines of path 2: volume, balance, mute.
    CMixerLine& VolumeLine() { return lines_[0]; }
    CMixerLine& BalanceLine() { return lines_[1]; }
    CMixerLine& MuteLine() { return lines_[2]; }

  private:
    std::int32_t& Setting(AudioSetting s) { return b_->audioSettings[s]; }
    int Path() const { return b_->audioSettings[kAudioPath]; }
    bool Muted() const { return b_->audioSettings[kAudioMuted] != 0; }
    HRESULT SetDeviceVolume(int v);
    HRESULT OpenMixerLines(HWND window);
    HRESULT TvAudioModes(int* modes);

    AdapterPartA* a_;
    AdapterPartB* b_;
    std::unique_ptr<CTvAudioDevice> device_;
    std::array<CMixerLine, 6> lines_;  // the last three are never opened
};

// DirectShow's basic-audio values against the positions 0..100 of volume and balance.
LONG BasicAudioVolume(int v);
int VolumeFromBasicAudio(LONG volume);
LONG BasicAudioBalance(int v);
int BalanceFromBasicAudio(LONG balance);

}  // namespace nuvra
