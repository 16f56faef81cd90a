/*
 * Serves 1-, 2- and 4-byte accesses from a register file that works in 32-bit words. Aligned full
 * words pass straight through; the rest go through CheckAccess and are then shifted to or from
 * their place in the enclosing word.
 */
#include "hardware/chip/register_window.h"

#include <string>

#include "platform/kernel/irql.h"

namespace hardware {

namespace {

// Shifting a 32-bit one by 32 is undefined, so width 4 is handled apart.
std::uint32_t WidthMask(int width) {
    return width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
}

// The width test comes first, so the modulo cannot divide by zero.
void CheckAccess(ULONGLONG offset, int width) {
    // The kernel has checked the bounds; a register access that is not naturally aligned is a driver bug.
    if ((width != 1 && width != 2 && width != 4) || offset % static_cast<ULONGLONG>(width) != 0 ||
        offset + static_cast<ULONGLONG>(width) > reg::kWindowBytes) {
        kernel::BugCheck("unaligned chip register access at offset " + std::to_string(offset));
    }
}

}  // namespace

ULONG RegisterWindow::Read(ULONGLONG offset, int width) {
    if (width == 4 && offset % 4 == 0 && offset < reg::kWindowBytes) {
        return regs_.HostRead(static_cast<std::uint32_t>(offset));
    }
    CheckAccess(offset, width);
    const auto shift = static_cast<std::uint32_t>(offset % 4) * 8;
    const std::uint32_t word = regs_.HostRead(static_cast<std::uint32_t>(offset & ~3ull));
    return (word >> shift) & WidthMask(width);
}

void RegisterWindow::Write(ULONGLONG offset, int width, ULONG value) {
    if (width == 4 && offset % 4 == 0 && offset < reg::kWindowBytes) {
        regs_.HostWrite(static_cast<std::uint32_t>(offset), value);
        return;
    }
    CheckAccess(offset, width);
    const auto shift = static_cast<std::uint32_t>(offset % 4) * 8;
    // One byte at 0x201 gives shift 8 and lanes 0xFF00 in word 0x200.
    const std::uint32_t lanes = WidthMask(width) << shift;
    regs_.HostWrite(static_cast<std::uint32_t>(offset & ~3ull), (value << shift) & lanes, lanes, width);
}

}  // namespace hardware
