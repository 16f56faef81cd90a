#pragma once
// The noise-filter device in front of the paged decoder: 8-bit registers written as {register, value};
// it answers no reads. A third written byte, or a read, is refused and counted as a protocol error.

#include <array>
#include <cstdint>

#include "hardware/board/board_device.h"

namespace hardware {

class NoiseFilterModel final : public BoardDevice {
  public:
    static constexpr std::uint8_t kAddress = 0xB8;

    explicit NoiseFilterModel(unsigned bus) : BoardDevice(bus, kAddress) {}

    std::uint8_t Register(std::uint8_t reg) const { return regs_[reg]; }

  protected:
    bool AcceptsStart(I2cDirection direction) override;
    bool OnWrite(std::uint8_t byte, std::size_t index) override;
    std::uint8_t OnRead(std::size_t) override { return 0xFF; }
    void OnPowerCycle() override { regs_.fill(0); }

  private:
    std::array<std::uint8_t, 256> regs_{};
    std::uint8_t pointer_ = 0;
};

}  // namespace hardware
