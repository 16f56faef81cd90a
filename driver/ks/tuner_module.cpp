// The tuner module: board table, bus devices and routing, the bus routines, and the slots every family
// shares (initialisation, standard and mode). Tuning, lock and offset are the families' own (pll_tuner.h,
// fw_tuner.h).

#include "driver/ks/tuner_module.h"

#include "driver/chip/bus/gpio_block.h"
#include "driver/chip/bus/request_builders.h"
#include "driver/chip/core/chip_os.h"
#include "driver/ks/board_route.h"
#include "driver/ks/device_state.h"
#include "driver/ks/fw_tuner.h"
#include "driver/ks/pll_tuner.h"
#include "driver/ks/tuner_bus.h"

namespace zq2avs {

namespace {

// Fills a tuner module's slot table from its board code and supplies what the tuner families
// share: mode limits, initialisation, standard and mode checks, I2C transfers and the bus session.
// BuildTunerModule must come first, because the init slot calls setStandard and setFrequency
// through the table it fills. The slots here reach a tuner's record through RecordOf, which bounds
// the index. For bus work, TunerBusSession looks up the addresses, takes the board's route and
// then the I2C bus, and its destructor gives them back in reverse.
constexpr ULONG kTagI2cWrite = 0x57493243;
constexpr ULONG kTagI2cWriteRead = 0x52493243;
constexpr ULONG kI2cAttempts = 4;
constexpr ULONG kTunerRouteMask = 0xE0000000;
constexpr ULONG kTunerRouteLevels = 0x20000000;

struct ModeCapsRow {
    TunerFamily family;
    TunerModeCaps caps[2];
    ULONG count;
};

// Frequencies are in Hz. Family D alone has a row for mode 2 (FM radio), 66 to 108 MHz in 50 kHz
// steps; an empty {} leaves the second entry zeroed.
constexpr ModeCapsRow kModeCaps[] = {
    {TunerFamily::A, {{1, 0x3, 55250000, 801250000, 62500, 1, 1000, 4}, {}}, 1},
    {TunerFamily::B, {{1, 0xD27F0, 45250000, 863250000, 62500, 1, 150, 4}, {}}, 2},
    {TunerFamily::C, {{1, 0x3, 54000000, 801250000, 62500, 1, 150, 4}, {}}, 1},
    {TunerFamily::D,
     {{1, 0x1FFFF7, 42000000, 863250000, 62500, 1, 1000, 1},
      {2, 0x1FFFF7, 66000000, 108000000, 50000, 1, 1000, 1}},
     2},
};

const ModeCapsRow* ModeCapsOf(TunerFamily family) {
    for (const ModeCapsRow& row : kModeCaps) {
        if (row.family == family) {
            return &row;
        }
    }
    return nullptr;
}

bool RoutedPllBoard(ULONG boardCode) {
    return boardCode == 0x1000004 || boardCode == 0x1000005 || boardCode == 0x100000D;
}

// The board codes here must agree with TunerFamilyOf and TunerAddresses. A board added to only one
// of them gets no tuners, no slots or no addresses.
ULONG TunerCountOf(ULONG boardCode) {
    switch (boardCode) {
        case 0x1000002:
        case 0x1000003:
        case 0x100000D:
            return 1;
        case 0x1000004:
        case 0x1000005:
        case 0x1000033:
        case 0x1000035:
        case 0x1000037:
        case 0x100004A:
            return 2;
        default:
            return 0;
    }
}

// Null covers a missing module and an index past either the board's tuner count or the array, so
// the slots need only one test.
TunerRecord* RecordOf(TunerModule* m, ULONG index) {
    return m && index < m->tunerCount && index < kTunerMaxRecords ? &m->tuners[index] : nullptr;
}

ULONG TunerInitSlot(TunerModule* m, ULONG index) {
    TunerRecord* r = RecordOf(m, index);
    const TunerFamily family = m ? TunerFamilyOf(m->boardCode) : TunerFamily::None;
    const ModeCapsRow* caps = ModeCapsOf(family);
    if (!r || !caps) {
        return 0;
    }
    // Copied before the early return below, so a record has its limits on both paths.
    r->modeCaps[0] = caps->caps[0];
    r->modeCaps[1] = caps->caps[1];
    if (family == TunerFamily::D) {
        r->lastMode = KSPROPERTY_TUNER_MODE_TV;
        r->lastStandard = 0;
        r->lastCountry = 0;
        FwTunerForgetFirmware(m);
    }
    DeviceState* state = m->deviceState;
    // With reapplyRouting set for this channel, the record keeps its mode, standard, frequency and
    // country, and nothing is tuned here. The kChannels test comes first because it bounds the
    // array access.
    if (state && index < kChannels && state->reapplyRouting[index]) {
        return 1;
    }
    const bool b = family == TunerFamily::B;
    r->mode = KSPROPERTY_TUNER_MODE_TV;
    r->standard = b ? 0x10 : 0x1;
    r->frequency = b ? 49750000 : 55250000;
    r->channel = 2;
    r->country = b ? 49 : 1;
    r->tuningFlags = 1;
    r->input = 0;
    r->modeCapsCount = caps->count;
    if (family != TunerFamily::D) {
        // The standard goes first because for family B it also sets the intermediate frequency:
        // the default 0x10 gives 38900000. Both results are ignored, so init answers 1 even if
        // tuning fails. Family D only has its defaults recorded.
        m->slots.setStandard(m, index, r->standard);
        m->slots.setFrequency(m, index, r->frequency);
    }
    return 1;
}

// Subtracting 1 flips the lowest set bit and those below it, so the AND is zero for one bit: 0x10
// & 0x0F is 0, but 0x30 & 0x2F is 0x20. Zero is excluded separately.
bool SingleBit(ULONG value) {
    return value != 0 && (value & (value - 1)) == 0;
}

ULONG TunerSetStandardSlot(TunerModule* m, ULONG index, ULONG standard) {
    TunerRecord* r = RecordOf(m, index);
    if (!r) {
        return 0;
    }
    switch (TunerFamilyOf(m->boardCode)) {
        case TunerFamily::A:
        case TunerFamily::C:
            // One supported bit is enough here; the value is stored whole, other bits included.
            if ((standard & 0x3) == 0) {
                return 0;
            }
            break;
        case TunerFamily::B:
            // Family B needs exactly one standard, since the intermediate frequency is chosen by
            // comparing the whole value. A refused value leaves both fields as they were.
            if (!SingleBit(standard) || (standard & 0xD27F0) == 0) {
                return 0;
            }
            r->intermediateFrequency = standard == 0x80000 ? 33950000 : 38900000;
            break;
        case TunerFamily::D:
            break;
        case TunerFamily::None:
            return 0;
    }
    r->standard = standard;
    return 1;
}

ULONG TunerSetModeSlot(TunerModule* m, ULONG index, ULONG mode) {
    TunerRecord* r = RecordOf(m, index);
    if (!r) {
        return 0;
    }
    // This only records the mode; no hardware is touched. FM is accepted for family D alone.
    const bool fmAllowed = TunerFamilyOf(m->boardCode) == TunerFamily::D;
    if (mode != KSPROPERTY_TUNER_MODE_TV && !(fmAllowed && mode == KSPROPERTY_TUNER_MODE_FM_RADIO)) {
        return 0;
    }
    r->mode = mode;
    return 1;
}

// Frees an I2C request when the routine ends.
class PoolRequest {
  public:
    explicit PoolRequest(ULONG tag) : tag_(tag), request_(chip::PoolNew<chip::I2cRequest>(tag)) {}
    ~PoolRequest() { chip::PoolDelete(request_, tag_); }
    // The object owns its request, so a copy would free it twice.
    PoolRequest(const PoolRequest&) = delete;
    PoolRequest& operator=(const PoolRequest&) = delete;
    chip::I2cRequest* get() const { return request_; }

