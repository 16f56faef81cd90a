#pragma once
// The frame-buffer window onto chip DRAM. First generation: one linear window, window offset = DRAM address.
// Second generation: a 1 MB window onto the page that bits 8-14 of register 0x43C select, read at every
// access (window offset o shows DRAM address page x 1 MB + o).

#include <cstdint>

#include "hardware/chip/chip_memory.h"
#include "hardware/chip/register_file.h"
#include "platform/kernel/io_space.h"

namespace hardware {

class FrameBufferWindow final : public IoRangeHandler {
  public:
    enum class Mapping { Linear, Paged };

    FrameBufferWindow(ChipMemory& memory, RegisterFile& regs, Mapping mapping, std::uint32_t length);

    std::uint32_t Length() const { return length_; }
    std::uint32_t CurrentPage() const;
    // DRAM address behind a window offset, with the page selected now.
    std::uint64_t DramAddress(std::uint64_t windowOffset) const;

    ULONG Read(ULONGLONG offset, int width) override;
    void Write(ULONGLONG offset, int width, ULONG value) override;
    void ReadBlock(ULONGLONG offset, ULONG* out, SIZE_T count) override;
    void WriteBlock(ULONGLONG offset, const ULONG* in, SIZE_T count) override;

  private:
    ChipMemory& memory_;
    RegisterFile& regs_;
    Mapping mapping_;
    std::uint32_t length_;
};

}  // namespace hardware
