#pragma once
// The paged video and audio decoder: registers addressed by a page byte and a register byte (pages 0-5).
// A write is {page, register, value}; a read writes {page, register} and reads 1 to 4 bytes, the address
// advancing after each and wrapping at the end of the register space. Registers are storage except:
//   0x011F  bit 6 set while the decoder has no lock;
//   0x011E  bits 0-1: 1 for a 525-line picture, 2 for 625 lines, 0 without one;
//   0x0580  bit 0: the audio processor is ready (a busy fault holds it clear for some reads);
//   0x0528  bit 5: a TV station's sound carrier on the tuner input.
// The input follows 0x0102 (0x83 tuner, 0x88 Y/C input, 0x80 third input). Page-4 writes while the audio
// processor is busy are counted.
//
// Checked: a page past the register space, a fourth written byte and a fifth read byte are NACKed (reads
// answer 0xFF) and counted as protocol errors.

#include <array>
#include <cstdint>

#include "hardware/board/board_device.h"
#include "hardware/board/decoder_lock.h"

namespace hardware {

namespace paged_decoder {
inline constexpr std::uint8_t kAddress = 0x42;
inline constexpr unsigned kPages = 6;
inline constexpr std::uint16_t kRegisters = kPages * 0x100;
inline constexpr std::uint16_t kInput = 0x0102;
inline constexpr std::uint16_t kLines = 0x011E;
inline constexpr std::uint16_t kStatus = 0x011F;
inline constexpr std::uint16_t kAudioCarrier = 0x0528;
inline constexpr std::uint16_t kAudioReady = 0x0580;
inline constexpr std::uint8_t kNoLockBit = 0x40;
inline constexpr unsigned kMaxReadBytes = 4;
}  // namespace paged_decoder

class PagedDecoderModel final : public BoardDevice {
  public:
    explicit PagedDecoderModel(unsigned bus, const TunerLink* tuner = nullptr);

    DecoderLock& Lock() { return lock_; }
    DecoderInput SelectedInput() const;
    std::uint8_t Register(std::uint16_t address) const { return regs_.at(address); }

    // Faults: the audio processor reads busy for the next `reads` reads of 0x0580.
    void SetAudioBusyReads(unsigned reads) { busyReads_ = reads; }
    unsigned WritesWhileBusy() const { return writesWhileBusy_; }

  protected:
    bool OnWrite(std::uint8_t byte, std::size_t index) override;
    std::uint8_t OnRead(std::size_t index) override;
    void OnPowerCycle() override;

  private:
    void Store(std::uint16_t address, std::uint8_t value);
    std::uint8_t Load(std::uint16_t address);

    DecoderLock lock_;
    std::array<std::uint8_t, paged_decoder::kRegisters> regs_{};
    std::uint16_t pointer_ = 0;
    unsigned busyReads_ = 0;
    unsigned writesWhileBusy_ = 0;
};

}  // namespace hardware
