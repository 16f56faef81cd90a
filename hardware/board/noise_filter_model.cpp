/*
 * Models a write-only register chip: the first byte of a write picks the register in pointer_, the
 * second is stored there, and a read is refused at its start.
 */
#include "hardware/board/noise_filter_model.h"

namespace hardware {

bool NoiseFilterModel::AcceptsStart(I2cDirection direction) {
    if (direction == I2cDirection::Read) {
        CountProtocolError("read of a write-only device");
        return false;
    }
    return true;
}

bool NoiseFilterModel::OnWrite(std::uint8_t byte, std::size_t index) {
    if (index == 0) {
        pointer_ = byte;
        return true;
    }
    if (index == 1) {
        regs_[pointer_] = byte;
        return true;
    }
    CountProtocolError("more than one value in a write");
    return false;
}

}  // namespace hardware
