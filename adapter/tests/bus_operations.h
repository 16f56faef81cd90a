#pragma once
// A card's bus log read back as the adapter's card-level operations: the tuner status (route the tuner,
// identify, release, route, read the lock bits, release) and the decoder status read (route the decoder, the
// sub-address, three bytes), each for channel 1 or 2. A log that is not a run of whole operations, one after
// the other, shows that two callers used the bus at once.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "adapter/tests/adapter_machine.h"

namespace nuvra::testing {

struct BusOperation {
    enum Kind { kTunerStatus, kDecoderStatus } kind;
    int channel;  // 0 or 1
    bool operator==(const BusOperation&) const = default;
};

struct SplitLog {
    std::vector<BusOperation> operations;
    // The position of the first event that begins no whole operation, or the log's size.
    std::size_t stoppedAt = 0;
    bool Whole(std::size_t events) const { return stoppedAt == events; }
};

namespace detail {

// One expected event: a GPIO write whose levels under `mask` are `levels`, or a transfer of `chip` in the
// direction given, with these bytes (any bytes when empty).
struct Step {
    std::string chip;
    std::uint32_t mask = 0;
    std::uint32_t levels = 0;
    bool write = false;
    std::vector<std::uint8_t> bytes;
};

inline bool Matches(const Step& step, const BusEvent& e) {
    if (step.chip != e.chip) {
        return false;
    }
    if (e.chip == "gpio") {
        return (e.levels & step.mask) == step.levels;
    }
    return e.acked && e.write == step.write && (step.bytes.empty() || step.bytes == e.bytes);
}

inline std::vector<Step> Steps(BusOperation op) {
    constexpr std::uint32_t kTuner = 0x2800;
    constexpr std::uint32_t kDecoder = 0xC000;
    const bool first = op.channel == 0;
    const auto gpio = [](std::uint32_t mask, std::uint32_t levels) { return Step{"gpio", mask, levels}; };
    if (op.kind == BusOperation::kDecoderStatus) {
        // The decoder's pins stay as the last decoder read left them, so the first write shows only its pin.
        const std::string chip = "decoder" + std::to_string(op.channel);
        return {gpio(0x4000, first ? 0x4000 : 0x0000), gpio(kDecoder, first ? 0x4000 : 0x8000),
                Step{chip, 0, 0, true, {0x04, 0x0C}}, Step{chip, 0, 0, false, {}}};
    }
    const std::string chip = "tuner" + std::to_string(op.channel);
    const std::vector<Step> route = {gpio(kTuner, first ? 0x0800 : 0x0000),
                                     gpio(kTuner, first ? 0x0800 : 0x2000)};
    const std::vector<Step> release = {gpio(kTuner, first ? 0x0000 : 0x2000), gpio(kTuner, 0x0000)};
    std::vector<Step> steps = route;
    steps.push_back({chip, 0, 0, true, {0x00, 0x08}});
    steps.push_back({chip, 0, 0, false, {0x0B, 0xD4}});
    steps.insert(steps.end(), release.begin(), release.end());
    steps.insert(steps.end(), route.begin(), route.end());
    steps.push_back({chip, 0, 0, true, {0x00, 0x40}});
    steps.push_back({chip, 0, 0, false, {}});
    steps.insert(steps.end(), release.begin(), release.end());
    return steps;
}

}  // namespace detail

inline SplitLog SplitOperations(const std::vector<BusEvent>& log) {
    SplitLog split;
    std::size_t at = 0;
    while (at < log.size()) {
        bool found = false;
        for (BusOperation::Kind kind : {BusOperation::kTunerStatus, BusOperation::kDecoderStatus}) {
            for (int channel : {0, 1}) {
                const std::vector<detail::Step> steps = detail::Steps({kind, channel});
                std::size_t n = 0;
                while (n < steps.size() && at + n < log.size() && detail::Matches(steps[n], log[at + n])) {
                    ++n;
                }
                if (n == steps.size()) {
                    split.operations.push_back({kind, channel});
                    at += n;
                    found = true;
                    break;
                }
            }
            if (found) {
                break;
            }
        }
        if (!found) {
            break;
        }
    }
    split.stoppedAt = at;
    return split;
}

// The events from `from` on, one a line, for a failure message.
inline std::string Describe(const std::vector<BusEvent>& log, std::size_t from, std::size_t count = 24) {
    std::string text;
    char line[64];
    for (std::size_t i = from; i < log.size() && i < from + count; ++i) {
        const BusEvent& e = log[i];
        if (e.chip == "gpio") {
            std::snprintf(line, sizeof line, "gpio %04x\n", e.levels);
        } else {
            std::string bytes;
            for (std::uint8_t b : e.bytes) {
                char hex[4];
                std::snprintf(hex, sizeof hex, "%02x", b);
                bytes += hex;
            }
            std::snprintf(line, sizeof line, "%s %s %s%s\n", e.chip.c_str(), e.write ? "w" : "r",
                          bytes.c_str(), e.acked ? "" : " nack");
        }
        text += line;
    }
    return text;
}

}  // namespace nuvra::testing
