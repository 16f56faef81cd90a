#pragma once
// The built-in analogue channel plans: for a country and a tuner input (cable or antenna), each channel's
// picture carrier in Hz. A plan is a list of bands, each a run of channels on a fixed spacing.

#include <cstdint>
#include <optional>
#include <span>

namespace ksproxy {

struct ChannelBand {
    std::int32_t first;  // channel numbers, both ends included
    std::int32_t last;
    std::uint32_t firstHz;  // picture carrier of the first channel
    std::uint32_t spacingHz;
};

struct ChannelPlan {
    const char* name;
    std::span<const ChannelBand> bands;
};

// The plan a country uses on an input; null for a country without one.
const ChannelPlan* PlanOf(std::int32_t country, bool cable);
// The channel's carrier, or nothing when the plan has no such channel.
std::optional<std::uint32_t> CarrierOf(const ChannelPlan& plan, std::int32_t channel);
// The lowest and the highest channel of the plan.
void ChannelRange(const ChannelPlan& plan, std::int32_t* minimum, std::int32_t* maximum);

}  // namespace ksproxy
