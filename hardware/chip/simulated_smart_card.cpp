#include "hardware/chip/simulated_smart_card.h"

namespace hardware {
namespace {

std::vector<std::uint8_t> EchoWithStatus(std::span<const std::uint8_t> command) {
    std::vector<std::uint8_t> reply(command.begin(), command.end());
    reply.push_back(0x90);
    reply.push_back(0x00);
    return reply;
}

SimulatedSmartCard WithAtr(std::vector<std::uint8_t> atr) {
    SimulatedSmartCard card;
    card.atr = std::move(atr);
    card.respond = EchoWithStatus;
    return card;
}

// T0 .. historical bytes, then the check byte that makes their XOR zero.
std::vector<std::uint8_t> WithCheckByte(std::vector<std::uint8_t> atr) {
    std::uint8_t x = 0;
    for (std::size_t k = 1; k < atr.size(); ++k) {
        x ^= atr[k];
    }
    atr.push_back(x);
    return atr;
}

}  // namespace

std::uint8_t SimulatedSmartCard::Invert(std::uint8_t b) {
    std::uint8_t r = 0;
    for (int k = 0; k < 8; ++k) {
        r = static_cast<std::uint8_t>((r << 1) | ((b >> k) & 1));
    }
    return static_cast<std::uint8_t>(~r);
}

SimulatedSmartCard SimulatedSmartCard::T0() {
    // T0 0x53: TA1 and TC1 follow, three historical bytes; no TD1, so only T=0 and no check byte.
    return WithAtr({kTsDirect, 0x53, 0x11, 0x00, 'A', 'B', 'C'});
}

SimulatedSmartCard SimulatedSmartCard::T0Inverse() {
    SimulatedSmartCard card = T0();
    card.atr[0] = kTsInverse;
    for (std::size_t k = 1; k < card.atr.size(); ++k) {
        card.atr[k] = Invert(card.atr[k]);
    }
    return card;
}

SimulatedSmartCard SimulatedSmartCard::T1() {
    // T0 0x92: TA1 and TD1 follow, two historical bytes. TD1 0x81: TD2 follows, T=1. TD2 0x31: TA3 and TB3
    // follow, T=1.
    return WithAtr(WithCheckByte({kTsDirect, 0x92, 0x13, 0x81, 0x31, 0xFE, 0x45, 0x31, 0x80}));
}

SimulatedSmartCard SimulatedSmartCard::BadCheckByte() {
    SimulatedSmartCard card = T1();
    card.atr.back() ^= 0x01;
    return card;
}

SimulatedSmartCard SimulatedSmartCard::Mute() {
    SimulatedSmartCard card = T0();
    card.answers = false;
    return card;
}

}  // namespace hardware
