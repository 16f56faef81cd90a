#pragma once
// The family-D tuner: a chip that runs firmware uploaded as scripts of writes (tuner_firmware_format.h),
// tunes by a divider of 15625 Hz with a trim record, and receives TV or FM. Writes carry up to 64 bytes.
//  - A script upload opens with the script's identity record; every following write must be the next one
//    of that script, byte for byte. A finished base script replaces the base (and drops the standard), a
//    finished standard script sets the standard. A differing write fails the upload; another kind of write
//    in the middle abandons it. Both are counted as protocol errors.
//  - [0x20, 0, 0, 0], a 12-byte trim record, [0x00, 0x8C]: loads the trim record.
//  - [0x80, 0x02, 0x00, 0x00] then [0x00, trim, divider high, divider low]: tunes.
//  - [0x00, 0x02] then a 2-byte read: status [0x00, s], s = 1 locked, 2 not locked, 0 busy (settling).
//    [0x00, 0x01] then a 2-byte read: the signed offset from the nearest station, little-endian, in
//    quarter-steps of 15625 Hz.
//  - [0x00, 0x08] then a 2-byte read: the identification [0x0B, 0xD4], with or without firmware.
//    [0x00, 0x40] then a 2-byte read: [0x00, s], s bits 0-2 all set while locked on a station (else clear),
//    bit 4 set while a base script is loaded.
// It locks only with a base and a standard script loaded since its last reset and a station within one
// divider step of divider x 15625 Hz (a TV station, or an FM station with the FM script loaded). The reset
// line (a GPIO pin, active low) holds it in reset: every transfer is NACKed and its firmware is lost.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "hardware/board/board_device.h"
#include "hardware/board/stations.h"
#include "hardware/board/tuner_firmware_format.h"
#include "hardware/board/tuner_link.h"

namespace hardware {

namespace firmware_tuner {
inline constexpr std::uint8_t kAddress = 0xC2;
inline constexpr std::uint32_t kStepHz = 15625;
inline constexpr std::uint8_t kStatusLocked = 1;
inline constexpr std::uint8_t kStatusNotLocked = 2;
inline constexpr std::uint8_t kStatusBusy = 0;
inline constexpr std::uint8_t kIdentity[2] = {0x0B, 0xD4};
inline constexpr std::uint8_t kLockBits = 0x07;
inline constexpr std::uint8_t kFirmwareBit = 0x10;
}  // namespace firmware_tuner

class FirmwareTunerModel final : public BoardDevice, public TunerLink {
  public:
    FirmwareTunerModel(unsigned bus, const StationTable& stations, bool hasFmSelect);

    // Board wiring: the reset line (high: running) and the FM select line.
    void SetResetLine(bool high);
    void SetFmSelect(bool high) { fmSelect_ = high; }

    std::optional<unsigned> Base() const { return base_; }
    std::optional<unsigned> Standard() const { return standard_; }
    std::optional<std::array<std::uint8_t, tuner_fw::kTrimRecordBytes>> Trim() const { return trim_; }
    std::optional<std::uint16_t> Divider() const { return divider_; }
    std::uint8_t TrimCode() const { return trimCode_; }
    bool Fm() const;
    bool Locked() const;
    unsigned Resets() const { return resets_; }
    unsigned UploadsCompleted() const { return uploads_; }
    TunerReception Reception() const override;

    // Faults: busy status regardless, a longer settling time (late lock), or no lock at all.
    void SetBusy(bool busy) { busy_ = busy; }
    void SetLockTime(base::Duration d) { lockTime_ = d; }
    void SetNeverLocks(bool never) { never_ = never; }

  protected:
    bool AcceptsStart(I2cDirection direction) override;
    bool OnWrite(std::uint8_t byte, std::size_t index) override;
    std::uint8_t OnRead(std::size_t index) override;
    void OnWriteEnd(std::span<const std::uint8_t> bytes, bool acked) override;
    void OnPowerCycle() override;

  private:
    struct Upload {
        tuner_fw::ScriptId id;
        std::vector<std::vector<std::uint8_t>> writes;
        std::size_t next = 1;
    };
    void LoseFirmware();
    bool UploadStep(std::span<const std::uint8_t> bytes);
    void Command(std::span<const std::uint8_t> bytes);
    std::optional<Station> StationOnAir() const;
    std::array<std::uint8_t, 2> StatusBytes() const;

    const StationTable& stations_;
    bool hasFmSelect_;
    bool resetHigh_ = true;
    bool fmSelect_ = false;
    std::optional<Upload> upload_;
    std::optional<unsigned> base_;
    std::optional<unsigned> standard_;
    bool trimPending_ = false;
    std::optional<std::array<std::uint8_t, tuner_fw::kTrimRecordBytes>> trimCandidate_;
    std::optional<std::array<std::uint8_t, tuner_fw::kTrimRecordBytes>> trim_;
    bool tuneArmed_ = false;
    std::optional<std::uint16_t> divider_;
    std::uint8_t trimCode_ = 0;
    std::uint8_t readRegister_ = 0;
    base::Duration changed_{};
    base::Duration lockTime_ = std::chrono::milliseconds(30);
    bool busy_ = false;
    bool never_ = false;
    unsigned resets_ = 0;
    unsigned uploads_ = 0;
};

}  // namespace hardware