  private:
    ULONG tag_;
    chip::I2cRequest* request_;
};

// Repeats the same request without a delay until the transfer answers 1; any other answer counts
// as a failed attempt.
ULONG Transfer(chip::ChipContext* chip, chip::I2cRequest* request) {
    for (ULONG attempt = 0; attempt < kI2cAttempts; ++attempt) {
        if (chip::HalI2cTransfer(chip, request) == 1) {
            return 1;
        }
    }
    return 0;
}

}  // namespace

TunerFamily TunerFamilyOf(ULONG boardCode) {
    switch (boardCode) {
        case 0x1000002:
            return TunerFamily::A;
        case 0x1000003:
        case 0x1000004:
            return TunerFamily::B;
        case 0x1000005:
        case 0x100000D:
            return TunerFamily::C;
        case 0x1000033:
        case 0x1000035:
        case 0x1000037:
        case 0x100004A:
            return TunerFamily::D;
        default:
            return TunerFamily::None;
    }
}

ULONG BuildTunerModule(TunerModule* module) {
    // Everything is cleared before the family is chosen, so a rebuilt module keeps no slots from
    // an earlier board code. For family None they stay null.
    module->slots = TunerSlots{};
    module->tunerCount = TunerCountOf(module->boardCode);
    module->firmware = FwTunerState{};
    FwTunerForgetFirmware(module);
    switch (TunerFamilyOf(module->boardCode)) {
        case TunerFamily::None:
            module->tunerCount = 0;
            return 1;
        case TunerFamily::D:
            module->slots.setFrequency = FwTunerSetFrequencySlot;
            module->slots.getLock = FwTunerGetLockSlot;
            module->slots.getPllOffset = FwTunerGetPllOffsetSlot;
            break;
        default:
            module->slots.setFrequency = PllTunerSetFrequencySlot;
            module->slots.getLock = PllTunerGetLockSlot;
            module->slots.getPllOffset = PllTunerGetPllOffsetSlot;
            break;
    }
    module->slots.init = TunerInitSlot;
    module->slots.setStandard = TunerSetStandardSlot;
    module->slots.setMode = TunerSetModeSlot;
    return 1;
}

void TunerRelease(TunerModule*) {}

// The outputs are zeroed first, so they are defined even when the answer is 0. The index is not
// checked against the tuner count.
ULONG TunerAddresses(ULONG boardCode, ULONG index, ULONG* tuner, ULONG* demodulator, ULONG* bus) {
    *tuner = 0;
    *demodulator = 0;
    *bus = 0;
    switch (boardCode) {
        case 0x1000002:
            *tuner = 0xC0;
            *demodulator = 0x86;
            return 1;
        case 0x1000003:
            *tuner = 0xC0;
            *demodulator = 0x86;
            *bus = index;
            return 1;
        // The two tuners share bus 0 and differ by address: index 1 gives tuner 0xC6 and
        // demodulator 0x86. Board 0x1000003 does the opposite, with the same addresses on bus 0 or
        // 1.
        case 0x1000004:
        case 0x1000005:
        case 0x100000D:
            *tuner = index == 0 ? 0xC0 : 0xC6;
            *demodulator = index == 0 ? 0x84 : 0x86;
            return 1;
        case 0x1000033:
        case 0x1000035:
        case 0x1000037:
        // Both tuners answer at 0xC2 on bus 0, so only the route taken by FwTunerRoute tells them
        // apart.
        case 0x100004A:
            *tuner = 0xC2;
            return 1;
        default:
            return 0;
    }
}

ULONG TunerI2cWrite(chip::ChipContext* chip, ULONG device, ULONG bus, const UCHAR* data, ULONG length) {
    if (!chip) {
        return 0;
    }
    PoolRequest request(kTagI2cWrite);
    chip::I2cRequest* r = request.get();
    if (!r) {
        return 0;
    }
    r->operation = chip::kI2cOpWrite;
    r->bus = bus;
    r->device = device;
    // The request holds the caller's pointer, so the buffer must stay valid until Transfer
    // returns, retries included.
    r->writeData = data;
    r->writeLength = length;
    return Transfer(chip, r);
}

ULONG TunerI2cWriteRead(chip::ChipContext* chip, ULONG device, ULONG bus, const UCHAR* writeData,
                        ULONG writeLength, UCHAR* readBuffer, ULONG readLength) {
    if (!chip) {
        return 0;
    }
    PoolRequest request(kTagI2cWriteRead);
    chip::I2cRequest* r = request.get();
    if (!r) {
        return 0;
    }
    static const UCHAR kNothing = 0;
    r->operation = chip::kI2cOpWriteRead;
    r->bus = bus;
    r->device = device;
    // A null writeData is replaced by the address of a static byte, so the request's write pointer
    // is never null. The length is passed on as given.
    r->writeData = writeData ? writeData : &kNothing;
    r->writeLength = writeLength;
    r->readBuffer = readBuffer;
    r->readLength = readLength;
    return Transfer(chip, r);
}

// Success on a routed board returns with HalLock held, and the caller must release it. Other
// boards also answer 1 but hold nothing, so the result alone does not show whether an unlock is
// due.
ULONG TunerRoute(TunerModule* module, ULONG) {
    if (!module || !module->chip) {
        return 0;
    }
    if (!RoutedPllBoard(module->boardCode)) {
        return 1;
    }
    ULONG token = 0;
    chip::HalLock(module->chip, &token);
    if (!BoardGpio(module->chip, chip::kGpioWriteLevels, kTunerRouteMask, kTunerRouteLevels)) {
        // A failed route must leave no lock behind, because the session releases nothing when
        // routed_ is false.
        chip::HalUnlock(module->chip, &token);
        return 0;
    }
    return 1;
}

ULONG FwTunerRoute(TunerModule* module, ULONG index) {
    return module ? BoardRouteTake(module->chip, index == 0 ? kRouteTuner0 : kRouteTuner1) : 0;
}

TunerBusSession::TunerBusSession(TunerModule* module, ULONG index) : chip_(module ? module->chip : nullptr) {
    // On failure the members set so far stay as they are and routed_ is not set, so the destructor
    // has nothing to undo.
    if (!chip_ || !TunerAddresses(module->boardCode, index, &tuner_, &demodulator_, &bus_)) {
        return;
    }
    firmwareBoard_ = TunerFamilyOf(module->boardCode) == TunerFamily::D;
    routed_ = (firmwareBoard_ ? FwTunerRoute(module, index) : TunerRoute(module, index)) != 0;
    if (!routed_) {
        return;
    }
    // Only a routed PLL board's route holds HalLock.
    routedPll_ = !firmwareBoard_ && RoutedPllBoard(module->boardCode);
    // The bus is locked only once the route is in place. If this fails, routed_ stays true and the
    // destructor still releases the route.
    locked_ = chip::I2cBusLock(chip_, &busToken_, bus_) == 1;
}

TunerBusSession::~TunerBusSession() {
    // The bus goes before the route, the reverse of the constructor, and with the same token that
    // locked it.
    if (locked_) {
        chip::I2cBusUnlock(chip_, &busToken_);
    }
    if (!routed_) {
        return;
    }
    // PLL boards that switch nothing match neither branch, as unlocking there would release a
    // HalLock this session never took.
    if (firmwareBoard_) {
        TunerRouteRelease(chip_);
    } else if (routedPll_) {
        // The paged decoder's release of a routed board: nothing to restore, HalLock goes.
        ULONG token = 1;
        chip::HalUnlock(chip_, &token);
    }
}

}  // namespace zq2avs
