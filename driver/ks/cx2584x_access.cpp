/*
 * Carries out register transfers and step tables over one routed and opened I2C bus. The
 * constructor takes the route and then the bus, the transfers reuse that request, and the
 * destructor gives both back. Reads and writes fail at once if the opening failed, so a caller may
 * test the access or just the first transfer.
 */
#include "driver/ks/cx2584x_access.h"

#include "driver/chip/core/chip_os.h"
#include "driver/ks/cx2584x.h"
#include "driver/ks/decoder_module.h"
#include "driver/ks/tuner_module.h"

namespace zq2avs::cx2584x {

namespace {

constexpr USHORT kDownloadLow = 0x0800;
constexpr USHORT kDownloadHigh = 0x0801;
constexpr USHORT kDownloadData = 0x0802;

UCHAR High(USHORT reg) {
    return static_cast<UCHAR>(reg >> 8);
}
UCHAR Low(USHORT reg) {
    return static_cast<UCHAR>(reg);
}

}  // namespace

// The two flags are separate because the bus can fail to open after the route was taken; the route
// must then still be released.
Access::Access(chip::ChipContext* chip, ULONG channel) : chip_(chip) {
    Cx2584xAddress(channel, &address_, &bus_);
    if (!chip_ || !Cx2584xRoute(chip_, channel)) {
        return;
    }
    routed_ = true;
    open_ = DecoderI2cOpen(chip_, bus_, &busToken_, &request_) != 0;
}

// Undoes the constructor in reverse, closing the bus while the route is still held.
Access::~Access() {
    if (open_) {
        DecoderI2cClose(chip_, &busToken_, request_);
    }
    if (routed_) {
        TunerRouteRelease(chip_);
    }
}

bool Access::Write(USHORT reg, UCHAR value) {
    return open_ &&
           DecoderI2cWriteReg16(chip_, address_, bus_, request_, High(reg), Low(reg), &value, 1) != 0;
}

bool Access::Read(USHORT reg, UCHAR* value) {
    return open_ && DecoderI2cReadReg16(chip_, address_, bus_, request_, High(reg), Low(reg), value, 1) != 0;
}

// A failed read writes nothing, so the kept bits never come from a made-up old value.
bool Access::Update(USHORT reg, UCHAR keep, UCHAR value) {
    UCHAR old = 0;
    return Read(reg, &old) && Write(reg, static_cast<UCHAR>((old & keep) | value));
}

bool Access::Run(std::span<const Step> steps, const Cx2584xFirmwareTable* firmware) {
    for (const Step& s : steps) {
        bool ok = true;
        switch (s.kind) {
            case StepKind::Set:
                ok = Write(s.reg, s.value);
                break;
            case StepKind::Update:
                ok = Update(s.reg, s.keep, s.value);
                break;
            case StepKind::Wait:
                chip::HalDelayTicks(chip_, 1);
                break;
            case StepKind::Download:
                ok = Download(firmware);
                break;
        }
        if (!ok) {
            return false;
        }
    }
    return true;
}

// The address goes out once per record, high byte first, then each data byte to the same register.
// Address 0x0120 writes 0x01 to 0x0801 and 0x20 to 0x0800. An end record stops the loop.
bool Access::Download(const Cx2584xFirmwareTable* firmware) {
    if (!firmware) {
        return false;
    }
    for (ULONG i = 0; i < firmware->count; ++i) {
        const Cx2584xFirmwareRecord& r = firmware->records[i];
        if (r.type == kHexTypeEnd) {
            break;
        }
        if (!Write(kDownloadHigh, r.addressHigh) || !Write(kDownloadLow, r.addressLow)) {
            return false;
        }
        for (ULONG b = 0; b < r.count; ++b) {
            if (!Write(kDownloadData, r.data[b])) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace zq2avs::cx2584x
