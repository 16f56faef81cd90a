#pragma once
// CTunerCtl: the tuner commands on the interfaces the live capture graph publishes in part B: the tuner
// filter's TV-tuner and property interfaces and the capture filter's analogue video decoder. Every value a
// command sets is kept in part B first, so the getters can answer it when the filter cannot be asked; a
// command that needs an interface the core has not published answers E_FAIL without calling anything.

#include <cstddef>
#include <cstdint>

#include "adapter/adapter_config.h"
#include "adapter/command_owners.h"
#include "adapter/graph_helper.h"

namespace nuvra {

// The tuner property set of the driver's tuner filter and its frequency and standard requests.
inline constexpr GUID kTunerPropertySet = com::GuidLiteral("{6A2E0605-28E4-11D0-A18C-00A0C9118956}");
inline constexpr DWORD kTunerStandardProperty = 3;
inline constexpr DWORD kTunerFrequencyProperty = 4;
inline constexpr std::uint32_t kExactTuning = 1;

struct TunerFrequencyRequest {
    std::uint8_t header[24];  // filled by the proxy
    std::uint32_t frequency;
    std::uint32_t lastFrequency;
    std::uint32_t tuningFlags;
    std::uint32_t videoSubChannel;
    std::uint32_t audioSubChannel;
    std::uint32_t channel;
    std::uint32_t country;
    std::uint32_t reserved;
};
static_assert(sizeof(TunerFrequencyRequest) == 56 && offsetof(TunerFrequencyRequest, tuningFlags) == 32 &&
              offsetof(TunerFrequencyRequest, country) == 48);

struct TunerStandardRequest {
    std::uint8_t header[24];
    std::uint32_t standard;
    std::uint32_t reserved;
};
static_assert(sizeof(TunerStandardRequest) == 32);

// The root of the tuner side; the graph helper is its virtual base.
class CTunerRoot : public virtual CGraphHelper, public TunerCommands {};

class CTunerCtl final : public CTunerRoot {
  public:
    CTunerCtl(AdapterPartA* a, AdapterPartB* b) : a_(a), b_(b) {}

    HRESULT SetTunerMode(int mode) override;
    HRESULT GetTunerMode(int* mode) override;
    HRESULT SetTunerInput(int input) override;
    HRESULT GetTunerInput(int* input) override;
    // No command reaches it: keeps the index and sets the tuner's standard property.
    HRESULT SetTunerStandard(int index);
    HRESULT GetTunerStandard(int* index) override;
    HRESULT SetCountry(int country) override;
    // No command reaches it: keeps the country and tunes the kept frequency again with it.
    HRESULT SetCountryRetune(int country);
    HRESULT GetCountry(int* country) override;
    HRESULT GetSignal(int* lockAndSignal) override;
    HRESULT GetChannelRange(int* low, int* high) override;
    HRESULT SetFrequency(int hz) override;
    HRESULT GetFrequency(int* hz) override;
    HRESULT SetChannel(int channel) override;
    HRESULT GetChannel(int* channel) override;

  private:
    HRESULT SendFrequency();

    [[maybe_unused]] AdapterPartA* a_;
    AdapterPartB* b_;
};

}  // namespace nuvra
