// How long the board modules hold HalLock against the bus time of what they send: a cold CX2584x
// initialisation with a 1500-record audio file, and a family-D tuner's first tuning with its base upload.
// HalLock time is virtual (the simulated bus runs at the clock the driver programs); bus time counts every
// byte the chips received, address bytes included, at 9 clocks a byte plus a START and a STOP per
// transfer. The counters give both in milliseconds and their ratio.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "driver/chip/bus/gpio_block.h"
#include "driver/chip/bus/gpio_request.h"
#include "driver/chip/bus/i2c_master.h"
#include "driver/chip/core/chip_context.h"
#include "driver/chip/core/chip_os.h"
#include "driver/chip/core/chip_registers.h"
#include "driver/ks/cx2584x.h"
#include "driver/ks/tuner_module.h"
#include "hardware/board/board_model.h"
#include "hardware/chip/card.h"
#include "hardware/chip/standard_engines.h"
#include "platform/base/clock.h"
#include "platform/kernel/file_io.h"
#include "platform/kernel/pnp.h"
#include "platform/kernel/registry.h"
#include "platform/kernel/testing/deterministic_kernel.h"

namespace {

// 1360 ns a bit, so a byte with its acknowledge takes 9 x 1360 = 12240 ns.
constexpr double kBitNs = 68 * 20;  // the clock word the driver programs, in 20 ns units

// A simulated card brought up just far enough for the board modules to use its I2C bus. The kernel
// comes first in the declaration order, so it exists before the card and adapter are created and
// is destroyed after them.
struct BoardInService {
    kernel::testing::DeterministicKernel k;
    std::unique_ptr<hardware::Card> card = std::make_unique<hardware::Card>(hardware::BoardKind::DualCx2584x);
    hardware::BoardModel* board = nullptr;
    PDMA_ADAPTER adapter = IoGetDmaAdapter(nullptr, nullptr, nullptr);
    chip::ChipContext* ctx = nullptr;
    zq2avs::TunerModule tuner{};

    BoardInService() {
        k.BoundRunTime(std::chrono::hours(10));
        hardware::InstallStandardEngines(card->Chip());
        card->Chip().Memory().SetAvailable(true);
        board = &card->Chip().Install<hardware::BoardModel>();
        const CM_PARTIAL_RESOURCE_LIST resources = card->TranslatedResources();
        chip::ChipContextCreate(card->PhysicalDeviceObject(), &resources, adapter, &ctx);
        ctx->chipId = chip::ChipRead(ctx, chip::reg::kChipId);
        chip::I2cMasterInit(ctx);
        chip::GpioInit(ctx);
        ctx->booted = 1;
        // The first mask takes in the route pins (0xE800 lies inside 0x1FF810). The second touches
        // pins 4 and 12 alone, so it leaves the route levels as they are.
        Gpio(chip::kGpioWritePins, 0x1FF810, 0x1FF810);
        Gpio(chip::kGpioWriteLevels, 0x1010, 0x1010);
        kernel::PhysicalDevice::From(card->PhysicalDeviceObject())
            ->SetRegistryKeys(L"\\Registry\\Machine\\System\\Bench\\Device",
                              L"\\Registry\\Machine\\System\\Bench\\Driver");
        // Size, chip and board code go in before BuildTunerModule, which gets no other input; the
        // benchmark later calls through the slots.
        tuner.size = sizeof tuner;
        tuner.chip = ctx;
        tuner.boardCode = ctx->chipId;
        zq2avs::BuildTunerModule(&tuner);
    }
    // Teardown runs from user to used: the firmware kept for the context, the context, the adapter
    // it was created with, then the card. The kernel member goes after this body.
    ~BoardInService() {
        zq2avs::Cx2584xFirmwareFree(ctx);
        chip::ChipContextDestroy(ctx);
        adapter->DmaOperations->PutDmaAdapter(adapter);
        card.reset();
    }
    void Gpio(ULONG operation, ULONG mask, ULONG value) {
        chip::GpioRequest r;
        r.operation = operation;
        r.argument = mask;
        r.thirdArgument = value;
        chip::HalGpioRequest(ctx, &r);
    }
    // Writes an Intel HEX file of exactly `records` lines and points the driver's registry value
    // at it. objcopy puts 16 bytes in a data record and adds one end record: 1500 asks for 1499 x
    // 16 = 23984 bytes, which stay under 64 KiB and so need no extended address record. `records`
    // must be at least 1, since the unsigned subtraction would wrap at 0.
    bool InstallFirmware(unsigned records) {
        const std::filesystem::path dir = kernel::SystemRoot() / "c" / "vemba";
        std::filesystem::create_directories(dir);
        {
            std::ofstream bin(dir / "image.bin", std::ios::binary);
            for (unsigned i = 0; i < (records - 1) * 16; ++i) {
                bin.put(static_cast<char>(i * 37 + 11));
            }
        }
        const std::string command = "objcopy -I binary -O ihex '" + (dir / "image.bin").string() + "' '" +
                                    (dir / "audio.hex").string() + "'";
        if (std::system(command.c_str()) != 0) {
            return false;
        }
        HANDLE key = nullptr;
        IoOpenDeviceRegistryKey(card->PhysicalDeviceObject(), PLUGPLAY_REGKEY_DRIVER, KEY_SET_VALUE, &key);
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, L"CX2584xAudioFirmwareFilePath");
        std::wstring path = L"c:\\vemba\\audio.hex";
        ZwSetValueKey(key, &name, 0, REG_SZ, path.data(),
                      static_cast<ULONG>((path.size() + 1) * sizeof(wchar_t)));
        ZwClose(key);
        return true;
    }
};

