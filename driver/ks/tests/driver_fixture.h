/*
 * Loads the driver through its own entry point and manifest, and gives a test a fresh machine with
 * a card on it. StartCard fills `machine`, `card` and `state` in that order, and Host, Sim and
 * Chip read them, so it has to be called first. `state` is a bare pointer into the driver's own
 * record and is good only until the card is removed or the record freed. The teardown counts the
 * driver's pool records once the machine has gone, so a test that leaks one fails.
 */
#pragma once
// The driver hosted by the device host on the deterministic kernel, with the installation's own manifest,
// and a fixture with one started card whose records a test may look into.

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "driver/chip/core/chip_context.h"
#include "driver/ks/decoder_module.h"
#include "driver/ks/device_control.h"
#include "driver/ks/device_state.h"
#include "driver/ks/driver_entry.h"
#include "driver/ks/encoder_store.h"
#include "driver/ks/pin_context.h"
#include "driver/ks/tuner_module.h"
#include "hardware/firmware/simulated_card.h"
#include "platform/devhost/testing/machine.h"
#include "platform/kernel/pool.h"

namespace zq2avs::testing {

// A manifest that cannot be opened yields an empty string and no error at this point.
inline std::string InstallManifest() {
    std::ifstream file(ZQ2AVS_MANIFEST);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

inline devhost::HostOptions DriverOptions() {
    devhost::HostOptions options;
    options.driver.entry = zq2avs::DriverEntry;
    options.manifest = InstallManifest();
    options.mode = kernel::RunMode::Deterministic;
    return options;
}

// Every pool tag of the driver's own records.
inline constexpr std::array kDriverTags = {kTagDeviceState,  kTagDecoderModule, kTagTunerModule,
                                           kTagEncoderStore, kTagPidTables,     kTagFilterSlots,
                                           kTagHalRequest,   chip::kTagKelm,    kTagBoardBuffer};

// Sums live allocations over kDriverTags only, so the framework's allocations do not count; a new
// kind of record is covered only once its tag is in that list.
inline std::int64_t DriverPoolCount() {
    std::int64_t n = 0;
    for (ULONG tag : kDriverTags) {
        n += kernel::PoolLiveCount(tag);
    }
    return n;
}

inline PKSDEVICE KsDeviceOf(devhost::Host& host, devhost::DevInst card) {
    PDEVICE_OBJECT fdo = host.functionalDevice(card);
    return fdo ? KsGetDeviceForDeviceObject(fdo) : nullptr;
}

// Null both when the card has no functional device and when the device has no context, for
// instance after a failed start.
inline DeviceState* StateOf(devhost::Host& host, devhost::DevInst card) {
    PKSDEVICE device = KsDeviceOf(host, card);
    return device ? static_cast<DeviceState*>(device->Context) : nullptr;
}

// One card of a board, started by the host.
class CardTest : public ::testing::Test {
  protected:
    void StartCard(hardware::BoardKind board = hardware::BoardKind::DualCx2584x) {
        machine = std::make_unique<devhost::testing::Machine>(DriverOptions());
        ASSERT_EQ(machine->loadStatus(), STATUS_SUCCESS);
        devhost::CardSpec spec;
        spec.board = board;
        card = machine->addCard(spec);
        ASSERT_NE(card, 0u);
        ASSERT_EQ(machine->host().cardState(card), devhost::CardState::Started)
            << std::hex << machine->host().startStatus(card);
        state = StateOf(machine->host(), card);
        ASSERT_NE(state, nullptr);
    }
    void TearDown() override {
        // The machine must go before the count, since the driver's records live as long as its
        // card does.
        state = nullptr;
        machine.reset();
        EXPECT_EQ(DriverPoolCount(), 0);
    }

    devhost::Host& Host() { return machine->host(); }
    hardware::SimulatedCard& Sim() { return *Host().card(card); }
    chip::ChipContext* Chip() { return state->chip; }

    std::unique_ptr<devhost::testing::Machine> machine;
    devhost::DevInst card = 0;
    DeviceState* state = nullptr;
};

}  // namespace zq2avs::testing
