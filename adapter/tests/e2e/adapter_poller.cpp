// A program that polls one capture channel's card as the adapter's monitors do: it finds the channel with
// the adapter manager, makes an adapter of the library for it (the I2C manager by class id underneath, no
// capture graph) and, once the tuner answers locked, says "ready" and waits until its gate (descriptor 3)
// closes. Then it reads the tuner status and the decoder status a given number of times. The last line says
// how that went; exit status 0 when every read answered as a locked NTSC-M station does.
//
//   adapter_poller DEVICE ROUNDS

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "adapter/adapter_handles.h"
#include "adapter/command_entry.h"
#include "adapter/interface/nuvra_adapter_commands.h"
#include "adapter/tests/cardless_core.h"
#include "adapter/tests/e2e/child_device.h"
#include "hwaccess/mgr/interface/nuvra_adapter_entry.h"
#include "hwaccess/mgr/interface/nuvra_mgr.h"

namespace {

constexpr int kGateFd = 3;

bool TunerLocked(NuvraHandle id) {
    std::uint8_t status = 0xEE;
    NuvraParamBlock p{};
    p.p[0] = &status;
    return nuvra::DoCommand(id, NUVRA_CMD_GET_TUNER_STATUS, &p) == S_OK && status == 7;
}

bool DecoderOnNtsc(NuvraHandle id) {
    nuvra::AdapterHandles::Hold hold = nuvra::AdapterHandles::Instance().Enter(id);
    std::uint8_t format = 0xEE;
    return hold && hold.get()->Owners().iicAccess->GetDecoderFormat(&format) == S_OK && format == 1;
}

int Poll(int device, int rounds) {
    // Only the card's I2C is polled here: the adapter builds no capture graph.
    nuvra::testing::CardlessCores cardless;
    NuvraCreateBlock block{};
    if (!nuvra::testing::DescribeDevice(device, block)) {
        std::printf("no device %d: FAILED\n", device);
        return 1;
    }
    NuvraHandle id = 0;
    NuvraParamBlock p{};
    p.p[0] = &block;
    p.p[1] = &id;
    if (nuvra::DoCommand(kNuvraNoAdapter, NUVRA_CMD_CREATE, &p) != S_OK) {
        std::printf("no adapter: FAILED\n");
        return 1;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool locked = TunerLocked(id);
    while (!locked && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        locked = TunerLocked(id);
    }
    std::printf(locked ? "ready\n" : "never locked: FAILED\n");
    std::fflush(stdout);
    int failures = locked ? 0 : 1;
    if (locked) {
        char c;
        while (::read(kGateFd, &c, 1) > 0) {
        }
        for (int i = 0; i < rounds; ++i) {
            failures += TunerLocked(id) ? 0 : 1;
            failures += DecoderOnNtsc(id) ? 0 : 1;
        }
    }
    NuvraParamBlock destroy{};
    nuvra::DoCommand(id, NUVRA_CMD_DESTROY, &destroy);
    std::printf("device %d polled %d rounds, %d failed: %s\n", device, rounds, failures,
                failures == 0 ? "ok" : "FAILED");
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: adapter_poller DEVICE ROUNDS\n");
        return 2;
    }
    if (FAILED(CoInitialize(nullptr))) {
        std::printf("CoInitialize: FAILED\n");
        return 1;
    }
    const int status = Poll(std::atoi(argv[1]), std::atoi(argv[2]));
    CoUninitialize();
    return status;
}
