#pragma once
// CMixerBase finds a sound card's mixer and, on it, one control of a given type on a line (a destination such
// as the speakers, or one of its source lines such as line-in), and reads and writes that control's values.
// CMixerLine turns a volume control into a level, a left/right balance or, on a mute control, a switch.
// Control-change notices go to the window named at open. Each object owns its mixer handle.

#include <functional>
#include <string>
#include <vector>

#include "platform/win32/mmsystem.h"

namespace nuvra {

// No source line is searched: the destination line itself carries the control.
inline constexpr DWORD kNoSourceLine = 0x100B;

// Where the wrapper's failures are told: a title and a text, given as they stand.
using MixerDiagnostics = std::function<void(const char* title, const char* text)>;

// The mixer interface's constant names of control types and line component types, for reports.
const char* MixerControlTypeName(DWORD type);
const char* MixerLineTypeName(DWORD type);

class CMixerBase {
  public:
    CMixerBase() = default;
    virtual ~CMixerBase();
    CMixerBase(const CMixerBase&) = delete;
    CMixerBase& operator=(const CMixerBase&) = delete;

    bool IsOpen() const { return mixer_ != nullptr; }
    // The first mixer id whose speakers carry a volume control, -1 when none. Leaves this object open on it.
    int FindMixer(HWND window);
    // 1 on success; 0 with the object closed.
    int Init(int mixerId, DWORD destinationType, DWORD sourceType, DWORD controlType, HWND window);
    int InitDetails();
    int SetDetails();
    int GetDetails();
    void Close();

    // Failures are discarded unless a sink is set.
    void SetDiagnostics(MixerDiagnostics sink) { diagnostics_ = std::move(sink); }
    const std::string& DestinationName() const { return destinationName_; }
    const std::string& LineName() const { return lineName_; }
    const std::string& LineShortName() const { return lineShortName_; }

  protected:
    int Fail(const char* title, const char* text);

    std::string destinationName_;
    std::string lineName_;
    std::string lineShortName_;
    HMIXER mixer_ = nullptr;
    MIXERCONTROLA control_{};
    DWORD channels_ = 0;
    MIXERCONTROLDETAILS details_{};
    std::vector<DWORD> values_;

  private:
    MixerDiagnostics diagnostics_;
};

class CMixerLine : public CMixerBase {
  public:
    enum Kind : int { kVolume = 2, kBalance = 3, kSwitch = 4 };

    // Init, then the current values; 1 or 0.
    int Open(int mixerId, int kind, DWORD destinationType, DWORD sourceType, DWORD controlType, HWND window);
    // 0 for a switch line.
    LONG GetRange() const { return kind_ == kSwitch ? 0 : range_; }
    // The louder channel's level; -1 for a switch line or when the values cannot be read.
    int GetValue();
    // A level (volume: the louder side gets it, the balance stays) or a balance position 0..range.
    void SetValue(int v);
    void SetValueScaled(int v);
    void SetSwitch(bool on);
    // The balance position 0..range the two channels show; -1 when it cannot be read.
    int GetBalancePosition();

  private:
    int kind_ = 0;
    LONG range_ = 0;
    float ratio_ = 0.0f;  // (right - left) / the larger
};

}  // namespace nuvra
