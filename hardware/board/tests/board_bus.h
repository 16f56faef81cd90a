/*
 * Turns I2C transfers into register accesses on a simulated card: data bytes go into the write
 * register, a command word starts the master, and simulated time runs until the master reports
 * done. Write, Read and Probe all pass through Segment, which clears the done bit and returns the
 * acknowledgement; WriteRead and the Cx forms combine them. On boards with routing, GPIO pins
 * decide which chip hears an address, so Gpio or Route comes before the transfer. The kernel is
 * borrowed from the caller and must outlive the object.
 */
#pragma once
// Test helper: a card of one board kind with the chip's engines and its board, driven through the register
// window as the driver drives it: I2C segments on the masters and GPIO levels and pin enables.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "hardware/board/board_model.h"
#include "hardware/chip/card.h"
#include "hardware/chip/standard_engines.h"
#include "hardware/chip/tests/mapped_card.h"
#include "platform/kernel/testing/deterministic_kernel.h"

namespace hardware::testing {

class BoardBus {
  public:
    static constexpr ULONG kStatus = 0x1094;
    // These arrays are indexed by the bus number, which must be 0 or 1 because nothing checks it.
    static constexpr ULONG kCommand[2] = {0x100C, 0x101C};
    static constexpr ULONG kWriteData[2] = {0x1004, 0x1014};
    static constexpr ULONG kReadData[2] = {0x1008, 0x1018};
    static constexpr ULONG kClock[2] = {0x1000, 0x1010};
    static constexpr ULONG kDone[2] = {0x40, 0x80};
    static constexpr ULONG kWrite = 0x1000, kStop = 0x200, kStart = 0x100, kNack = 0x80000000;
    static constexpr ULONG kLevels = 0x1088, kPins = 0x108C;

    BoardBus(kernel::testing::DeterministicKernel& k, BoardKind kind,
             StationTable stations = StationTable::Default())
        : k_(k), card_(kind), m_(card_) {
        InstallStandardEngines(card_.Chip());
        board_ = &card_.Chip().Install<BoardModel>(std::move(stations));
        m_.Write(0x008, 0x200);  // master clock on, out of reset
        m_.Write(kClock[0], 50);
        m_.Write(kClock[1], 50);
    }

    BoardModel& Board() { return *board_; }
    Card& TheCard() { return card_; }
    const testing::MappedCard& Regs() { return m_; }

    // Replaces both registers whole, so pins set by an earlier call are dropped; Route changes
    // only its mask.
    void Gpio(ULONG outputs, ULONG levels) {
        m_.Write(kPins, outputs);
        m_.Write(kLevels, levels);
    }
    // Drives `levels` under `mask`, making the mask's pins outputs, as the driver's routing does.
    void Route(ULONG mask, ULONG levels) {
        m_.Modify(kPins, 0, mask);
        // With mask 0xE800 and levels 0x4000 this drives pin 14 high and pins 11, 13 and 15 low,
        // and leaves the rest.
        m_.Modify(kLevels, mask, levels & mask);
    }

    // START, address and the bytes, then STOP unless `stop` is false; true when all was acknowledged.
    bool Write(unsigned bus, std::uint8_t address8, std::span<const std::uint8_t> bytes, bool stop = true) {
        // The first byte goes into the low bits: 01 02 83 becomes the one word 0x00830201. An
        // empty span writes no word.
        for (std::size_t i = 0; i < bytes.size(); i += 4) {
            ULONG word = 0;
            for (std::size_t j = 0; j < 4 && i + j < bytes.size(); ++j) {
                word |= ULONG{bytes[i + j]} << (8 * j);
            }
            m_.Write(kWriteData[bus], word);
        }
        return Segment(bus, Command(address8, kWrite | kStart | (stop ? kStop : 0), bytes.size()));
    }
    bool Write(unsigned bus, std::uint8_t address8, std::initializer_list<std::uint8_t> bytes,
               bool stop = true) {
        return Write(bus, address8, std::span<const std::uint8_t>(bytes.begin(), bytes.size()), stop);
    }
    std::optional<std::vector<std::uint8_t>> Read(unsigned bus, std::uint8_t address8, unsigned n) {
        m_.Write(kReadData[bus], 0);
        if (!Segment(bus, Command(address8, kStart | kStop, n))) {
            return std::nullopt;
        }
        std::vector<std::uint8_t> out;
        // Six bytes take two words, the second giving only its low two bytes.
        for (unsigned i = 0; i < n; i += 4) {
            const ULONG word = m_.Read(kReadData[bus]);
            for (unsigned j = 0; j < 4 && i + j < n; ++j) {
                out.push_back(static_cast<std::uint8_t>(word >> (8 * j)));
            }
        }
        return out;
    }
    std::optional<std::vector<std::uint8_t>> WriteRead(unsigned bus, std::uint8_t address8,
                                                       std::initializer_list<std::uint8_t> bytes,
                                                       unsigned n) {
        // The write leaves out STOP so that the read's START follows in the same transaction;
        // after a failed write nothing else would send the STOP.
        if (!Write(bus, address8, bytes, false)) {
            Segment(bus, kStop);  // end the transaction
            return std::nullopt;
        }
        return Read(bus, address8, n);
    }
    // A bare START-address-STOP: whether anything answers.
    bool Probe(unsigned bus, std::uint8_t address8) {
        return Segment(bus, Command(address8, kWrite | kStart | kStop, 0));
    }

    // The CX2584x's and paged decoder's register forms.
    bool Cx(unsigned bus, std::uint16_t reg, std::uint8_t value) {
        return Write(bus, 0x88, {static_cast<std::uint8_t>(reg >> 8), static_cast<std::uint8_t>(reg), value});
    }
    std::optional<std::uint8_t> CxRead(unsigned bus, std::uint16_t reg) {
        const auto r =
            WriteRead(bus, 0x88, {static_cast<std::uint8_t>(reg >> 8), static_cast<std::uint8_t>(reg)}, 1);
        return r ? std::optional<std::uint8_t>((*r)[0]) : std::nullopt;
    }

  private:
    static ULONG Command(std::uint8_t address8, ULONG flags, std::size_t length) {
        // The 8-bit address loses its lowest bit: 0x88 with write, START, STOP and three bytes
        // gives 0x441303. The length is not masked, so it must stay below 0x100, where the flags
        // begin.
        return (ULONG{address8} >> 1) << 16 | flags | static_cast<ULONG>(length);
    }
    bool Segment(unsigned bus, ULONG command) {
        m_.Write(kCommand[bus], command);
        EXPECT_TRUE(
            k_.RunUntil([&] { return (m_.Read(kStatus) & kDone[bus]) != 0; }, std::chrono::milliseconds(10)));
        // Writing the bit back clears it; left set, it would end the next wait at once.
        m_.Write(kStatus, kDone[bus]);
        return (m_.Read(kCommand[bus]) & kNack) == 0;
    }

    kernel::testing::DeterministicKernel& k_;
    // Declared before m_, which is built on it, since members are initialised in this order.
    Card card_;
    testing::MappedCard m_;
    BoardModel* board_ = nullptr;
};

}  // namespace hardware::testing
