#pragma once
// The bus of one tuner for one transfer sequence: its addresses, its routing (HalLock on routed boards) and
// the I2C bus lock, taken in that order and released in reverse when the session goes, each exactly once.

#include "driver/ks/tuner_module.h"

namespace zq2avs {

class TunerBusSession {
  public:
    TunerBusSession(TunerModule* module, ULONG index);
    ~TunerBusSession();
    TunerBusSession(const TunerBusSession&) = delete;
    TunerBusSession& operator=(const TunerBusSession&) = delete;

    explicit operator bool() const { return locked_; }
    chip::ChipContext* Chip() const { return chip_; }
    ULONG Tuner() const { return tuner_; }
    ULONG Demodulator() const { return demodulator_; }
    ULONG Bus() const { return bus_; }

    bool Write(ULONG device, const UCHAR* data, ULONG length) const {
        return TunerI2cWrite(chip_, device, bus_, data, length) != 0;
    }
    bool WriteRead(ULONG device, const UCHAR* data, ULONG length, UCHAR* read, ULONG readLength) const {
        return TunerI2cWriteRead(chip_, device, bus_, data, length, read, readLength) != 0;
    }

  private:
    chip::ChipContext* chip_;
    bool firmwareBoard_ = false;
    ULONG tuner_ = 0;
    ULONG demodulator_ = 0;
    ULONG bus_ = 0;
    bool routed_ = false;
    bool routedPll_ = false;
    bool locked_ = false;
    ULONG_PTR busToken_ = 0;
};

}  // namespace zq2avs
