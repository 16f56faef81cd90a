#pragma once
// The CX2584x video and audio decoder: 16-bit register addresses sent high byte first, one data byte per
// write transfer, reads by a write of the address and a read (auto-increment, wrapping at the end of the
// register space). Registers are storage except:
//   0x040D  bits 0-3: the format of the picture on the selected input (0 without one);
//   0x040E  bits 4-5 set while the decoder holds lock;
//   0x0804  audio status: 0x10 with a TV station's carrier on the tuner input, once an audio image arrived;
//   0x0805  14 while the channel's tuner is in FM on a station;
//   0x0912  bits 2-3: the audio source, 0 the tuner's sound, 4 the line input's;
//   0x0800, 0x0801, 0x0802  the audio processor's download port: the address low and high byte, and each byte
//           written to 0x0802 stores at that address and advances it.
// The input follows 0x0103 (0xD1 tuner, 0xF0 Y/C input, 0xC2 third input) and 0x0401 bit 1.
//
// Checked: an address past the register space, a second data byte and a read longer than four bytes are
// NACKed (reads answer 0xFF) and counted as protocol errors.

#include <array>
#include <cstdint>
#include <map>

#include "hardware/board/board_device.h"
#include "hardware/board/decoder_lock.h"

namespace hardware {

namespace cx2584x {
inline constexpr std::uint8_t kAddress = 0x88;
inline constexpr std::uint16_t kRegisters = 0x1000;
inline constexpr std::uint16_t kDownloadLow = 0x0800;
inline constexpr std::uint16_t kDownloadHigh = 0x0801;
inline constexpr std::uint16_t kDownloadData = 0x0802;
inline constexpr std::uint16_t kAudioStatus = 0x0804;
inline constexpr std::uint16_t kFmDetector = 0x0805;
inline constexpr std::uint16_t kAudioSource = 0x0912;
inline constexpr std::uint16_t kInputControl = 0x0103;
inline constexpr std::uint16_t kInputMode = 0x0401;
inline constexpr std::uint16_t kFormat = 0x040D;
inline constexpr std::uint16_t kStatus = 0x040E;
inline constexpr unsigned kMaxReadBytes = 4;
inline constexpr std::uint8_t kFmOnStation = 14;
}  // namespace cx2584x

class Cx2584xModel final : public BoardDevice {
  public:
    explicit Cx2584xModel(unsigned bus, const TunerLink* tuner = nullptr);

    DecoderLock& Lock() { return lock_; }
    DecoderInput SelectedInput() const;
    bool LineInputSound() const { return (regs_[cx2584x::kAudioSource] & 0x0C) == 0x04; }
    std::uint8_t Register(std::uint16_t address) const { return regs_.at(address % regs_.size()); }
    void SetRegister(std::uint16_t address, std::uint8_t value) { regs_.at(address % regs_.size()) = value; }
    // The audio processor's image as downloaded: address to byte.
    const std::map<std::uint16_t, std::uint8_t>& AudioImage() const { return image_; }

  protected:
    bool OnWrite(std::uint8_t byte, std::size_t index) override;
    std::uint8_t OnRead(std::size_t index) override;
    void OnPowerCycle() override;

  private:
    void Store(std::uint16_t address, std::uint8_t value);
    std::uint8_t Load(std::uint16_t address) const;
    std::uint8_t Format() const;

    DecoderLock lock_;
    std::array<std::uint8_t, cx2584x::kRegisters> regs_{};
    std::uint16_t pointer_ = 0;
    std::uint16_t downloadAddress_ = 0;
    std::map<std::uint16_t, std::uint8_t> image_;
};

}  // namespace hardware
