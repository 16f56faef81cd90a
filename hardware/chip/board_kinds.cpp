/*
 * Looks up a board's description or its printable name by using the enum value as an array index,
 * which relies on both tables following the enum's order. An unknown kind throws in the
 * description lookup but only yields a placeholder name, so printing one in a log still works.
 */
#include "hardware/chip/board_kinds.h"

#include <ostream>
#include <stdexcept>

namespace hardware {

const BoardDescription& DescribeBoard(BoardKind kind) {
    const auto index = static_cast<std::size_t>(kind);
    if (index >= kBoards.size()) {
        throw std::out_of_range("unknown board kind");
    }
    return kBoards[index];
}

std::string_view BoardKindName(BoardKind kind) {
    // A surplus name would not compile, but a forgotten one leaves an empty string at the end.
    constexpr std::array<std::string_view, kBoards.size()> kNames = {
        "FirstGeneration",       "PagedDecoderNoiseFilter", "PagedDecoderNoiseFilter2", "DualPagedDecoder",
        "DualPagedDecoderFlagged", "SinglePagedDecoder",    "DualCx2584x",              "DualCx2584xCrossbar",
        "DualCx2584xLater",      "DualCx2584xLatest",       "FirstGenerationChip16",    "FirstGenerationChip48",
        "FirstGenerationChip50",
    };
    const auto index = static_cast<std::size_t>(kind);
    return index < kNames.size() ? kNames[index] : std::string_view("UnknownBoard");
}

std::ostream& operator<<(std::ostream& os, BoardKind kind) {
    return os << BoardKindName(kind);
}

}  // namespace hardware
