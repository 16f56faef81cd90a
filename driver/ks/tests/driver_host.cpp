/*
 * Wraps the driver's test machine for user-side tests and lets them reach past the user-mode
 * surface. The helpers go from the host to the simulated card, or through StateOf to the driver's
 * own decoder module, so they need a card that has been added and started.
 */
#include "driver/ks/tests/driver_host.h"

#include "driver/ks/tests/driver_fixture.h"
#include "hardware/streams/firmware_streams.h"

namespace zq2avs::testing {

std::unique_ptr<devhost::testing::TestHost> DriverHost() {
    return std::make_unique<devhost::testing::TestHost>(
        std::make_unique<devhost::testing::Machine>(DriverOptions()));
}

void InstallStreams(devhost::testing::TestHost& host, devhost::DevInst card) {
    host.machine().host().card(card)->Chip().Install<hardware::FirmwareStreams>(
        hardware::FirmwareStreamsConfig{});
}

std::size_t TakeDecoderWrites(devhost::testing::TestHost& host, devhost::DevInst card, int channel) {
    hardware::BoardDevice* chip = host.machine().host().card(card)->Board().Decoder(channel);
    if (!chip) {
        return 0;
    }
    std::size_t writes = 0;
    for (const hardware::I2cTransfer& t : chip->Transfers()) {
        writes += t.direction == hardware::I2cDirection::Write && t.acked ? 1 : 0;
    }
    chip->ClearTransfers();
    return writes;
}

bool DecoderProcAmpRange(devhost::testing::TestHost& host, devhost::DevInst card, int id, long* minimum,
                         long* maximum, long* step) {
    DecoderModule* decoder = StateOf(host.machine().host(), card)->decoder;
    LONG s = 0, low = 0, high = 0;
    // The slot numbers its controls from 1, so brightness, id 0, is asked for as 1. The outputs
    // are written only on success, so a false answer leaves the caller's values alone.
    if (!decoder || !decoder->slots.getProcAmpRange ||
        decoder->slots.getProcAmpRange(decoder, 0, static_cast<ULONG>(id) + 1, &s, &low, &high) != 1) {
        return false;
    }
    *minimum = low;
    *maximum = high;
    *step = s;
    return true;
}

void RunHost(devhost::testing::TestHost& host, std::chrono::milliseconds time) {
    // The condition is never true, so the run lasts the whole of `time`.
    host.machine().host().runUntil([] { return false; }, time);
}

}  // namespace zq2avs::testing
