#pragma once
// One access to a CX2584x: the bus routed to the channel's decoder under HalLock, then the I2C bus opened
// with one request that every transfer reuses. The access closes the bus and releases the routing when it
// goes, on every path. Register sequences are tables of steps run in order; the first failing transfer ends
// the sequence.

#include <span>

#include "platform/kernel/wdm.h"

namespace chip {
struct ChipContext;
struct I2cRequest;
}  // namespace chip

namespace zq2avs {

struct Cx2584xFirmwareTable;

namespace cx2584x {

enum class StepKind : UCHAR {
    Set,       // register := value
    Update,    // register := (register AND keep) OR value
    Wait,      // one tick
    Download,  // the audio firmware records
};

struct Step {
    StepKind kind;
    USHORT reg;
    UCHAR keep;
    UCHAR value;
};

class Access {
  public:
    Access(chip::ChipContext* chip, ULONG channel);
    ~Access();
    Access(const Access&) = delete;
    Access& operator=(const Access&) = delete;

    explicit operator bool() const { return open_; }

    bool Write(USHORT reg, UCHAR value);
    bool Read(USHORT reg, UCHAR* value);
    bool Update(USHORT reg, UCHAR keep, UCHAR value);
    // The steps in order; a Download step needs `firmware`.
    bool Run(std::span<const Step> steps, const Cx2584xFirmwareTable* firmware = nullptr);

  private:
    bool Download(const Cx2584xFirmwareTable* firmware);

    chip::ChipContext* chip_;
    ULONG address_ = 0;
    ULONG bus_ = 0;
    bool routed_ = false;
    bool open_ = false;
    ULONG_PTR busToken_ = 0;
    chip::I2cRequest* request_ = nullptr;
};

}  // namespace cx2584x
}  // namespace zq2avs
