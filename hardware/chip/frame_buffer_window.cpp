/*
 * Turns host accesses at a window offset into chip DRAM accesses. Reads and writes, single or
 * block, pass through DramAddress, which returns the offset itself or adds the base of the page
 * selected at that moment. The page is not cached here, so a change of the page register takes
 * effect with the next access.
 */
#include "hardware/chip/frame_buffer_window.h"

#include <bit>
#include <cstring>
#include <span>

#include "hardware/chip/chip_registers.h"

namespace hardware {

// Bulk transfers copy words as bytes: chip memory is little-endian, like the host.
static_assert(std::endian::native == std::endian::little);

FrameBufferWindow::FrameBufferWindow(ChipMemory& memory, RegisterFile& regs, Mapping mapping,
                                     std::uint32_t length)
    : memory_(memory), regs_(regs), mapping_(mapping), length_(length) {}

std::uint32_t FrameBufferWindow::CurrentPage() const {
    return (regs_.Peek(reg::kHostInterface) >> reg::kPageShift) & reg::kPageMask;
}

std::uint64_t FrameBufferWindow::DramAddress(std::uint64_t windowOffset) const {
    if (mapping_ == Mapping::Linear) {
        return windowOffset;
    }
    // Page 3 with window offset 0x10 gives 3 x 1 MB + 0x10 = 0x300010.
    return static_cast<std::uint64_t>(CurrentPage()) * reg::kPageBytes + windowOffset;
}

ULONG FrameBufferWindow::Read(ULONGLONG offset, int width) {
    // Zeroed so that a 1- or 2-byte read comes back zero-extended; width must not exceed the 4
    // bytes of this buffer.
    std::uint8_t b[4] = {};
    memory_.Read(DramAddress(offset), std::span(b, static_cast<std::size_t>(width)));
    ULONG v = 0;
    std::memcpy(&v, b, sizeof v);
    return v;
}

void FrameBufferWindow::Write(ULONGLONG offset, int width, ULONG value) {
    std::uint8_t b[4];
    std::memcpy(b, &value, sizeof b);
    memory_.Write(DramAddress(offset), std::span<const std::uint8_t>(b, static_cast<std::size_t>(width)));
}

void FrameBufferWindow::ReadBlock(ULONGLONG offset, ULONG* out, SIZE_T count) {
    // count is in 32-bit words. The page is looked up once, for the start of the block.
    memory_.Read(DramAddress(offset), std::span(reinterpret_cast<std::uint8_t*>(out), count * 4));
}

void FrameBufferWindow::WriteBlock(ULONGLONG offset, const ULONG* in, SIZE_T count) {
    memory_.Write(DramAddress(offset), std::span(reinterpret_cast<const std::uint8_t*>(in), count * 4));
}

}  // namespace hardware
