#include "platform/devhost/ksproxy/channel_plans.h"

#include <algorithm>
#include <array>

namespace ksproxy {
namespace {

constexpr std::uint32_t MHz(double mhz) {
    return static_cast<std::uint32_t>(mhz * 1'000'000.0 + 0.5);
}

// North America, NTSC-M: VHF low and high, UHF.
constexpr std::array kUsBroadcast{
    ChannelBand{2, 4, MHz(55.25), MHz(6)},
    ChannelBand{5, 6, MHz(77.25), MHz(6)},
    ChannelBand{7, 13, MHz(175.25), MHz(6)},
    ChannelBand{14, 69, MHz(471.25), MHz(6)},
};
// North America, standard cable: the broadcast VHF channels, then the mid, super and hyper bands.
constexpr std::array kUsCable{
    ChannelBand{1, 1, MHz(73.25), MHz(6)},    ChannelBand{2, 4, MHz(55.25), MHz(6)},
    ChannelBand{5, 6, MHz(77.25), MHz(6)},    ChannelBand{7, 13, MHz(175.25), MHz(6)},
    ChannelBand{14, 22, MHz(121.25), MHz(6)}, ChannelBand{23, 94, MHz(217.25), MHz(6)},
    ChannelBand{95, 99, MHz(91.25), MHz(6)},  ChannelBand{100, 125, MHz(649.25), MHz(6)},
};
// Japan, NTSC-M: VHF 1-3 and 4-12 (with the gap between 7 and 8), UHF.
constexpr std::array kJapanBroadcast{
    ChannelBand{1, 3, MHz(91.25), MHz(6)},
    ChannelBand{4, 7, MHz(171.25), MHz(6)},
    ChannelBand{8, 12, MHz(193.25), MHz(6)},
    ChannelBand{13, 62, MHz(471.25), MHz(6)},
};
// Japan, cable: the VHF channels, then the mid band (C13-C22) and the super band (C23-C63).
constexpr std::array kJapanCable{
    ChannelBand{1, 3, MHz(91.25), MHz(6)},    ChannelBand{4, 7, MHz(171.25), MHz(6)},
    ChannelBand{8, 12, MHz(193.25), MHz(6)},  ChannelBand{13, 22, MHz(109.25), MHz(6)},
    ChannelBand{23, 63, MHz(223.25), MHz(6)},
};
// Western Europe, PAL-B/G: VHF band I (E2-E4), band III (E5-E12) on 7 MHz, UHF (E21-E69) on 8 MHz.
constexpr std::array kEuropeBroadcast{
    ChannelBand{2, 4, MHz(48.25), MHz(7)},
    ChannelBand{5, 12, MHz(175.25), MHz(7)},
    ChannelBand{21, 69, MHz(471.25), MHz(8)},
};
// United Kingdom and Ireland, PAL-I: UHF only.
constexpr std::array kUkBroadcast{
    ChannelBand{21, 69, MHz(471.25), MHz(8)},
};

constexpr ChannelPlan kUsBroadcastPlan{"North America broadcast", kUsBroadcast};
constexpr ChannelPlan kUsCablePlan{"North America cable", kUsCable};
constexpr ChannelPlan kJapanBroadcastPlan{"Japan broadcast", kJapanBroadcast};
constexpr ChannelPlan kJapanCablePlan{"Japan cable", kJapanCable};
constexpr ChannelPlan kEuropePlan{"Western Europe", kEuropeBroadcast};
constexpr ChannelPlan kUkPlan{"United Kingdom", kUkBroadcast};

struct CountryPlans {
    std::int32_t country;  // the telephone country code, as the tuner interface takes it
    const ChannelPlan* broadcast;
    const ChannelPlan* cable;
};

constexpr std::array kCountries{
    CountryPlans{1, &kUsBroadcastPlan, &kUsCablePlan},   // USA, Canada
    CountryPlans{52, &kUsBroadcastPlan, &kUsCablePlan},  // Mexico
    CountryPlans{81, &kJapanBroadcastPlan, &kJapanCablePlan},
    CountryPlans{82, &kUsBroadcastPlan, &kUsCablePlan},   // Korea
    CountryPlans{886, &kUsBroadcastPlan, &kUsCablePlan},  // Taiwan
    CountryPlans{44, &kUkPlan, &kUkPlan},
    CountryPlans{353, &kUkPlan, &kUkPlan},
    CountryPlans{31, &kEuropePlan, &kEuropePlan},   // Netherlands
    CountryPlans{32, &kEuropePlan, &kEuropePlan},   // Belgium
    CountryPlans{34, &kEuropePlan, &kEuropePlan},   // Spain
    CountryPlans{39, &kEuropePlan, &kEuropePlan},   // Italy
    CountryPlans{41, &kEuropePlan, &kEuropePlan},   // Switzerland
    CountryPlans{43, &kEuropePlan, &kEuropePlan},   // Austria
    CountryPlans{45, &kEuropePlan, &kEuropePlan},   // Denmark
    CountryPlans{46, &kEuropePlan, &kEuropePlan},   // Sweden
    CountryPlans{47, &kEuropePlan, &kEuropePlan},   // Norway
    CountryPlans{49, &kEuropePlan, &kEuropePlan},   // Germany
    CountryPlans{358, &kEuropePlan, &kEuropePlan},  // Finland
};

}  // namespace

const ChannelPlan* PlanOf(std::int32_t country, bool cable) {
    const auto it = std::ranges::find(kCountries, country, &CountryPlans::country);
    if (it == kCountries.end()) {
        return nullptr;
    }
    return cable ? it->cable : it->broadcast;
}

std::optional<std::uint32_t> CarrierOf(const ChannelPlan& plan, std::int32_t channel) {
    for (const ChannelBand& band : plan.bands) {
        if (channel >= band.first && channel <= band.last) {
            return band.firstHz + static_cast<std::uint32_t>(channel - band.first) * band.spacingHz;
        }
    }
    return std::nullopt;
}

void ChannelRange(const ChannelPlan& plan, std::int32_t* minimum, std::int32_t* maximum) {
    *minimum = plan.bands.front().first;
    *maximum = plan.bands.front().last;
    for (const ChannelBand& band : plan.bands) {
        *minimum = std::min(*minimum, band.first);
        *maximum = std::max(*maximum, band.last);
    }
}

}  // namespace ksproxy