// `bytes` leaves out the address byte, hence the + 1; the 2 is START and STOP. Three bytes make 9
// x 4 + 2 = 38 bits, about 0.052 ms.
double BusMs(const hardware::BoardDevice& device) {
    double bits = 0;
    for (const hardware::I2cTransfer& t : device.Transfers()) {
        bits += 9.0 * static_cast<double>(t.bytes.size() + 1) + 2;
    }
    return bits * kBitNs / 1e6;
}

// The ratio comes from the totals, so the number of runs does not affect it. `runs` must not be 0;
// the benchmarks return before this call when a run fails.
void Report(benchmark::State& state, double lockMs, double busMs, int runs) {
    state.counters["hal_lock_ms_virtual"] = lockMs / runs;
    state.counters["bus_ms"] = busMs / runs;
    state.counters["lock_per_bus"] = busMs > 0 ? lockMs / busMs : 0;
}

void BM_Cx2584xColdInit1500Records(benchmark::State& state) {
    BoardInService b;
    if (!b.InstallFirmware(1500)) {
        state.SkipWithError("objcopy failed");
        return;
    }
    hardware::Cx2584xModel& decoder = *b.board->Cx2584x(0);
    double lockMs = 0;
    double busMs = 0;
    int runs = 0;
    for (auto _ : state) {
        // Dropping the firmware kept from the run before makes each initialisation a cold one.
        zq2avs::Cx2584xFirmwareFree(b.ctx);
        decoder.ClearTransfers();
        // The clock is read around the whole call, so all virtual time that passes inside it
        // counts as lock time.
        const base::Duration start = base::SystemClock().Now();
        if (zq2avs::Cx2584xInit(b.ctx, 0) != 1) {
            state.SkipWithError("initialisation failed");
            return;
        }
        lockMs += std::chrono::duration<double, std::milli>(base::SystemClock().Now() - start).count();
        busMs += BusMs(decoder);
        ++runs;
    }
    Report(state, lockMs, busMs, runs);
}

void BM_FamilyDFirstTuningWithBaseUpload(benchmark::State& state) {
    BoardInService b;
    hardware::FirmwareTunerModel& model = *b.board->FirmwareTuner(0);
    zq2avs::TunerModule& m = b.tuner;
    double lockMs = 0;
    double busMs = 0;
    int runs = 0;
    for (auto _ : state) {
        m.slots.init(&m, 0);  // forgets the firmware: the tuning uploads base and standard again
        model.ClearTransfers();
        const base::Duration start = base::SystemClock().Now();
        if (m.slots.setFrequency(&m, 0, 55250000) != 1) {
            state.SkipWithError("tuning failed");
            return;
        }
        lockMs += std::chrono::duration<double, std::milli>(base::SystemClock().Now() - start).count();
        busMs += BusMs(model);
        ++runs;
    }
    Report(state, lockMs, busMs, runs);
}

// A fixed count keeps the runs few. The results are in the counters, as the library's own time
// column shows host time, not virtual time.
BENCHMARK(BM_Cx2584xColdInit1500Records)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FamilyDFirstTuningWithBaseUpload)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
