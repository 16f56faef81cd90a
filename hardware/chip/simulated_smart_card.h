#pragma once
// A smart card for the card-reader model's slots: its answer to reset as the reader delivers it (TS first)
// and what it answers to a command. The factories give the cards the tests need: T=0 and T=1 cards, one of
// each convention, one whose answer to reset is malformed and one that never answers.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace hardware {

struct SimulatedSmartCard {
    // Reply bytes to a command the reader sent.
    using Responder = std::function<std::vector<std::uint8_t>(std::span<const std::uint8_t> command)>;

    std::vector<std::uint8_t> atr;
    // False: the card gives no answer to reset and never replies.
    bool answers = true;
    // Default: the command echoed, then the status word 90 00.
    Responder respond;

    // TS as the reader delivers it: direct bytes, or inverse ones (complemented and bit-reversed).
    static constexpr std::uint8_t kTsDirect = 0x3F;
    static constexpr std::uint8_t kTsInverse = 0x0C;

    // T=0 only: TA1 0x11, TC1 0, three historical bytes "ABC", no check byte.
    static SimulatedSmartCard T0();
    // The same card in the inverse convention.
    static SimulatedSmartCard T0Inverse();
    // T=1: TA1 0x13, TD1 and TD2 naming T=1, TA3 (IFSC) and TB3, two historical bytes and the check byte.
    static SimulatedSmartCard T1();
    // The T=1 card with a wrong check byte.
    static SimulatedSmartCard BadCheckByte();
    // A card that never answers.
    static SimulatedSmartCard Mute();

    // Complements and bit-reverses a byte; its own inverse.
    static std::uint8_t Invert(std::uint8_t b);
};

}  // namespace hardware
