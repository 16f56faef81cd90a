#include "hardware/chip/board_kinds.h"

#include <stdexcept>

namespace hardware {

const BoardDescription& DescribeBoard(BoardKind kind) {
    const auto index = static_cast<std::size_t>(kind);
    if (index >= kBoards.size()) {
        throw std::out_of_range("unknown board kind");
    }
    return kBoards[index];
}

}  // namespace hardware
