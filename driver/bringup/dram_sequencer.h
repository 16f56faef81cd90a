#pragma once
// The DRAM controller's command sequencer as the scripts drive it: one (value, command) pair per DDR
// initialisation step, and the two ways of waiting for it.

#include <array>
#include <cstddef>
#include <span>

#include "driver/bringup/boot_script_host.h"

namespace bringup {

// Value bits 31-16: memory-clock cycles the sequencer waits after the command; bits 15-0: address lines.
struct SequencerStep {
    ULONG value = 0;
    ULONG command = 0;
    friend bool operator==(const SequencerStep&, const SequencerStep&) = default;
};

// Up to ten steps (a few rows issue the final step twice).
struct SequencerSteps {
    std::array<SequencerStep, 10> steps{};
    std::size_t count = 0;
    std::span<const SequencerStep> View() const { return {steps.data(), count}; }
};

// The nine-step DDR initialisation built from a row's parameters: power-up wait value, E and e of the
// extended mode register, the mode-register word MR and the refresh count R.
SequencerSteps BuildDdrInitSteps(ULONG step1Value, ULONG e1, ULONG e0, ULONG mr, ULONG r, bool finalTwice);

// One tick of delay, then a single look at the ready bit: kBootScriptOk or kBootScriptFailed.
LONG BootWaitDramReady(BootScriptHost& host);

// Extra reads of the ready bit a poll makes after the first, one tick apart, before it gives up. The DDR
// commands finish within microseconds; this bound lets a slow chip answer and a dead one fail the boot
// attempt.
inline constexpr ULONG kDramReadyPollRetries = 10;

// Reads the ready bit until it is set: kBootScriptOk, or kBootScriptFailed after the bound.
LONG PollDramReady(BootScriptHost& host);

}  // namespace bringup
