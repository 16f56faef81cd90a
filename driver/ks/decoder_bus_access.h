#pragma once
// One open I2C access of a board decoder operation: the bus lock and one request, given back when it ends.

#include "driver/ks/decoder_module.h"

namespace zq2avs {

class DecoderBusAccess {
  public:
    DecoderBusAccess(chip::ChipContext* chip, ULONG address, ULONG bus)
        : chip_(chip), address_(address), bus_(bus) {
        open_ = DecoderI2cOpen(chip_, bus_, &token_, &request_) != 0;
    }
    ~DecoderBusAccess() {
        if (open_) {
            DecoderI2cClose(chip_, &token_, request_);
        }
    }
    DecoderBusAccess(const DecoderBusAccess&) = delete;
    DecoderBusAccess& operator=(const DecoderBusAccess&) = delete;

    bool IsOpen() const { return open_; }

    // Register-addressed transfers: a 16-bit register (or an 8-bit register and a value in the low byte).
    ULONG Write(UCHAR high, UCHAR low, const UCHAR* data, ULONG length) {
        return DecoderI2cWriteReg16(chip_, address_, bus_, request_, high, low, data, length);
    }
    ULONG Read(UCHAR high, UCHAR low, UCHAR* data, ULONG length) {
        return DecoderI2cReadReg16(chip_, address_, bus_, request_, high, low, data, length);
    }

  private:
    chip::ChipContext* chip_;
    ULONG address_;
    ULONG bus_;
    ULONG_PTR token_ = 0;
    chip::I2cRequest* request_ = nullptr;
    bool open_ = false;
};

}  // namespace zq2avs
