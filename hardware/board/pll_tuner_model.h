#pragma once
// A PLL tuner (families A, B, C) with its IF demodulator, two chips on one bus sharing one tuning.
//  - Tuner: a write of [N high, N low, control, band] tunes to f = N x 62500 - IF (IF 45.75 MHz for A and C;
//    for B 38.9 MHz, or 33.95 MHz while the demodulator is set for SECAM-L1); the control byte must be the
//    family's and the band byte the one for f, else the tuning is refused and counted. A write of
//    [control | 0x80.., auxiliary] is kept. A read answers bit 6 while locked.
//  - Demodulator: a write of [0x00, B, C, E] sets it up; its bare one-byte read answers bit 5 while locked
//    and, in bits 1-4, the AFC code of the offset from the tuned frequency to the nearest station.
// Lock needs the demodulator set up, a station within 187.5 kHz and the lock time passed since the tuning.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

#include "hardware/board/board_device.h"
#include "hardware/board/stations.h"
#include "hardware/board/tuner_link.h"

namespace hardware {

enum class PllFamily : std::uint8_t { A, B, C };

namespace pll_tuner {
inline constexpr std::uint32_t kStepHz = 62500;
inline constexpr std::uint32_t kIfAC = 45750000;
inline constexpr std::uint32_t kIfB = 38900000;
inline constexpr std::uint32_t kIfBSecamL1 = 33950000;
inline constexpr std::uint32_t kCaptureRangeHz = 187500;
inline constexpr std::array<std::uint8_t, 3> kSecamL1Setup = {0x06, 0x6A, 0x53};
std::uint8_t ControlByte(PllFamily family);
std::uint8_t BandByte(PllFamily family, std::uint32_t hz);
// The AFC code (bits 1-4 of the status byte) of an offset of the tuned frequency above the station.
std::uint8_t AfcCode(std::int64_t offsetHz);
}  // namespace pll_tuner

class PllTunerUnit final : public TunerLink {
  public:
    PllTunerUnit(PllFamily family, const StationTable& stations) : family_(family), stations_(stations) {}

    PllFamily Family() const { return family_; }
    // The tuned frequency, or none before a good tuning.
    std::optional<std::uint32_t> Frequency() const;
    std::optional<std::int64_t> OffsetFromStation() const;
    bool Locked() const;
    TunerReception Reception() const override;

    // Faults: a longer lock time (late lock), or no lock at all.
    void SetLockTime(base::Duration d) { lockTime_ = d; }
    void SetNeverLocks(bool never) { never_ = never; }

    // Used by the two chips.
    void Tune(std::uint16_t divider) {
        divider_ = divider;
        changed_ = base::SystemClock().Now();
    }
    void SetAuxiliary(std::uint8_t control, std::uint8_t aux) { auxiliary_ = {control, aux}; }
    void SetDemodulator(std::array<std::uint8_t, 3> setup) {
        demodulator_ = setup;
        changed_ = base::SystemClock().Now();
    }
    std::uint32_t IntermediateFrequency() const;
    std::optional<std::array<std::uint8_t, 2>> Auxiliary() const { return auxiliary_; }
    void PowerCycle();

  private:
    std::optional<Station> NearestStation() const;

    PllFamily family_;
    const StationTable& stations_;
    std::optional<std::uint16_t> divider_;
    std::optional<std::array<std::uint8_t, 2>> auxiliary_;
    std::optional<std::array<std::uint8_t, 3>> demodulator_;
    base::Duration changed_{};
    base::Duration lockTime_ = std::chrono::milliseconds(20);
    bool never_ = false;
};

class PllTunerModel final : public BoardDevice {
  public:
    PllTunerModel(unsigned bus, std::uint8_t address8, PllTunerUnit& unit)
        : BoardDevice(bus, address8), unit_(unit) {}

  protected:
    bool OnWrite(std::uint8_t byte, std::size_t index) override;
    std::uint8_t OnRead(std::size_t index) override;
    void OnWriteEnd(std::span<const std::uint8_t> bytes, bool acked) override;
    void OnPowerCycle() override { unit_.PowerCycle(); }

  private:
    PllTunerUnit& unit_;
};

class DemodulatorModel final : public BoardDevice {
  public:
    DemodulatorModel(unsigned bus, std::uint8_t address8, PllTunerUnit& unit)
        : BoardDevice(bus, address8), unit_(unit) {}

  protected:
    bool OnWrite(std::uint8_t byte, std::size_t index) override;
    std::uint8_t OnRead(std::size_t index) override;
    void OnWriteEnd(std::span<const std::uint8_t> bytes, bool acked) override;
    void OnPowerCycle() override {}

  private:
    PllTunerUnit& unit_;
};

}  // namespace hardware
